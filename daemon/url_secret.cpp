/*
 * Makes a random path segment in hex and strips it from text again. The caller puts it behind a
 * "/" in URLs, and WithoutSecret removes the same form.
 */
#include "daemon/url_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "common/text.h"

namespace solvane::daemon {

Result<std::string> NewUrlSecret() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on from
    // `filled`.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail("failed to read random bytes: " + ErrnoText(errno));
    filled += static_cast<std::size_t>(got);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : bytes) {
    // High half first: byte 0xa3 becomes "a3".
    secret += kDigits[byte >> 4];
    secret += kDigits[byte & 0x0f];
  }
  return secret;
}

std::string WithoutSecret(std::string text, const std::string& secret) {
  // Without this the segment would be just "/", and every slash would be removed.
  if (secret.empty()) return text;
  const std::string segment = "/" + secret;
  for (std::size_t at = text.find(segment); at != std::string::npos; at = text.find(segment, at)) {
    text.erase(at, segment.size());
  }
  return text;
}

}  // namespace solvane::daemon
