#include "daemon/url_scheme_policy.h"

#include <algorithm>
#include <array>

namespace solvane::daemon {
namespace {

// What the URL parser drops before it reads a URL: C0 controls and space at either end, and
// ASCII tabs and line breaks anywhere.
bool trimmedAtEnds(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool ignoredInside(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool schemeCharacter(char c) {
  return asciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Web content only: what any page may load by itself.
constexpr std::array<std::string_view, 3> kWebSchemes = {"http", "https", "data"};

// "about:blank", also with a query or fragment; the other about: pages are the browser's own.
// `rest` follows the scheme's colon.
bool isAboutBlank(std::string_view rest) {
  std::string kept;
  for (char c : rest) {
    if (!ignoredInside(c)) kept += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  while (!kept.empty() && trimmedAtEnds(kept.back())) kept.pop_back();
  return kept.starts_with("blank") && (kept.size() == 5 || kept[5] == '?' || kept[5] == '#');
}

}  // namespace

std::string UrlScheme(std::string_view url) {
  std::string scheme;
  std::size_t start = 0;
  while (start < url.size() && trimmedAtEnds(url[start])) ++start;
  for (const char c : url.substr(start)) {
    if (ignoredInside(c)) continue;
    if (c == ':') return scheme;
    if (scheme.empty() ? !asciiAlpha(c) : !schemeCharacter(c)) return {};
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return {};
}

Status CheckLoadableUrl(std::string_view url, bool allowLocal) {
  const std::string scheme = UrlScheme(url);
  if (allowLocal || scheme.empty()) return {};
  if (std::find(kWebSchemes.begin(), kWebSchemes.end(), scheme) != kWebSchemes.end()) return {};
  if (scheme == "about" && isAboutBlank(url.substr(url.find(':') + 1))) return {};
  return Fail("refused to load a \"" + scheme +
              ":\" URL: local files and the browser's own pages are not loaded unless "
              "solvane-webdriver runs with --allow-local-urls");
}

}  // namespace solvane::daemon
