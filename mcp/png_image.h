// PNG pictures as 8-bit RGBA pixels, scaled down by averaging the area each new pixel covers.
// Pictures are read a row at a time with libpng (two small shared objects, where an imaging
// library would load dozens into every program's start) and scaled as they are read, so that a
// picture costs the memory of the picture made from it, never that of the one read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace solvane::mcp {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool hasAlpha = false;  // written back with an alpha channel only when it came with one
  std::vector<std::uint8_t> pixels;  // rows top to bottom, four bytes a pixel
};

// At most this many pixels are held for any picture (32 MiB of RGBA; more than any host passes
// on to a model): ReadPng refuses a larger one, and ReadPngScaled is never asked for more.
inline constexpr std::uint64_t kMaxHeldPixels = std::uint64_t{1} << 23;

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interlaced = false;
};

// The size the header states; fails when `png` does not start as a PNG.
[[nodiscard]] Result<PngHeader> ReadPngHeader(std::string_view png);

// The whole picture; refused above kMaxHeldPixels.
[[nodiscard]] Result<RgbaImage> ReadPng(std::string_view png);

// The picture's top `rows` rows, scaled to `width` x `height` (each at least 1 and at most the
// part's own size) while they are read: what is held is the new picture, one row as read and two
// rows of sums at the new width, and the rows below the part are never decoded. An interlaced
// picture (whose rows come in seven passes) is read whole, so it is refused above
// kMaxHeldPixels; so is a new size above it.
[[nodiscard]] Result<RgbaImage> ReadPngScaled(std::string_view png, std::uint32_t rows,
                                              std::uint32_t width, std::uint32_t height);

// Encoded a row at a time into the PNG's own bytes.
[[nodiscard]] Result<std::string> WritePng(const RgbaImage& image);

// `width` x `height`, each at most the source's and at least 1. Colour is averaged weighted by
// alpha, so that transparent pixels lend no colour to their neighbours.
[[nodiscard]] RgbaImage ScaledDown(const RgbaImage& source, std::uint32_t width,
                                   std::uint32_t height);

}  // namespace solvane::mcp
