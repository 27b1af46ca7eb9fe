// The secret path under which the daemon's own chromedriver serves. chromedriver takes every
// loopback origin and any content type, so a page on a loopback origin (or any local process)
// that found its port could start a browser with switches of its choosing; with a path that
// only the daemon knows, every request without it is refused by chromedriver itself.
#pragma once

#include <string>

#include "common/error.h"

namespace solvane::daemon {

// 128 bits from the kernel's random source, as 32 lower-case hex digits.
[[nodiscard]] Result<std::string> NewUrlSecret();

// `text` with every occurrence of "/" + `secret` removed, so that a URL under the secret path
// reads as the plain endpoint in logs and messages. An empty secret leaves `text` alone.
[[nodiscard]] std::string WithoutSecret(std::string text, const std::string& secret);

}  // namespace solvane::daemon
