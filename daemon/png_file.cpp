#include "daemon/png_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <boost/beast/core/detail/base64.hpp>

namespace solvane::daemon {

namespace base64 = boost::beast::detail::base64;

Result<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("invalid base64 data: length is not a multiple of 4");
  std::string out(base64::decoded_size(text.size()), '\0');
  auto [written, read] = base64::decode(out.data(), text.data(), text.size());
  // The decoder stops at the first character outside the alphabet; padding may end it early.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  if (read + padding < text.size()) return Fail("invalid base64 data");
  out.resize(written);
  return out;
}

Status WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return Fail("failed to write " + path + ": " + std::strerror(errno));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return Fail("failed to write " + path + ": " + std::strerror(errno));
  return {};
}

std::optional<PngSize> ReadPngSize(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Signature, chunk length (4), "IHDR" (4), width (4), height (4).
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  auto bigEndian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
  };
  return PngSize{bigEndian(16), bigEndian(20)};
}

}  // namespace solvane::daemon
