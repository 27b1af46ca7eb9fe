/*
 * Locale-free text helpers built on two byte-level functions. lowerAscii carries the
 * case-insensitive comparisons and AsciiLower, and isBlank carries TrimBlanks, which SplitList
 * applies to its entries. A view from TrimBlanks points into the caller's text, while SplitList
 * copies its entries into strings.
 */
#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace solvane {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a shorter `b` is not read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
  return lower;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t UrlEndInText(std::string_view text, std::size_t from) {
  std::size_t end = text.find_first_of(" \t\r\n\"'", from);
  if (end == std::string_view::npos) end = text.size();
  while (end > from && std::string_view(":,;.)").find(text[end - 1]) != std::string_view::npos) {
    --end;
  }
  return end;
}

std::vector<std::string> SplitList(std::string_view text, char separator) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    const std::string_view entry = TrimBlanks(text.substr(0, end));
    // With no separator left the rest becomes empty, which ends the loop; "a, ,b" gives "a" and
    // "b".
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!entry.empty()) entries.emplace_back(entry);
  }
  return entries;
}

std::string ErrnoText(int code) {
  // GNU strerror_r: returns either `buffer` or a static string, never fails.
  char buffer[256];
  return ::strerror_r(code, buffer, sizeof buffer);
}

Error SystemError(std::string_view what, int code) {
  return Error(std::string(what) + ": " + ErrnoText(code));
}

}  // namespace solvane
