// An in-memory daemon for the fuzz targets: a Client whose replies come from the fuzzer's input
// instead of a socket, so that every decoder behind a tool call sees hostile bytes at full speed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"

namespace solvane::fuzz {

// Splits fuzz input at the separator line "\n--\n": the first piece is the message under test,
// the rest are daemon reply bodies.
[[nodiscard]] std::vector<std::string_view> SplitPieces(std::string_view input);

// Hands out scripted reply bodies in order, one per request; the first byte of each body picks
// the status (a leading '!' gives 500) so that failure paths are reached too. After the last
// one every request fails as a refused connection would.
class ScriptedReplies {
 public:
  explicit ScriptedReplies(std::vector<std::string_view> bodies);
  [[nodiscard]] client::DaemonTransport Transport();

 private:
  struct State;
  std::shared_ptr<State> state;
};

}  // namespace solvane::fuzz
