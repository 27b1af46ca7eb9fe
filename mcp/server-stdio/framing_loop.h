// The request loop of the stdio programs: Content-Length framed JSON-RPC requests in, framed
// responses out, one message at a time. It knows nothing of file descriptors or threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/server-stdio/byte_io.h"
#include "mcp/server-stdio/frame_reader.h"
#include "mcp/server.h"

namespace solvane::stdio {

// Bounds that keep a hostile or broken client from exhausting the process. A frame beyond
// either ends the loop with a logged line, like any other framing failure.
inline constexpr std::int64_t kMaxBodyLength = std::int64_t{64} * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderLine = std::size_t{64} * 1024;

// Receives each line of the operational log (the programs pass LogLine: standard error).
using LineLogger = std::function<void(std::string_view)>;

// Reads requests from `reader`, answers each through `server` and writes the framed response to
// `output`, strictly in order: a request is answered and its response written before the next
// header line is read. Run() returns at the end of input or at the first frame that cannot be
// read (no resynchronisation); a body that does not decode is logged and skipped. Traces go to
// the process-wide debug log. Every reference must outlive the loop; single-threaded use only.
class FramingLoop {
 public:
  FramingLoop(FrameReader& input, mcp::MCPServer& mcpServer, ByteSink& output,
              LineLogger operationalLog);

  void Run();

 private:
  // The body of the next message, or nullopt when the loop must end (the reason is logged).
  std::optional<std::string> readMessage();
  void serve(std::string_view body);
  void log(const std::string& line) const { operational(line); }

  FrameReader& reader;
  mcp::MCPServer& server;
  ByteSink& sink;
  LineLogger operational;
};

}  // namespace solvane::stdio
