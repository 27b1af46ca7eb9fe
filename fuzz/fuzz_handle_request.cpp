// Request decoding and HandleRequest: any body as a request of either program, answered by both
// server variants in both dialects against an in-memory daemon whose replies follow the request
// in the input. Every response must encode to valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "fuzz/fuzz_daemon.h"
#include "mcp/protocol.h"
#include "mcp/server.h"

using namespace solvane;
using namespace solvane::mcp;

namespace {

void answer(std::string_view body, const std::vector<std::string_view>& replies,
            const ProgramRules& rules, Dialect dialect) {
  const bool http = &rules == &kHttpRules;
  auto request =
      DecodeRequest(body, http ? JsonInput::FirstValue : JsonInput::WholeText, rules.requestLayout);
  if (!request) return;
  fuzz::ScriptedReplies daemon(replies);
  MCPServer server(client::Client("http://fuzz", daemon.Transport()), rules);
  MCPResponse response = server.HandleRequest(std::move(*request), dialect);
  if (!http) response.JSONRPC = "2.0";
  if (!DecodeJson(EncodeResponse(response), JsonInput::WholeText)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> pieces =
      fuzz::SplitPieces(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view body = pieces.front();
  pieces.erase(pieces.begin());
  for (const ProgramRules* rules : {&kStdioRules, &kHttpRules}) {
    for (Dialect dialect : {Dialect::Solvane, Dialect::Standard}) {
      answer(body, pieces, *rules, dialect);
    }
  }
  return 0;
}
