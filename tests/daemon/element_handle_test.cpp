#include "daemon/element_handle.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

TEST(ElementHandleTest, HandlesNameTheirFramesAndElementWhileSelectorsStaySelectors) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> frames;  // nullopt: not a handle
    std::string selector;
  };
  const Case cases[] = {
      {"e12", std::vector<std::string>{}, "[data-solvane-ref=\"e12\"]"},
      {"f3", std::vector<std::string>{}, "[data-solvane-ref=\"f3\"]"},
      {"f3e7", std::vector<std::string>{"[data-solvane-ref=\"f3\"]"}, "[data-solvane-ref=\"e7\"]"},
      {"f1f20e4",
       std::vector<std::string>{"[data-solvane-ref=\"f1\"]", "[data-solvane-ref=\"f20\"]"},
       "[data-solvane-ref=\"e4\"]"},
      {"", std::nullopt, ""},
      {"e", std::nullopt, ""},
      {"#e12", std::nullopt, ""},
      {"e12 a", std::nullopt, ""},
      {"E12", std::nullopt, ""},
      {"e1f2", std::nullopt, ""},  // an element holds no frame
      {"em", std::nullopt, ""},
      {"e12345678901", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto path = ParseHandle(c.text);
    ASSERT_EQ(path.has_value(), c.frames.has_value());
    if (!path) continue;
    EXPECT_EQ(path->frames, *c.frames);
    EXPECT_EQ(path->selector, c.selector);
    EXPECT_EQ(path->framePath, c.text.substr(0, c.text.find_last_of("ef")));
  }
}

}  // namespace
}  // namespace solvane::daemon
