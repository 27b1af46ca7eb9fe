// The operational log: one line per event on standard error, each prefixed with the local date
// and time ("2006/01/02 15:04:05 "). Lines from different threads never mix.
#pragma once

#include <string_view>

namespace solvane {

void LogLine(std::string_view message);

// Logs the line and ends the process with status 1.
[[noreturn]] void LogFatal(std::string_view message);

}  // namespace solvane
