// The request loop of the stdio programs: Content-Length framed JSON-RPC requests in, framed
// responses out, one message at a time; a standard MCP host's newline-delimited messages are
// answered in its own form, message by message. It knows nothing of file descriptors or threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/streamed_json.h"
#include "mcp/server-stdio/byte_io.h"
#include "mcp/server-stdio/frame_reader.h"
#include "mcp/server.h"

namespace solvane::stdio {

// Bounds that keep a hostile or broken client from exhausting the process. A frame beyond
// either ends the loop with a logged line, like any other framing failure. A one-line message
// carries what a body carries, so it has the body's bound (its line feed included).
inline constexpr std::int64_t kMaxBodyLength = std::int64_t{64} * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderLine = std::size_t{64} * 1024;
inline constexpr std::size_t kMaxMessageLine = static_cast<std::size_t>(kMaxBodyLength);

// Receives each line of the operational log (the programs pass LogLine: standard error).
using LineLogger = std::function<void(std::string_view)>;

// Reads requests from `reader`, answers each through `server` and writes the framed response to
// `output`, strictly in order: a request is answered and its response written before the next
// header line is read. Run() returns at the end of input or at the first frame that cannot be
// read (no resynchronisation); a body that does not decode is logged and skipped. Traces go to
// the process-wide debug log. Every reference must outlive the loop; single-threaded use only.
//
// A line that starts with "{" where a header block would begin (no header line can) is a whole
// message of a newline-delimited client, answered in the standard dialect: one line of JSON
// with no header, nothing for a notification, a JSON-RPC parse error for a line that does not
// decode. The dialect is decided for each message, so both kinds may alternate on one input.
class FramingLoop {
 public:
  FramingLoop(FrameReader& input, mcp::MCPServer& mcpServer, ByteSink& output,
              LineLogger operationalLog);

  void Run();

  // Whether any message so far was in the standard dialect.
  [[nodiscard]] bool SawStandardMessage() const { return sawStandard; }

 private:
  struct Message {
    std::string body;  // the JSON text alone: no header, no line end
    mcp::Dialect dialect = mcp::Dialect::Solvane;
  };

  // The next message, or nullopt when the loop must end (the reason is logged).
  std::optional<Message> readMessage();
  void serve(const Message& message);
  // A standard-dialect reply: the JSON and a line feed, in one write.
  void writeLine(std::string_view responseBytes);
  // `header` and `message`, whole, before anything else is written.
  void writeMessage(std::string_view header, const StreamedJson& message);
  void log(const std::string& line) const { operational(line); }

  FrameReader& reader;
  mcp::MCPServer& server;
  ByteSink& sink;
  LineLogger operational;
  bool sawStandard = false;
  // Where a response with a large string is encoded on its way out, a part at a time.
  std::string chunk;
};

}  // namespace solvane::stdio
