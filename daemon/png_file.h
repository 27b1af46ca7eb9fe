// Screenshot bytes: WebDriver hands PNG images over as base64 text; the daemon writes them to
// the file that the command names. PngSize reads the image size back (used by tests too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace solvane::daemon {

// Standard base64 (with '=' padding) to bytes; anything else is an error.
[[nodiscard]] Result<std::string> DecodeBase64(std::string_view text);

// Writes `bytes` to `path`, replacing the file. Errors name the path and the reason.
[[nodiscard]] Status WriteFileBytes(const std::string& path, std::string_view bytes);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from a PNG's IHDR chunk; nullopt when `bytes` is not a PNG.
[[nodiscard]] std::optional<PngSize> ReadPngSize(std::string_view bytes);

}  // namespace solvane::daemon
