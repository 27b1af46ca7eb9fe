// printf-like text for log lines: "%s", "%d" and "%v" each take the next argument and print its
// default text (strings as they are, integers in decimal, JSON values in the generic value
// format, errors as their full message); "%%" prints a percent sign.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/value_format.h"

namespace solvane {

namespace format_detail {

inline void appendArg(std::string& out, std::string_view text) { out += text; }
inline void appendArg(std::string& out, const char* text) { out += text; }
inline void appendArg(std::string& out, const std::string& text) { out += text; }
inline void appendArg(std::string& out, const Error& error) { out += error.Text(); }
inline void appendArg(std::string& out, const Json& value) { out += FormatValue(value); }
template <std::integral T>
void appendArg(std::string& out, T value) {
  if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else {
    out += std::to_string(value);
  }
}

// Copies `format` up to its next verb into `out` and returns the rest after that verb.
std::string_view copyToNextVerb(std::string& out, std::string_view format, bool& found);

}  // namespace format_detail

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  std::string out;
  out.reserve(format.size() + 16 * sizeof...(args));
  [[maybe_unused]] auto one = [&](const auto& arg) {
    bool found = false;
    format = format_detail::copyToNextVerb(out, format, found);
    if (found) format_detail::appendArg(out, arg);
  };
  (one(args), ...);
  bool found = false;
  while (!format.empty()) {
    format = format_detail::copyToNextVerb(out, format, found);
    if (found) out += "%!(MISSING)";
  }
  return out;
}

}  // namespace solvane
