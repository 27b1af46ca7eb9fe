// The frame reader and framing loop on raw bytes: header blocks, lengths and bodies in any
// shape, cut into reads of a size taken from the input, answered by a server whose daemon
// replies follow the stream in the input. The responses must come out as whole frames.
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

// Checks that the responses come out whole and one after another: "Content-Length: N\r\n\r\n"
// and N body bytes, or, for a message in the standard line dialect, one JSON object on one line.
// A response usually takes one Write; one with a large string is encoded on its way out and
// takes several, with nothing else written between them (the loop is the sink's only writer),
// so the check follows the written stream instead of single writes. Complete() must hold when
// the loop ends: no response may stop short.
class FrameCheckingSink final : public stdio::ByteSink {
 public:
  using ByteSink::Write;
  void Write(std::span<const std::string_view> pieces) override {
    for (std::string_view piece : pieces) pending += piece;
    while (takeResponse()) {
    }
  }
  [[nodiscard]] bool Complete() const { return pending.empty(); }

 private:
  // Removes the response at the start of `pending` once all of it is there; false while it is
  // not. Aborts on bytes that cannot start or continue a response.
  bool takeResponse() {
    if (pending.empty()) return false;
    if (pending.front() == '{') {
      const std::size_t end = pending.find('\n');
      if (end == std::string::npos) return false;
      if (end == 0 || pending[end - 1] != '}') std::abort();
      pending.erase(0, end + 1);
      return true;
    }
    constexpr std::string_view kPrefix = "Content-Length: ";
    const std::size_t known = std::min(pending.size(), kPrefix.size());
    if (pending.compare(0, known, kPrefix, 0, known) != 0) std::abort();
    const std::size_t headerEnd = pending.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return false;
    const std::size_t announced = std::stoul(pending.substr(kPrefix.size()));
    if (announced == 0) std::abort();
    if (pending.size() - headerEnd - 4 < announced) return false;
    const std::size_t end = headerEnd + 4 + announced;
    if (pending[end - 1] != '}') std::abort();
    pending.erase(0, end);
    return true;
  }

  std::string pending;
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
  if (!sink.Complete()) std::abort();
  return 0;
}
