// The framing loop run to its end over an in-memory source, and what it wrote and logged: the
// shape of every test of the loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server-stdio/frame_reader.h"
#include "mcp/server-stdio/framing_loop.h"
#include "mcp/server.h"
#include "tests/stdio/memory_io.h"

namespace solvane::stdio::testing {

struct Transcript {
  std::vector<std::string> writes;  // one entry per Write, its pieces joined
  std::vector<std::string> log;     // operational log lines
};

// Runs the loop over `source` with a server whose daemon is at 127.0.0.1:`daemonPort` (nothing
// is sent to it unless a tool is called).
inline Transcript RunLoop(ByteSource& source, std::uint16_t daemonPort = 8989) {
  FrameReader reader(source);
  mcp::MCPServer server = mcp::NewMCPServer("127.0.0.1", daemonPort);
  RecordingSink sink;
  Transcript transcript;
  FramingLoop loop(reader, server, sink,
                   [&](std::string_view line) { transcript.log.emplace_back(line); });
  loop.Run();
  transcript.writes = sink.writes;
  return transcript;
}

// `body` as one framed message.
inline std::string Frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace solvane::stdio::testing
