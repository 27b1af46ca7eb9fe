// Placeholder: the debug log file is not written yet; NewDebugLogger reports that.
#include "mcp/debug_logger.h"

namespace solvane::mcp {

class DebugLogFile {};

DebugLogger debugLogger;

void DebugLogger::Close() const {}
void DebugLogger::writeMessage(std::string) const {}
void DebugLogger::writeJSON(std::string_view, Result<std::string>) const {}

Result<DebugLogger> NewDebugLogger(DebugLogProgram) {
  return Fail("failed to open log file: not available");
}

}  // namespace solvane::mcp
