// Base64, and pictures fitted to what standard hosts accept.
#include "mcp/image_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "mcp/png_image.h"

namespace solvane::mcp {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts through unsigned char stop a byte of 0x80 or more from being sign-extended over
    // its neighbours' bits.
    const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=". For "M" (77) the
  // six-bit values are 19 and 16, hence "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Gathers six bits per character and emits three bytes per four characters. Line breaks are
// skipped and missing padding is accepted, but a data character after "=" or one outside the
// alphabet fails.
Result<std::string> DecodeBase64(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (c == '\n' || c == '\r') continue;
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) return Fail("invalid base64 text");
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 255);
      out += static_cast<char>((bits >> 8) & 255);
      out += static_cast<char>(bits & 255);
      bits = 0;
      count = 0;
    }
  }
  // A single leftover character carries six bits, too few for a byte.
  if (count == 1 || padding > 2) return Fail("invalid base64 text");
  // Two characters hold 12 bits, of which the low 4 are filler; three hold 18, with 2 of filler.
  if (count == 2) out += static_cast<char>((bits >> 4) & 255);
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 255);
    out += static_cast<char>((bits >> 2) & 255);
  }
  return out;
}

namespace {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a PNG's header states: the signature, then the IHDR chunk, which comes first.
std::optional<PictureSize> headerSize(std::string_view png) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
  // Width and height occupy bytes 16 to 23, so 24 bytes are needed. FitImage passes 32 base64
  // characters, which decode to exactly that many when unbroken.
  if (png.size() < 24 || png.substr(0, kSignature.size()) != kSignature) return std::nullopt;
  auto bigEndian = [&png](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
      value = (value << 8) | static_cast<unsigned char>(png[i]);
    return value;
  };
  return PictureSize{bigEndian(16), bigEndian(20)};
}

// The bytes that unbroken base64 text stands for.
std::size_t decodedSize(std::string_view text) {
  // Each "=" stands for one byte less: "TQ==" gives 4 / 4 * 3 - 2 = 1.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return text.size() / 4 * 3 - padding;
}

}  // namespace

// Cuts an overly tall picture to its top rows first, then shrinks what remains by one common
// factor, so the kept part holds its proportions apart from rounding.
FitPlan PlanFit(std::uint32_t width, std::uint32_t height) {
  FitPlan plan;
  // A zero side would otherwise lead to a division by zero below.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // The product is taken in 64 bits, since a large width could overflow 32.
  plan.rows = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(height, std::uint64_t{width} * kTallestAspect));
  const double longSide = std::max(width, plan.rows);
  const double area = static_cast<double>(width) * plan.rows;
  // The 1.0 keeps small pictures from being enlarged. The square root is there because scaling
  // both sides by s scales the area by s squared: four times kMaxHeldPixels gives 0.5.
  const double scale = std::min(
      {1.0, kMaxImageSide / longSide, std::sqrt(static_cast<double>(kMaxHeldPixels) / area)});
  // Truncation keeps the sides from rounding up past the limits, and the minimum of 1 keeps a very
  // thin picture from losing a side altogether.
  plan.width = std::max(1U, static_cast<std::uint32_t>(width * scale));
  plan.height = std::max(1U, static_cast<std::uint32_t>(plan.rows * scale));
  return plan;
}

Result<FittedImage> FitImage(std::string_view pngBase64) {
  // A picture whose header states a size within the limits goes as it came, undecoded: that is
  // nearly every screenshot, and decoding one costs more than taking it.
  if (auto size = DecodeBase64(pngBase64.substr(0, 32)).map(headerSize); size && *size) {
    const PictureSize stated = **size;
    if (decodedSize(pngBase64) <= kMaxImageBytes && stated.width > 0 && stated.height > 0 &&
        std::max(stated.width, stated.height) <= static_cast<std::uint32_t>(kMaxImageSide)) {
      // The last three values are zero for an unaltered picture; a refitted one carries its
      // original width and height there, then the rows kept if it was cut.
      return FittedImage{std::string(pngBase64),
                         static_cast<int>(stated.width),
                         static_cast<int>(stated.height),
                         0,
                         0,
                         0};
    }
  }
  auto png = DecodeBase64(pngBase64);
  if (!png) return Fail(png.error());
  auto header = ReadPngHeader(*png);
  if (!header) return Fail(header.error());
  const int width = static_cast<int>(header->width);
  const int height = static_cast<int>(header->height);
  // Repeats the test on the real byte count: decodedSize counts line breaks as data, so wrapped
  // text may fail above and still pass here.
  if (png->size() <= kMaxImageBytes && std::max(width, height) <= kMaxImageSide) {
    return FittedImage{std::string(pngBase64), width, height, 0, 0, 0};
  }

  // Cut and scaled while it is read, so the whole picture is never held; then smaller by the
  // square root of the byte excess (bytes follow the area), a few rounds at most.
  const FitPlan plan = PlanFit(header->width, header->height);
  auto fitted = ReadPngScaled(*png, plan.rows, plan.width, plan.height);
  if (!fitted) return Fail(fitted.error());
  // The compressed input is no longer needed, and freeing it lowers the memory held during the
  // encoding rounds.
  png->clear();
  png->shrink_to_fit();
  const int keptRows = plan.rows < header->height ? static_cast<int>(plan.rows) : 0;
  double scale = 1.0;
  // Every round scales from `fitted`, not from the previous result, so resampling losses do not
  // add up. Round 0 has scale 1 and writes the picture as it is.
  for (int round = 0; round < 6; ++round) {
    const auto w = std::max(1U, static_cast<std::uint32_t>(fitted->width * scale));
    const auto h = std::max(1U, static_cast<std::uint32_t>(fitted->height * scale));
    auto encoded = WritePng(round == 0 ? *fitted : ScaledDown(*fitted, w, h));
    if (!encoded) return Fail(encoded.error());
    if (encoded->size() <= kMaxImageBytes) {
      return FittedImage{EncodeBase64(*encoded),
                         static_cast<int>(w),
                         static_cast<int>(h),
                         width,
                         height,
                         keptRows};
    }
    // The size belongs to the current scale, so the correction multiplies it. An encoding of twice
    // the limit gives sqrt(0.5) * 0.9, about 0.64; the 0.9 leaves room because bytes follow the
    // area only roughly.
    scale *=
        std::sqrt(static_cast<double>(kMaxImageBytes) / static_cast<double>(encoded->size())) * 0.9;
  }
  return Fail("the picture stays above the size limit when scaled down");
}

}  // namespace solvane::mcp
