#include "mcp/server/access_policy.h"

#include <algorithm>
#include <utility>

namespace solvane::mcp {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal parts of at most three digits and at most 255 each, the first one 127.
bool isLoopbackIPv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const std::string_view digits = text.substr(0, dot);
    if (!isDigits(digits) || digits.size() > 3) return false;
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    if (value > 255 || (part == 0 && value != 127)) return false;
    if ((part == 3) != (dot == std::string_view::npos)) return false;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return true;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The host of "host", "host:port" or "[v6]:port", brackets kept; empty when malformed.
std::string_view hostPart(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && isDigits(rest.substr(1)))) return {};
    return authority.substr(0, close + 1);
  }
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos && !isDigits(authority.substr(colon + 1))) return {};
  return authority.substr(0, colon);
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  return equalsIgnoringCase(host, "localhost") || isLoopbackIPv4(host) || host == "::1" ||
         host == "[::1]";
}

AccessPolicy::AccessPolicy(std::vector<std::string> extraOrigins,
                           std::vector<std::string> extraHosts, bool checkHost)
    : origins(std::move(extraOrigins)), hosts(std::move(extraHosts)), hostChecked(checkHost) {}

AccessPolicy AccessPolicy::ForListenHost(std::string_view listenHost,
                                         std::vector<std::string> extraOrigins,
                                         std::vector<std::string> extraHosts) {
  return {std::move(extraOrigins), std::move(extraHosts), IsLoopbackHost(listenHost)};
}

bool AccessPolicy::OriginAllowed(std::string_view origin) const {
  if (contains(origins, origin)) return true;
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string_view scheme = origin.substr(0, separator);
  if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) return false;
  // An origin has no path, query or user part: the rest is the authority alone.
  const std::string_view authority = origin.substr(separator + 3);
  const std::string_view host = hostPart(authority);
  return !host.empty() && IsLoopbackHost(host);
}

bool AccessPolicy::HostAllowed(std::string_view hostHeader) const {
  if (!hostChecked) return true;
  const std::string_view host = hostPart(hostHeader);
  if (!host.empty() && IsLoopbackHost(host)) return true;
  return contains(hosts, hostHeader) || (!host.empty() && contains(hosts, host));
}

}  // namespace solvane::mcp
