// The generic value format used wherever a value is shown as text rather than as JSON: log lines
// print request ids with it and script results reach the assistant in it. Numbers in shortest
// general notation (42, 0.5, 100000, 1e+06, 1e-05), strings without quotes, null as <nil>,
// objects as map[k:v ...] with sorted keys, arrays as [a b ...].
#pragma once

#include <string>

#include "common/json.h"

namespace solvane {

[[nodiscard]] std::string FormatValue(const Json& value);

void AppendFormattedNumber(std::string& out, double value);

}  // namespace solvane
