// The daemon's own addresses and ids, kept out of what it answers. chromedriver's failures name
// the URL they were sent to (its port, any secret base path, the WebDriver session id), and the
// DevTools endpoint's its address; a model that reads them learns where to drive the browser
// from, so a failure text says "the browser driver" in their place.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace solvane::daemon {

// What to scrub. Not thread-safe: the Browser notes and scrubs under its own lock.
class InternalNames {
 public:
  // An endpoint the daemon talks to: a base URL ("http://127.0.0.1:9515", maybe with a path) or
  // a bare "host:port".
  void NoteEndpoint(std::string_view address);
  void NoteSession(std::string_view id);

  // `text` with every URL on a noted endpoint (with the "Post " before a quoted one, as the
  // HTTP client writes them), every "host:port" and "host port N" of one, and every session id
  // replaced. Other text is left as it was.
  [[nodiscard]] std::string Scrub(std::string text) const;

 private:
  struct Endpoint {
    std::string host;
    std::string port;
    bool operator==(const Endpoint&) const = default;
  };
  // The most recent few: a failure names the endpoint of its own session, or the one before.
  std::deque<Endpoint> endpoints;
  std::deque<std::string> sessionIds;
};

}  // namespace solvane::daemon
