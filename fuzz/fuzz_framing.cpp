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

// Checks that every response is framed as "Content-Length: N\r\n\r\n" and N body bytes, or,
// for a message in the standard line dialect, is one JSON object on one line.
class FrameCheckingSink final : public stdio::ByteSink {
 public:
  void Write(std::string_view bytes) override {
    if (expectedBody == 0 && bytes.starts_with('{')) {
      if (!bytes.ends_with("}\n") || bytes.find('\n') != bytes.size() - 1) std::abort();
      return;
    }
    if (expectedBody == 0) {
      constexpr std::string_view kPrefix = "Content-Length: ";
      if (!bytes.starts_with(kPrefix) || !bytes.ends_with("\r\n\r\n")) std::abort();
      expectedBody = std::stoul(std::string(bytes.substr(kPrefix.size())));
      if (expectedBody == 0) std::abort();
      return;
    }
    if (bytes.size() != expectedBody) std::abort();
    expectedBody = 0;
  }

 private:
  std::size_t expectedBody = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> pieces =
      fuzz::SplitPieces(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view stream = pieces.front();
  pieces.erase(pieces.begin());
  fuzz::ScriptedReplies daemon(pieces);
  mcp::MCPServer server(client::Client("http://fuzz", daemon.Transport()), mcp::Variant::Stdio);
  ChunkedSource source(stream, 1 + size % 97);
  stdio::FrameReader reader(source);
  FrameCheckingSink sink;
  stdio::FramingLoop loop(reader, server, sink, [](std::string_view) {});
  loop.Run();
  return 0;
}
