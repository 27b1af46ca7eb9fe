#include "daemon/internal_names.h"

#include <algorithm>

#include "common/text.h"

namespace solvane::daemon {
namespace {

constexpr std::size_t kRemembered = 8;
constexpr std::string_view kDriver = "the browser driver";
constexpr std::string_view kSession = "the browser session";

template <typename T>
void remember(std::deque<T>& list, T item) {
  if (std::find(list.begin(), list.end(), item) != list.end()) return;
  list.push_back(std::move(item));
  if (list.size() > kRemembered) list.pop_front();
}

bool alphanumeric(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }

// Replaces every `needle` in `text` that stands as a word of its own (a port "95" is no part of
// "9515", an id no part of a longer one) with `with`.
void replaceAll(std::string& text, std::string_view needle, std::string_view with) {
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) {
    const std::size_t end = at + needle.size();
    const bool joined = (at > 0 && (alphanumeric(text[at - 1]) || text[at - 1] == '.')) ||
                        (end < text.size() && alphanumeric(text[end]));
    if (joined) {
      at = end;
      continue;
    }
    text.replace(at, needle.size(), with);
    at += with.size();
  }
}

// Replaces every URL whose authority is `authority` (with its scheme, its path, and the quotes
// and method word the HTTP client puts around it: `Post "http://h:p/session/x/url"`).
void replaceUrls(std::string& text, std::string_view authority) {
  const std::string marker = "://" + std::string(authority);
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    const std::size_t after = at + marker.size();
    // Another port that starts with the same digits is another endpoint.
    if (after < text.size() && text[after] >= '0' && text[after] <= '9') {
      at = after;
      continue;
    }
    std::size_t begin = at;
    while (begin > 0 && IsAsciiLetter(text[begin - 1])) --begin;
    std::size_t end = UrlEndInText(text, after);
    if (begin > 0 && text[begin - 1] == '"' && end < text.size() && text[end] == '"') {
      --begin;
      ++end;
      // The method word before the quote: "Get", "Post", "Delete".
      std::size_t word = begin;
      if (word > 0 && text[word - 1] == ' ') {
        std::size_t start = word - 1;
        while (start > 0 && IsAsciiLetter(text[start - 1])) --start;
        if (start < word - 1 && (start == 0 || !IsAsciiLetter(text[start - 1]))) begin = start;
      }
    }
    text.replace(begin, end - begin, kDriver);
    at = begin + kDriver.size();
  }
}

}  // namespace

void InternalNames::NoteEndpoint(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  address = address.substr(0, address.find('/'));
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return;
  remember(endpoints,
           Endpoint{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))});
}

void InternalNames::NoteSession(std::string_view id) {
  if (!id.empty()) remember(sessionIds, std::string(id));
}

std::string InternalNames::Scrub(std::string text) const {
  for (const Endpoint& endpoint : endpoints) {
    // A loopback endpoint may be written by any of its names.
    std::deque<std::string> hosts = {endpoint.host};
    if (endpoint.host == "127.0.0.1" || endpoint.host == "localhost" || endpoint.host == "[::1]") {
      hosts = {"127.0.0.1", "localhost", "[::1]"};
    }
    for (const std::string& host : hosts) {
      replaceUrls(text, host + ":" + endpoint.port);
      replaceAll(text, host + " port " + endpoint.port, kDriver);
      replaceAll(text, host + ":" + endpoint.port, kDriver);
    }
  }
  for (const std::string& id : sessionIds) replaceAll(text, id, kSession);
  return text;
}

}  // namespace solvane::daemon
