// The debug log's entries: banners, plain messages and JSON dumps. Each entry carries the line of
// the statement below that wrote it, so a reader of the log can tell the kinds apart.
#include "mcp/debug_logger.h"

#include <ctime>
#include <source_location>

#include "common/json_writer.h"
#include "mcp/debug_log_file.h"

namespace solvane::mcp {

// The file and the program whose banners it carries.
class DebugLogFile {
 public:
  DebugLogFile(DebugLogProgram owner, std::unique_ptr<PrivateLogFile> opened)
      : program(owner), file(std::move(opened)) {}

  const DebugLogProgram program;
  const std::unique_ptr<PrivateLogFile> file;
};

namespace {

constexpr const char* kSharedDirectory = "/tmp/solvane-mcp-logs";

std::string banner(DebugLogProgram program, std::string_view event) {
  return Format("=== MCP %s Server Debug Log %s ===",
                program == DebugLogProgram::Stdio ? "STDIO" : "HTTP", event);
}

}  // namespace

DebugLogger debugLogger;

Result<DebugLogger> NewDebugLogger(DebugLogProgram program) {
  return NewDebugLogger(program, kSharedDirectory);
}

Result<DebugLogger> NewDebugLogger(DebugLogProgram program, const std::string& directory) {
  const auto fileName =
      Format(program == DebugLogProgram::Stdio ? "mcp-stdio-%d.log" : "mcp-http-%d.log",
             static_cast<std::int64_t>(std::time(nullptr)));
  auto opened = PrivateLogFile::Open(directory, fileName);
  if (!opened) return Fail(opened.error());
  DebugLogger logger;
  logger.file = std::make_shared<DebugLogFile>(program, std::move(*opened));
  logger.file->file->Write(std::source_location::current(), banner(program, "Started"));
  return logger;
}

void DebugLogger::Close() const {
  if (!file) return;
  file->file->Close(std::source_location::current(), banner(file->program, "Ended"));
}

void DebugLogger::writeMessage(std::string message) const {
  file->file->Write(std::source_location::current(), message);
}

void DebugLogger::writeJSON(std::string_view label, Result<std::string> compactJson) const {
  if (!compactJson) {
    file->file->Write(std::source_location::current(),
                      Format("%s: JSON marshal error: %v", label, compactJson.error()));
    return;
  }
  file->file->Write(std::source_location::current(),
                    Format("%s:\n%s", label, IndentJson(*compactJson)));
}

}  // namespace solvane::mcp
