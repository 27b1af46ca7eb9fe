// Screenshot bytes: WebDriver hands PNG images over as base64 text; the daemon writes them to
// the file that the command names. The file often sits in world-writable /tmp, so it is written
// as a fresh owner-only file beside the target and renamed into place: no link is followed and
// no file of another user is written into. A command's file goes only below the daemon's output
// folders. PngSize reads the image size back (tests use it too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace solvane::daemon {

// Standard base64 (with '=' padding) to bytes; anything else is an error.
[[nodiscard]] Result<std::string> DecodeBase64(std::string_view text);

// Writes `bytes` to `path` (mode 0600), replacing the file atomically: the bytes go to a new file
// beside it, created exclusively, which is then renamed over `path`. Refused when the final
// component of `path` is a symbolic link, is not a regular file, is a file that another user
// owns, or one whose mode denies its owner writing (a 0444 file stays, even for root). Directories
// along the way are used as the system resolves them. Errors read
// "failed to write <path>: <reason>".
[[nodiscard]] Status WriteFileBytes(const std::string& path, std::string_view bytes);

// The same, only when the directory that holds `path`, once opened (links and ".." resolved by
// the system), lies at or below one of `folders` (absolute paths, resolved the same way; one
// that does not exist admits nothing). The check is made on the directory the file is then
// written into, so no link swapped in between can redirect it.
[[nodiscard]] Status WriteFileBytesBelow(const std::string& path, std::string_view bytes,
                                         const std::vector<std::string>& folders);

// Whether `path` can name a file at all: the empty path and one with a NUL in it (which the
// system would read as ending there, writing another file than the one reported) cannot.
[[nodiscard]] Status CheckPathText(std::string_view path);

// `path` when absolute, otherwise `baseDirectory` joined with it; "." and ".." are resolved by
// their names, so the result is the absolute path that WriteScreenshotFile reports.
[[nodiscard]] std::string ResolveOutputPath(const std::string& path,
                                            const std::string& baseDirectory);

// Resolves `path` against `baseDirectory` and writes `bytes` there as WriteFileBytesBelow does.
// Returns the absolute path written.
[[nodiscard]] Result<std::string> WriteScreenshotFile(const std::string& path,
                                                      std::string_view bytes,
                                                      const std::string& baseDirectory,
                                                      const std::vector<std::string>& folders);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from a PNG's IHDR chunk; nullopt when `bytes` is not a PNG.
[[nodiscard]] std::optional<PngSize> ReadPngSize(std::string_view bytes);

}  // namespace solvane::daemon
