#include "mcp/png_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace solvane::mcp {
namespace {

// Pixels beyond this (a 16384 x 16384 picture) are not read: a page can be made as tall as its
// author likes, and its picture must not take the program's memory with it.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 30;

std::string unreadable(const png_image& image) {
  return std::string("the picture is not a readable PNG: ") + image.message;
}

// The source pixels that one new pixel covers along one side: the first, and the share of the
// new pixel that each from there on covers (the shares add up to 1).
struct Span {
  std::uint32_t first = 0;
  std::vector<float> shares;
};

std::vector<Span> spansOf(std::uint32_t from, std::uint32_t to) {
  const double ratio = static_cast<double>(from) / to;
  std::vector<Span> spans(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double start = i * ratio;
    const double end = std::min<double>(from, (i + 1) * ratio);
    spans[i].first = static_cast<std::uint32_t>(start);
    for (double s = spans[i].first; s < end; s += 1) {
      spans[i].shares.push_back(
          static_cast<float>((std::min(end, s + 1) - std::max(start, s)) / ratio));
    }
  }
  return spans;
}

// One source row scaled across into `out`: per pixel the alpha-weighted colour sums and alpha.
void scaleRowAcross(const RgbaImage& source, std::uint32_t y, const std::vector<Span>& columns,
                    std::vector<float>& out) {
  const std::uint8_t* row = source.pixels.data() + std::size_t{y} * source.width * 4;
  for (std::size_t x = 0; x < columns.size(); ++x) {
    float sums[4] = {0, 0, 0, 0};
    const std::uint8_t* pixel = row + std::size_t{columns[x].first} * 4;
    for (float share : columns[x].shares) {
      const float alpha = share * pixel[3];
      for (int c = 0; c < 3; ++c) sums[c] += alpha * pixel[c];
      sums[3] += alpha;
      pixel += 4;
    }
    std::copy(sums, sums + 4, out.begin() + static_cast<std::ptrdiff_t>(x * 4));
  }
}

std::uint8_t toByte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Result<RgbaImage> ReadPng(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // On failure libpng has released what it held.
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return Fail(unreadable(image));
  }
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
  if (bytes > kMaxPixelBytes) {
    png_image_free(&image);
    return Fail("the picture is too large to read (" + std::to_string(image.width) + "x" +
                std::to_string(image.height) + " pixels)");
  }
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(bytes);
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    return Fail(unreadable(image));
  }
  return out;
}

Result<std::string> WritePng(const RgbaImage& image) {
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = image.width;
  header.height = image.height;
  header.format = image.hasAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<std::uint8_t> opaque;  // the pixels without their alpha, when they are written so
  if (!image.hasAlpha) {
    opaque.reserve(image.pixels.size() / 4 * 3);
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
      opaque.insert(opaque.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
  }
  // Written into room for the largest PNG such pixels can make; pages never touched cost
  // nothing, where asking libpng for the size first would compress the picture twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(header);
  const auto room = std::make_unique_for_overwrite<char[]>(size);
  if (png_image_write_to_memory(&header, room.get(), &size, 0,
                                image.hasAlpha ? image.pixels.data() : opaque.data(), 0,
                                nullptr) == 0) {
    return Fail(std::string("cannot encode the picture as PNG: ") + header.message);
  }
  return std::string(room.get(), size);
}

RgbaImage ScaledDown(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  width = std::clamp<std::uint32_t>(width, 1, source.width);
  height = std::clamp<std::uint32_t>(height, 1, source.height);
  const std::vector<Span> columns = spansOf(source.width, width);
  const std::vector<Span> rows = spansOf(source.height, height);
  RgbaImage out{width, height, source.hasAlpha,
                std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // A new row at a time, so that the working memory is two rows of the new width.
  std::vector<float> across(std::size_t{width} * 4);
  std::vector<float> sums(across.size());
  std::uint8_t* pixel = out.pixels.data();
  for (const Span& row : rows) {
    std::fill(sums.begin(), sums.end(), 0.0F);
    for (std::size_t k = 0; k < row.shares.size(); ++k) {
      scaleRowAcross(source, row.first + static_cast<std::uint32_t>(k), columns, across);
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += row.shares[k] * across[i];
    }
    for (std::size_t i = 0; i < sums.size(); i += 4, pixel += 4) {
      const float alpha = sums[i + 3];
      for (std::size_t c = 0; c < 3; ++c) pixel[c] = alpha > 0 ? toByte(sums[i + c] / alpha) : 0;
      pixel[3] = toByte(alpha);
    }
  }
  return out;
}

}  // namespace solvane::mcp
