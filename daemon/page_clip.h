// The part of a page that a full-page screenshot captures. A page can be made as tall as its
// author likes, and the browser holds the whole capture uncompressed while it encodes it, so a
// capture stops at kMaxCaptureSide CSS pixels a side.
#pragma once

#include <algorithm>
#include <cmath>

namespace solvane::daemon {

// 16384: the largest texture that GPUs and Chromium's software rasteriser (SwiftShader) draw in
// one piece; 1280 x 16384 pixels are 80 MiB in the browser, and far more than anyone reads in one
// picture. A 1280 x 200,000 page otherwise costs the browser gigabytes and the MCP programs tens
// of seconds.
inline constexpr double kMaxCaptureSide = 16384;

struct PageClip {
  double pageWidth = 0;  // the page's size, in whole CSS pixels
  double pageHeight = 0;
  double width = 0;  // the part captured, from the top left corner
  double height = 0;
  [[nodiscard]] bool Cut() const { return width < pageWidth || height < pageHeight; }
};

[[nodiscard]] inline PageClip ClipOfPage(double pageWidth, double pageHeight) {
  PageClip clip;
  clip.pageWidth = std::ceil(std::max(pageWidth, 0.0));
  clip.pageHeight = std::ceil(std::max(pageHeight, 0.0));
  clip.width = std::min(clip.pageWidth, kMaxCaptureSide);
  clip.height = std::min(clip.pageHeight, kMaxCaptureSide);
  return clip;
}

}  // namespace solvane::daemon
