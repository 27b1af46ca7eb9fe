// Configuration comes only from environment variables, read once at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

// The variable's value, or `fallback` when it is unset or empty.
[[nodiscard]] std::string EnvOr(const char* name, std::string_view fallback);

// A decimal integer with an optional leading '+' or '-' and nothing else (no blanks), within the
// signed 64-bit range; nullopt otherwise.
[[nodiscard]] std::optional<std::int64_t> ParseDecimal(std::string_view text);

// The variable parsed with ParseDecimal, or `fallback` when it is unset, empty or does not parse.
// No range check: what a port means is the caller's business.
[[nodiscard]] std::int64_t EnvPortOr(const char* name, std::int64_t fallback);

}  // namespace solvane
