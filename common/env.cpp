/*
 * Reads settings from the environment, treating an empty variable like an unset one. Port text
 * goes through a strict parser whose nullopt becomes the fallback, so a malformed port raises no
 * error.
 */
#include "common/env.h"

#include <charconv>
#include <cstdlib>

namespace solvane {

std::string EnvOr(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value is reachable.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // from_chars stops at the first non-digit without an error, so "80x" is caught only by the check
  // on end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // 2^63 does not fit a positive int64_t, so it cannot be cast and then negated; INT64_MIN is
    // returned directly.
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t EnvPortOr(const char* name, std::int64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return ParseDecimal(value).value_or(fallback);
}

}  // namespace solvane
