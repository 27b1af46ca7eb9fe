#include "daemon/png_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "common/text.h"
#include "net/unique_fd.h"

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

namespace {

constexpr int kTempNameAttempts = 16;

// The name that the target may take: nothing there, or a regular file of this user. Anything
// else could send the bytes to someone else (a link, a planted file) or destroy what it is.
Status checkTarget(int directoryFd, const std::string& name) {
  struct stat info {};
  if (::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(ErrnoText(errno));
  }
  if (S_ISLNK(info.st_mode)) return Fail("it is a symbolic link");
  if (!S_ISREG(info.st_mode)) return Fail("it is not a regular file");
  if (info.st_uid != ::geteuid()) {
    return Fail("it is owned by uid " + std::to_string(info.st_uid) + ", not by uid " +
                std::to_string(::geteuid()));
  }
  // Root may write any file; a file whose owner took away the write bit is still kept.
  if ((info.st_mode & S_IWUSR) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return Fail(std::string("it is read-only (mode ") + mode + ")");
  }
  return {};
}

// The absolute path of an open directory as the system resolved it.
Result<std::string> realPathOf(int directoryFd) {
  const std::string link = "/proc/self/fd/" + std::to_string(directoryFd);
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return Fail(ErrnoText(errno));
  target.resize(static_cast<std::size_t>(n));
  return target;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// Whether the opened directory lies below one of the folders, each resolved now (a folder may be
// a link itself, as /tmp is on some systems).
Status checkBelow(int directoryFd, const std::vector<std::string>& folders) {
  auto real = realPathOf(directoryFd);
  if (!real) return Fail(real.error());
  for (const std::string& folder : folders) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) != nullptr && isAtOrBelow(*real, resolved)) return {};
  }
  std::string list;
  for (const std::string& folder : folders) list += (list.empty() ? "" : ", ") + folder;
  return Fail("it is outside the output folders (" + list +
              "); the daemon's --output-dir option adds one");
}

// A new file beside the target, owner-only, under a name that nobody can have prepared: random,
// created exclusively and never through a link.
Result<std::pair<int, std::string>> createTemporary(int directoryFd, const std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
    std::string temporary = "." + name + suffix;
    int fd = ::openat(directoryFd, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(fd, temporary);
    if (errno != EEXIST) return Fail(ErrnoText(errno));
  }
  return Fail("no free temporary name beside it");
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoText(errno));
    if (n == 0) return Fail("nothing could be written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status replaceFile(const std::string& path, std::string_view bytes,
                   const std::vector<std::string>* folders) {
  if (auto text = CheckPathText(path); !text) return text;
  auto slash = path.find_last_of('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fail("it is a directory");
  UniqueFd dir(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return Fail(ErrnoText(errno));
  if (folders != nullptr) {
    if (auto below = checkBelow(dir.Get(), *folders); !below) return below;
  }
  if (auto target = checkTarget(dir.Get(), name); !target) return target;
  auto temporary = createTemporary(dir.Get(), name);
  if (!temporary) return Fail(temporary.error());
  Status written = [&]() -> Status {
    UniqueFd file(temporary->first);
    if (auto all = writeAll(file.Get(), bytes); !all) return all;
    // rename() replaces a link planted since the check with this file; it never follows it.
    if (::renameat(dir.Get(), temporary->second.c_str(), dir.Get(), name.c_str()) != 0) {
      return Fail(ErrnoText(errno));
    }
    return {};
  }();
  if (!written) ::unlinkat(dir.Get(), temporary->second.c_str(), 0);
  return written;
}

}  // namespace

Status CheckPathText(std::string_view path) {
  if (path.empty()) return Fail("the path is empty");
  if (path.find('\0') != std::string_view::npos) return Fail("the path contains a NUL character");
  return {};
}

namespace {

// A NUL is shown escaped, so that the message names the whole path that was asked for.
std::string shownPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out;
}

}  // namespace

Status WriteFileBytes(const std::string& path, std::string_view bytes) {
  if (auto replaced = replaceFile(path, bytes, nullptr); !replaced) {
    return Fail("failed to write " + shownPath(path) + ": " + replaced.error().Text());
  }
  return {};
}

Status WriteFileBytesBelow(const std::string& path, std::string_view bytes,
                           const std::vector<std::string>& folders) {
  if (auto replaced = replaceFile(path, bytes, &folders); !replaced) {
    return Fail("failed to write " + shownPath(path) + ": " + replaced.error().Text());
  }
  return {};
}

std::string ResolveOutputPath(const std::string& path, const std::string& baseDirectory) {
  std::filesystem::path resolved(path);
  if (resolved.is_relative()) resolved = std::filesystem::path(baseDirectory) / resolved;
  return resolved.lexically_normal().string();
}

Result<std::string> WriteScreenshotFile(const std::string& path, std::string_view bytes,
                                        const std::string& baseDirectory,
                                        const std::vector<std::string>& folders) {
  // Checked before the path is resolved: a NUL would otherwise survive into the name reported.
  if (auto text = CheckPathText(path); !text) {
    return Fail("failed to write " + shownPath(path) + ": " + text.error().Text());
  }
  std::string absolute = ResolveOutputPath(path, baseDirectory);
  if (auto written = WriteFileBytesBelow(absolute, bytes, folders); !written) {
    return Fail(written.error());
  }
  return absolute;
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
