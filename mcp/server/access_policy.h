// Which browser pages and which host names may reach /mcp. A web page can post to a server on
// localhost (cross-origin "simple" requests need no preflight), and a DNS-rebinding page can make
// its own host name point at 127.0.0.1; both would drive the user's browser session through us.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace solvane::mcp {

// Immutable after construction; safe to use from any number of threads.
class AccessPolicy {
 public:
  // `checkHost`: whether the Host header is checked at all (only a server on a loopback address
  // can be reached through a rebound name that the user did not mean to give it).
  AccessPolicy(std::vector<std::string> extraOrigins, std::vector<std::string> extraHosts,
               bool checkHost);

  // The policy for a server listening on `listenHost`: Host checked exactly when it is loopback.
  [[nodiscard]] static AccessPolicy ForListenHost(std::string_view listenHost,
                                                  std::vector<std::string> extraOrigins,
                                                  std::vector<std::string> extraHosts);

  // The value of an Origin header: accepted only when it equals one of the listed origins
  // exactly. Clients that are not web pages send no Origin and are not asked.
  [[nodiscard]] bool OriginAllowed(std::string_view origin) const;

  // The value of a Host header ("name", "name:port", "[v6]:port"): accepted when checking is off,
  // when its host part is loopback, or when the host part or the whole value is an extra host.
  [[nodiscard]] bool HostAllowed(std::string_view hostHeader) const;

 private:
  std::vector<std::string> origins;
  std::vector<std::string> hosts;
  bool hostChecked;
};

}  // namespace solvane::mcp
