/*
 * Decides from the text alone whether a name means this machine; nothing is resolved. An authority
 * is first cut down to its host, brackets kept, and that host is then held against the loopback
 * spellings. A malformed authority yields an empty host, which the final check turns down.
 */
#include "net/loopback_host.h"

#include <algorithm>

#include "common/text.h"

namespace solvane {
namespace {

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
    // A dot must follow each of the first three parts and none the fourth: "127.1" fails at part
    // 1, "127.0.0.1." at part 3.
    if ((part == 3) != (dot == std::string_view::npos)) return false;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  return EqualsIgnoringCase(host, "localhost") || isLoopbackIPv4(host) || host == "::1" ||
         host == "[::1]";
}

std::string_view HostOfAuthority(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && isDigits(rest.substr(1)))) return {};
    return authority.substr(0, close + 1);
  }
  const std::size_t colon = authority.find(':');
  // An unbracketed "::1" ends here, since ":1" after its first colon is not all digits; so does
  // "host:" with its empty port.
  if (colon != std::string_view::npos && !isDigits(authority.substr(colon + 1))) return {};
  return authority.substr(0, colon);
}

bool IsLoopbackAuthority(std::string_view authority) {
  const std::string_view host = HostOfAuthority(authority);
  return !host.empty() && IsLoopbackHost(host);
}

}  // namespace solvane
