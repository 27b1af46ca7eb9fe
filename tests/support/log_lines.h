// Operational log lines as tests compare them: the messages without their date and time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace solvane::testing {

// Splits captured standard error into lines and removes from each the "YYYY/MM/DD HH:MM:SS "
// prefix of the operational log. A line without that prefix is kept whole, so a stray line
// shows up in a comparison instead of disappearing. A last line without a line feed is kept.
[[nodiscard]] std::vector<std::string> LogMessages(std::string_view captured);

}  // namespace solvane::testing
