// Pictures for standard MCP hosts, which refuse images above about 5 MB or 8000 pixels a side:
// a PNG too large for them is scaled down rather than dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace solvane::mcp {

inline constexpr std::size_t kMaxImageBytes = std::size_t{5} << 20;  // of the PNG, before base64
inline constexpr int kMaxImageSide = 8000;

struct FittedImage {
  std::string pngBase64;
  int width = 0;  // of the picture sent (as its header states, when it went as it came)
  int height = 0;
  int originalWidth = 0;  // set when the picture was scaled down
  int originalHeight = 0;
  [[nodiscard]] bool Scaled() const { return originalWidth != 0; }
};

// The picture as it came when it is within the limits, otherwise scaled down (keeping its
// proportions) until it is. Fails when the base64 or the PNG cannot be read.
[[nodiscard]] Result<FittedImage> FitImage(std::string_view pngBase64);

[[nodiscard]] Result<std::string> DecodeBase64(std::string_view text);
[[nodiscard]] std::string EncodeBase64(std::string_view bytes);

}  // namespace solvane::mcp
