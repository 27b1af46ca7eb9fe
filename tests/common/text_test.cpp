// The shared text helpers: ASCII-only letter case, blank trimming, lists and errno wording.
#include "common/text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace solvane {
namespace {

TEST(TextTest, LetterCaseIsAsciiOnly) {
  EXPECT_TRUE(EqualsIgnoringCase("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(EqualsIgnoringCase("", ""));
  // Blanks are not trimmed before comparing, so one trailing space makes the names differ.
  EXPECT_FALSE(EqualsIgnoringCase("Content-Length", "Content-Length "));
  EXPECT_FALSE(EqualsIgnoringCase("\xc3\x84", "\xc3\xa4"));  // Ä and ä: not ASCII letters
  EXPECT_FALSE(EqualsIgnoringCase("@", "`"));                // 0x40 and 0x60 are not letters
  EXPECT_TRUE(StartsWithIgnoringCase("content-length: 5", "Content-Length:"));
  // A text shorter than the prefix does not match, even though it agrees as far as it goes.
  EXPECT_FALSE(StartsWithIgnoringCase("Content", "Content-Length"));
  EXPECT_EQ(AsciiLower("MiXeD-\xc3\x84 Z"), "mixed-\xc3\x84 z");
}

TEST(TextTest, TrimAndSplit) {
  // All six ASCII blanks are stripped from the ends, while those between the words stay.
  EXPECT_EQ(TrimBlanks(" \t\r\n\v\f a b \t"), "a b");
  EXPECT_EQ(TrimBlanks("   "), "");
  // Entries are trimmed and empty ones dropped, so " a , b ,,\tc\t," gives three entries and " , "
  // gives none.
  const struct {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" a , b ,,\tc\t,", {"a", "b", "c"}},
      {" , ", {}},
      {"http://x:1,https://y", {"http://x:1", "https://y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitList(c.text), c.entries);
  }
}

TEST(TextTest, ErrnoWording) {
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemError("open /x", ENOENT).Text(), "open /x: No such file or directory");
  // The form without a code reads errno, so nothing that could change errno may come between these
  // two lines.
  errno = EACCES;
  EXPECT_EQ(SystemError("bind").Text(), "bind: Permission denied");
}

}  // namespace
}  // namespace solvane
