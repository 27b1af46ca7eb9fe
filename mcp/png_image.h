// PNG pictures as 8-bit RGBA pixels, read and written with libpng's simplified API (two small
// shared objects, where an imaging library would load dozens into every program's start), and
// scaled down by averaging the area each new pixel covers.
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

[[nodiscard]] Result<RgbaImage> ReadPng(std::string_view png);
[[nodiscard]] Result<std::string> WritePng(const RgbaImage& image);

// `width` x `height`, each at most the source's and at least 1. Colour is averaged weighted by
// alpha, so that transparent pixels lend no colour to their neighbours.
[[nodiscard]] RgbaImage ScaledDown(const RgbaImage& source, std::uint32_t width,
                                   std::uint32_t height);

}  // namespace solvane::mcp
