// A loopback TCP port that nothing answers on, for tests of an unreachable peer. The port stays
// bound (but never listens) while the object lives, so connecting is refused and no other test
// running at the same time can be handed the same port.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "net/unique_fd.h"

namespace solvane::testing {

class ClosedPort {
 public:
  [[nodiscard]] static Result<ClosedPort> Reserve();
  [[nodiscard]] std::uint16_t Port() const { return port; }

 private:
  ClosedPort(UniqueFd socketFd, std::uint16_t boundPort)
      : fd(std::move(socketFd)), port(boundPort) {}
  UniqueFd fd;
  std::uint16_t port = 0;
};

}  // namespace solvane::testing
