// The debug log's entries: banners, plain messages and JSON dumps. Each entry carries the line of
// the statement below that wrote it, so a reader of the log can tell the kinds apart.
#include "mcp/debug_logger.h"

#include <ctime>
#include <source_location>

#include "common/env.h"
#include "common/json_writer.h"
#include "mcp/debug_log_file.h"
#include "mcp/log_redaction.h"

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
constexpr const char* kSwitchVariable = "SOLVANE_DEBUG_LOG";

// Deep nesting is dumped at this indentation at most, and no entry's message grows past the
// byte bound: a small request must not write a large log.
constexpr std::size_t kMaxIndentLevels = 32;
constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

bool switchedOff() {
  std::string value = EnvOr(kSwitchVariable, "");
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value == "off" || value == "0" || value == "false" || value == "no";
}

// Cuts `message` to the bound (never inside a UTF-8 sequence) and says how much it left out.
std::string bounded(std::string message) {
  if (message.size() <= kMaxMessageBytes) return message;
  std::size_t keep = kMaxMessageBytes;
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  const std::size_t leftOut = message.size() - keep;
  message.resize(keep);
  message += Format("\n[entry cut: %d bytes left out]", static_cast<std::int64_t>(leftOut));
  return message;
}

std::string banner(DebugLogProgram program, std::string_view event) {
  return Format("=== MCP %s Server Debug Log %s ===",
                program == DebugLogProgram::Stdio ? "STDIO" : "HTTP", event);
}

}  // namespace

DebugLogger debugLogger;

Result<DebugLogger> NewDebugLogger(DebugLogProgram program) {
  if (switchedOff()) return DebugLogger();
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
  file->file->Write(std::source_location::current(), bounded(RedactSecrets(std::move(message))));
}

void DebugLogger::writeJSON(std::string_view label, Result<std::string> compactJson) const {
  if (!compactJson) {
    file->file->Write(std::source_location::current(),
                      Format("%s: JSON marshal error: %v", label, compactJson.error()));
    return;
  }
  const std::string indented = IndentJson(RedactSecrets(std::move(*compactJson)), kMaxIndentLevels);
  file->file->Write(std::source_location::current(), bounded(Format("%s:\n%s", label, indented)));
}

}  // namespace solvane::mcp
