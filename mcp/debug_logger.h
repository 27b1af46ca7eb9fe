// The debug log: a file that traces every request, response, tool argument and tool result, so
// that a run can be followed afterwards. One process-wide instance, `debugLogger`, which is absent
// unless a program opened it; every operation on an absent logger does nothing and costs nothing
// (arguments are formatted and values encoded only when the log is present).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/format.h"
#include "common/json.h"
#include "mcp/protocol.h"
#include "mcp/tool_result.h"

namespace solvane::mcp {

enum class DebugLogProgram { Stdio, Http };

// Compact JSON of the values that the log dumps; the logger indents it.
[[nodiscard]] Result<std::string> EncodeForLog(const Json& value);
[[nodiscard]] Result<std::string> EncodeForLog(const MCPRequest& request);
[[nodiscard]] Result<std::string> EncodeForLog(const MCPResponse& response);
[[nodiscard]] Result<std::string> EncodeForLog(const ToolResult& result);

class DebugLogFile;

// A handle to the log. Default-constructed it is absent. Before an entry is written, secrets in
// the JSON it holds are replaced (RedactSecrets), a dump indents at most 32 levels deep, and a
// message longer than 1 MiB is cut, ending with "[entry cut: N bytes left out]". Thread-safe: each
// entry is written whole in one write under a lock; entries written after Close are dropped
// silently.
class DebugLogger {
 public:
  DebugLogger() = default;

  [[nodiscard]] bool Present() const { return file != nullptr; }

  template <typename... Args>
  void Log(std::string_view format, const Args&... args) const {
    if (!file) return;
    writeMessage(Format(format, args...));
  }

  // Writes "label:" and the indented JSON of `value` on the following lines. `value` is anything
  // with an overload of EncodeForLog (records, decoded values); it is encoded only when present.
  template <typename T>
  void LogJSON(std::string_view label, const T& value) const {
    if (!file) return;
    writeJSON(label, EncodeForLog(value));
  }

  // Writes the closing banner and closes the file. Later entries are dropped.
  void Close() const;

 private:
  friend Result<DebugLogger> NewDebugLogger(DebugLogProgram program, const std::string& directory);
  void writeMessage(std::string message) const;
  void writeJSON(std::string_view label, Result<std::string> compactJson) const;

  std::shared_ptr<DebugLogFile> file;
};

// Opens "/tmp/solvane-mcp-logs/mcp-stdio-<unix seconds>.log" (or mcp-http-...) for appending and
// writes the opening banner. With SOLVANE_DEBUG_LOG set to "off" (or "0", "false", "no") it opens
// nothing and gives the absent logger. A directory or file that another local user could have
// planted there (a symbolic link, a directory not owned by us or open to group or others) is
// refused with "failed to create log directory: ..." or "failed to open log file: ...".
[[nodiscard]] Result<DebugLogger> NewDebugLogger(DebugLogProgram program);

// The same log in `directory` instead of the shared one (tests keep their logs apart). The
// directory must be, or become, owner-only and owned by this user, or opening is refused.
[[nodiscard]] Result<DebugLogger> NewDebugLogger(DebugLogProgram program,
                                                 const std::string& directory);

// The process-wide debug log; set once at start-up before any other thread runs.
extern DebugLogger debugLogger;

}  // namespace solvane::mcp
