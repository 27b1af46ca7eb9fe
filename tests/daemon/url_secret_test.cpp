/*
 * Checks the secret path segment of WebDriver URLs: that new ones are random hex text, and that
 * WithoutSecret takes them out of messages before they are shown.
 */
#include "daemon/url_secret.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

TEST(UrlSecretTest, EachSecretIs128BitsOfHexAndNew) {
  auto first = NewUrlSecret();
  auto second = NewUrlSecret();
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Each hex digit carries 4 bits, so 32 digits make 128.
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
}

TEST(UrlSecretTest, MessagesLoseTheSecretPath) {
  struct Case {
    std::string text;
    std::string secret;
    std::string shown;
  };
  // The slash before the secret goes with it, so `/abc/session` becomes `/session`, and a second
  // occurrence at the end of the text is removed as well.
  const Case cases[] = {
      {"POST \"http://127.0.0.1:9/abc/session\": Couldn't connect", "abc",
       "POST \"http://127.0.0.1:9/session\": Couldn't connect"},
      {"no time was left for http://h:1/abc/session/x/url and /abc", "abc",
       "no time was left for http://h:1/session/x/url and "},
      {"http://h:1/session", "", "http://h:1/session"},
      {"nothing to hide", "abc", "nothing to hide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WithoutSecret(c.text, c.secret), c.shown);
  }
}

}  // namespace
}  // namespace solvane::daemon
