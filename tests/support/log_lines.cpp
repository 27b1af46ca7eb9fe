/*
 * Cuts captured text at line feeds and strips the timestamp from lines that start with one.
 */
#include "tests/support/log_lines.h"

#include <cctype>

namespace solvane::testing {
namespace {

// '0' stands for any digit; other characters must match exactly. Ranges aren't checked, so month
// 99 passes.
constexpr std::string_view kPrefixShape = "0000/00/00 00:00:00 ";

bool hasTimePrefix(std::string_view line) {
  if (line.size() < kPrefixShape.size()) return false;
  for (std::size_t i = 0; i < kPrefixShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kPrefixShape[i] == '0' ? !digit : line[i] != kPrefixShape[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> LogMessages(std::string_view captured) {
  std::vector<std::string> messages;
  while (!captured.empty()) {
    const auto end = captured.find('\n');
    std::string_view line = captured.substr(0, end);
    // Without a line feed the rest becomes empty, ending the loop. "a\n\nb" gives "a", "" and "b";
    // "a\n" gives just "a".
    captured = end == std::string_view::npos ? std::string_view() : captured.substr(end + 1);
    if (hasTimePrefix(line)) line.remove_prefix(kPrefixShape.size());
    messages.emplace_back(line);
  }
  return messages;
}

}  // namespace solvane::testing
