/*
 * Finds each "://" in a text, widens it to the whole URL and replaces the URL with a fixed phrase
 * if its path looks like a browser driver's. The decision rests on the path alone, so host and
 * port play no part. Scanning resumes behind each URL or replacement.
 */
#include "mcp/driver_url_scrub.h"

#include <string_view>

#include "common/text.h"

namespace solvane::mcp {
namespace {

constexpr std::string_view kDriver = "the browser driver";

// Whether the URL's path is one that only a browser driver serves (behind any base path).
bool driverPath(std::string_view url) {
  const std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return false;
  const std::size_t path = url.find('/', authority + 3);
  if (path == std::string_view::npos) return false;
  const std::string_view rest = url.substr(path);
  return rest.find("/session/") != std::string_view::npos || rest.ends_with("/session") ||
         rest.find("/devtools/") != std::string_view::npos ||
         rest.find("/json/") != std::string_view::npos;
}

}  // namespace

std::string ScrubDriverUrls(std::string text) {
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at)) {
    std::size_t begin = at;
    while (begin > 0 && IsAsciiLetter(text[begin - 1])) --begin;
    std::size_t end = UrlEndInText(text, at + 3);
    if (!driverPath(std::string_view(text).substr(begin, end - begin))) {
      at = end;
      continue;
    }
    if (begin > 0 && text[begin - 1] == '"' && end < text.size() && text[end] == '"') {
      --begin;
      ++end;
      std::size_t start = begin;
      if (start > 0 && text[start - 1] == ' ') {
        --start;
        while (start > 0 && IsAsciiLetter(text[start - 1])) --start;
        if (start + 1 < begin && (start == 0 || !IsAsciiLetter(text[start - 1]))) begin = start;
      }
    }
    text.replace(begin, end - begin, kDriver);
    // The inserted phrase holds no "://", so skipping it loses nothing and the scan moves on.
    at = begin + kDriver.size();
  }
  return text;
}

}  // namespace solvane::mcp
