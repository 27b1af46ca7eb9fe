/*
 * Turns a request's header list into one line of log text: names are first brought to one letter
 * case, which both groups repeated headers and lets credentials be recognised, then the sorted
 * groups are printed.
 */
#include "mcp/server/header_dump.h"

#include <map>
#include <vector>

namespace solvane::mcp {
namespace {

// Upper case at the start and after each hyphen, lower case elsewhere.
std::string canonicalName(const std::string& name) {
  // Only ASCII letters change, by the fixed distance of 32 between the cases: "x-API-key" becomes
  // "X-Api-Key".
  std::string canonical = name;
  bool upper = true;
  for (char& c : canonical) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return canonical;
}

bool isCredential(const std::string& canonical) {
  return canonical == "Authorization" || canonical == "Proxy-Authorization" ||
         canonical == "Cookie";
}

}  // namespace

std::string DumpHeaders(const HeaderList& headers) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : headers) {
    std::string canonical = canonicalName(name);
    // Must be worked out before the next statement moves the name away.
    const bool masked = isCredential(canonical);
    byName[std::move(canonical)].push_back(masked ? kMaskedHeaderValue : value);
  }
  std::string out = "map[";
  bool firstName = true;
  for (const auto& [name, values] : byName) {
    if (!firstName) out += ' ';
    firstName = false;
    out += name;
    out += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ' ';
      out += values[i];
    }
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace solvane::mcp
