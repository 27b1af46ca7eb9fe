// The readers through which every tool takes its arguments: no kind is ever converted.
#include <cmath>
#include <limits>

#include "mcp/tools.h"

namespace solvane::mcp {

std::string getStringParam(const ToolArguments& params, std::string_view key,
                           std::string_view defaultValue) {
  const Json* value = FindKey(params, key);
  if (value == nullptr || !value->is_string()) return std::string(defaultValue);
  return value->get<std::string>();
}

std::int64_t getIntParam(const ToolArguments& params, std::string_view key,
                         std::int64_t defaultValue) {
  const Json* value = FindKey(params, key);
  if (value == nullptr || !value->is_number()) return defaultValue;
  const double number = std::trunc(value->get<double>());
  // 2^63 is exactly representable; anything at or beyond it (either sign) has no int64 value.
  constexpr double kLimit = 9223372036854775808.0;
  if (number < -kLimit || number >= kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

bool getBoolParam(const ToolArguments& params, std::string_view key, bool defaultValue) {
  const Json* value = FindKey(params, key);
  if (value == nullptr || !value->is_boolean()) return defaultValue;
  return value->get<bool>();
}

}  // namespace solvane::mcp
