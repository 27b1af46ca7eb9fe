#include "mcp/server/access_policy.h"

#include <algorithm>
#include <utility>

#include "net/loopback_host.h"

namespace solvane::mcp {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

AccessPolicy::AccessPolicy(std::vector<std::string> extraOrigins,
                           std::vector<std::string> extraHosts, bool checkHost)
    : origins(std::move(extraOrigins)), hosts(std::move(extraHosts)), hostChecked(checkHost) {}

AccessPolicy AccessPolicy::ForListenHost(std::string_view listenHost,
                                         std::vector<std::string> extraOrigins,
                                         std::vector<std::string> extraHosts) {
  return {std::move(extraOrigins), std::move(extraHosts), IsLoopbackHost(listenHost)};
}

bool AccessPolicy::OriginAllowed(std::string_view origin) const {
  // A loopback origin is no exception: any local dev server, or a page the assistant itself
  // opened on a local port, would otherwise drive the browser through us.
  return contains(origins, origin);
}

bool AccessPolicy::HostAllowed(std::string_view hostHeader) const {
  if (!hostChecked) return true;
  if (IsLoopbackAuthority(hostHeader)) return true;
  const std::string_view host = HostOfAuthority(hostHeader);
  return contains(hosts, hostHeader) || (!host.empty() && contains(hosts, host));
}

}  // namespace solvane::mcp
