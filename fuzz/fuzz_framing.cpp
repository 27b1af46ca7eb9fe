// The frame reader and framing loop on raw bytes: header blocks, lengths and bodies in any
// shape, cut into reads of a size taken from the input, answered by a server whose daemon
// replies follow the stream in the input. Every write must be a whole frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_daemon.h"
#include "mcp/server-stdio/frame_reader.h"
#include "mcp/server-stdio/framing_loop.h"
#include "mcp/server.h"

using namespace solvane;

namespace {

class ChunkedSource final : public stdio::ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::size_t step) : rest(bytes), chunk(step) {}
  Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk, rest.size()});
    std::memcpy(buffer, rest.data(), n);
    rest.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest;
  std::size_t chunk;
};

// Checks that every response is written whole in one Write: "Content-Length: N\r\n\r\n" and N
// body bytes, or, for a message in the standard line dialect, one JSON object on one line.
class FrameCheckingSink final : public stdio::ByteSink {
 public:
  using ByteSink::Write;
  void Write(std::span<const std::string_view> pieces) override {
    std::string bytes;
    for (std::string_view piece : pieces) bytes += piece;
    if (bytes.starts_with('{')) {
      if (!bytes.ends_with("}\n") || bytes.find('\n') != bytes.size() - 1) std::abort();
      return;
    }
    constexpr std::string_view kPrefix = "Content-Length: ";
    const std::size_t headerEnd = bytes.find("\r\n\r\n");
    if (!bytes.starts_with(kPrefix) || headerEnd == std::string::npos) std::abort();
    const std::size_t announced = std::stoul(bytes.substr(kPrefix.size()));
    if (announced == 0 || bytes.size() - headerEnd - 4 != announced) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> pieces =
      fuzz::SplitPieces(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view stream = pieces.front();
  pieces.erase(pieces.begin());
  fuzz::ScriptedReplies daemon(pieces);
  mcp::MCPServer server(client::Client("http://fuzz", daemon.Transport()), mcp::kStdioRules);
  ChunkedSource source(stream, 1 + size % 97);
  stdio::FrameReader reader(source);
  FrameCheckingSink sink;
  stdio::FramingLoop loop(reader, server, sink, [](std::string_view) {});
  loop.Run();
  return 0;
}
