// A W3C WebDriver session that the benchmark drives itself, straight on chromedriver: the floor
// that the daemon's actions are measured against. Plain sockets and prepared requests, so that
// the floor costs no more than the WebDriver calls themselves and decoding their replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bench/wire.h"
#include "common/error.h"
#include "common/json.h"

namespace solvane::bench {

// One session on one kept-alive connection. The destructor deletes the session (best effort),
// which makes chromedriver close its browser. Move-only; one thread at a time.
class RawWebDriver {
 public:
  // Creates a session on chromedriver at 127.0.0.1:port under its `base` path ("/<secret>" or
  // ""); `capabilities` is the body of POST /session.
  [[nodiscard]] static Result<RawWebDriver> Open(std::uint16_t port, const std::string& base,
                                                 const Json& capabilities);
  ~RawWebDriver();
  RawWebDriver(RawWebDriver&& other) noexcept;
  RawWebDriver& operator=(RawWebDriver&&) = delete;
  RawWebDriver(const RawWebDriver&) = delete;
  RawWebDriver& operator=(const RawWebDriver&) = delete;

  // The bytes of a request on the session; `path` follows "<base>/session/<id>" ("" for the
  // session).
  [[nodiscard]] std::string Post(std::string_view path, const Json& body) const;
  [[nodiscard]] std::string Get(std::string_view path) const;
  // Sends a prepared request and returns the "value" of the reply.
  [[nodiscard]] Result<Json> Send(std::string_view request);
  // Deletes the session; later calls fail. Idempotent.
  void Close();

 private:
  RawWebDriver(HttpPeer connection, std::string sessionPath)
      : peer(std::move(connection)), session(std::move(sessionPath)) {}
  HttpPeer peer;
  std::string session;  // "<base>/session/<id>"; empty once closed
};

}  // namespace solvane::bench
