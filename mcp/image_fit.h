// Pictures for standard MCP hosts, which refuse images above about 5 MB or 8000 pixels a side:
// a PNG too large for them is scaled down rather than dropped, and a very tall one (a long page)
// keeps its top part at full width, which a model can read, rather than becoming a thin strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace solvane::mcp {

inline constexpr std::size_t kMaxImageBytes = std::size_t{5} << 20;  // of the PNG, before base64
inline constexpr int kMaxImageSide = 8000;
// A picture that has to be fitted keeps at most this many times its width in rows: 1280 x 2560
// is still legible after a host scales it to its own long side (about 1568 pixels for some).
inline constexpr int kTallestAspect = 2;

// How a picture beyond the limits is fitted: its top `rows` rows (all of them unless it is cut)
// are scaled to `width` x `height`, within the side limit and kMaxHeldPixels.
struct FitPlan {
  std::uint32_t rows = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

[[nodiscard]] FitPlan PlanFit(std::uint32_t width, std::uint32_t height);

struct FittedImage {
  std::string pngBase64;
  int width = 0;  // of the picture sent (as its header states, when it went as it came)
  int height = 0;
  int originalWidth = 0;  // set when the picture was scaled down or cut
  int originalHeight = 0;
  int keptRows = 0;  // set when only the top rows of the picture were kept
  [[nodiscard]] bool Scaled() const { return originalWidth != 0; }
  [[nodiscard]] bool Cut() const { return keptRows != 0; }
};

// The picture as it came when it is within the limits, otherwise fitted as PlanFit says and
// then scaled down further (keeping its proportions) until its bytes are within the limit too.
// Fails when the base64 or the PNG cannot be read. Memory: besides the PNG itself, at most
// kMaxHeldPixels of RGBA for the fitted picture (32 MiB) and a smaller copy while its bytes are
// brought under the limit, one source row, and the new PNG.
[[nodiscard]] Result<FittedImage> FitImage(std::string_view pngBase64);

[[nodiscard]] Result<std::string> DecodeBase64(std::string_view text);
[[nodiscard]] std::string EncodeBase64(std::string_view bytes);

}  // namespace solvane::mcp
