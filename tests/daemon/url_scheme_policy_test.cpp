// Which URLs load-url loads: web content always, local files and the browser's own pages only
// with --allow-local-urls, however the scheme is written.
#include "daemon/url_scheme_policy.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

std::string refusal(const std::string& scheme) {
  return "refused to load a \"" + scheme +
         ":\" URL: local files and the browser's own pages are not loaded unless "
         "solvane-webdriver runs with --allow-local-urls";
}

TEST(UrlSchemePolicyTest, RefusesLocalAndInternalSchemesHoweverWritten) {
  struct Case {
    std::string url;
    std::string scheme;  // as the browser reads it
    bool loaded;         // without --allow-local-urls
  };
  // Leading spaces and control characters are dropped, as are tabs and line breaks inside the
  // scheme, so `fi<tab>le:` reads as `file`. Of the about pages only `about:blank` loads, with or
  // without a query or fragment; `about:blankx` is a different page. A view-source URL is refused
  // whatever it wraps, and `localhost:8080/x` counts as having the scheme `localhost`, because the
  // text before the first colon is a well-formed one. `1http` is none, since a scheme must begin
  // with a letter.
  const Case cases[] = {
      {"https://example.test/", "https", true},
      {"HTTP://127.0.0.1:8080/form", "http", true},
      {"data:text/html,<p>hi", "data", true},
      {"about:blank", "about", true},
      {"About:Blank#top", "about", true},
      {"about:blank?x=1", "about", true},
      {"  about:blank \n", "about", true},
      {"file:///etc/shadow", "file", false},
      {"  FILE:///etc/passwd", "file", false},
      {"fi\tle:///etc/passwd", "file", false},
      {"f\ni\rle:///etc/passwd", "file", false},
      {"\x01\x1f file:///etc/passwd\x7f", "file", false},
      {"view-source:file:///etc/passwd", "view-source", false},
      {"VIEW-SOURCE:https://example.test/", "view-source", false},
      {"chrome://settings", "chrome", false},
      {"chrome-untrusted://print/", "chrome-untrusted", false},
      {"chrome-extension://abc/page.html", "chrome-extension", false},
      {"chrome-search://local-ntp/", "chrome-search", false},
      {"devtools://devtools/bundled/inspector.html", "devtools", false},
      {"about:settings", "about", false},
      {"about:blankx", "about", false},
      {"javascript:alert(1)", "javascript", false},
      {"filesystem:http://a.test/temporary/x", "filesystem", false},
      {"blob:http://a.test/1234", "blob", false},
      {"mailto:ada@example.test", "mailto", false},
      {"localhost:8080/x", "localhost", false},
      // No scheme: the browser refuses these itself.
      {"/etc/passwd", "", true},
      {"example.test/x", "", true},
      {"1http://a/", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlScheme(c.url), c.scheme);
    Status checked = CheckLoadableUrl(c.url, false);
    EXPECT_EQ(checked.has_value(), c.loaded);
    // Only a refusal carries an error, so its text is compared just for the rows that are not
    // loaded.
    if (!checked) {
      EXPECT_EQ(checked.error().Text(), refusal(c.scheme));
    }
    // The second argument stands for the command-line option; with it, each row passes, whatever
    // its scheme.
    EXPECT_TRUE(CheckLoadableUrl(c.url, true).has_value());
  }
}

}  // namespace
}  // namespace solvane::daemon
