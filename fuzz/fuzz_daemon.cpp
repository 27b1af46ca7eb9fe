/*
 * Cuts one fuzz input into views and plays them back as HTTP replies. The views point into the
 * fuzzer's buffer, so that buffer must outlive the transport that reads them.
 */
#include "fuzz/fuzz_daemon.h"

#include <utility>

namespace solvane::fuzz {

std::vector<std::string_view> SplitPieces(std::string_view input) {
  constexpr std::string_view kSeparator = "\n--\n";
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = input.find(kSeparator);
    // With no separator left, `at` is npos and substr takes the whole rest, so empty input still
    // gives one empty piece.
    pieces.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    input.remove_prefix(at + kSeparator.size());
  }
}

struct ScriptedReplies::State {
  std::vector<std::string_view> bodies;
  std::size_t next = 0;
};

ScriptedReplies::ScriptedReplies(std::vector<std::string_view> bodies)
    : state(std::make_shared<State>()) {
  state->bodies = std::move(bodies);
}

client::DaemonTransport ScriptedReplies::Transport() {
  // The lambda shares ownership of the state: copies of the transport advance one cursor.
  return [shared = state](const HttpCall&) -> Result<HttpReply> {
    if (shared->next >= shared->bodies.size()) {
      return Fail("Post \"http://fuzz/command\": Couldn't connect to server");
    }
    std::string_view body = shared->bodies[shared->next++];
    HttpReply reply;
    reply.status = 200;
    if (!body.empty() && body.front() == '!') {
      reply.status = 500;
      body.remove_prefix(1);
    }
    reply.body = std::string(body);
    return reply;
  };
}

}  // namespace solvane::fuzz
