// Opening the debug log's file safely in a shared place, and writing its entries whole.
#include "mcp/debug_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/format.h"
#include "common/text.h"

namespace solvane::mcp {
namespace {

// The system's wording of errno, lower-case like every message of this project: "mkdir /x: not
// a directory".
Error systemError(std::string_view operation, const std::string& path, int code) {
  std::string cause = ErrnoText(code);
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') {
    cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  }
  return Error(Format("%s %s: %s", operation, path, cause));
}

// mkdir -p with owner-only mode for every directory it creates. An existing path is left as it
// is; the caller verifies what it finds there.
Status makeDirectories(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return Fail(systemError("mkdir", path, errno));
  // The parent is strictly shorter, so the recursion ends at the first existing ancestor.
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return Fail(systemError("mkdir", path, ENOENT));
  if (auto parent = makeDirectories(path.substr(0, slash)); !parent) return parent;
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return Fail(systemError("mkdir", path, errno));
}

std::string uidText(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

Status checkOwner(const std::string& path, const struct stat& info) {
  if (info.st_uid == ::geteuid()) return {};
  return Fail(Format("%s is owned by uid %s, not by uid %s", path, uidText(info.st_uid),
                     uidText(::geteuid())));
}

// Another local user who got to the shared path first must not receive the log.
Status checkDirectory(const std::string& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return Fail(Format("%s is a symbolic link", path));
  if (!S_ISDIR(info.st_mode)) return Fail(systemError("mkdir", path, ENOTDIR));
  if (auto owner = checkOwner(path, info); !owner) return owner;
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return Fail(Format("%s has mode %s; only its owner may have access", path, mode));
  }
  return {};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An O_PATH descriptor of the verified directory. The directory is checked by name first for a
// clear refusal, then the descriptor is checked to be that same directory, so a swap between the
// two steps is caught.
Result<int> openDirectory(const std::string& path) {
  if (auto made = makeDirectories(path); !made) return Fail(made.error());
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return Fail(systemError("lstat", path, errno));
  if (auto checked = checkDirectory(path, named); !checked) return Fail(checked.error());
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(systemError("open", path, errno));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !sameFile(named, opened)) {
    ::close(fd);
    return Fail(Format("%s changed while it was being opened", path));
  }
  return fd;
}

Result<int> openFile(int directoryFd, const std::string& path, std::string_view fileName) {
  // O_NONBLOCK so that a FIFO planted at the name cannot hang the open; it is refused below.
  const int fd =
      ::openat(directoryFd, std::string(fileName).c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(Format("%s is a symbolic link", path));
    return Fail(systemError("open", path, errno));
  }
  struct stat info {};
  Status checked = {};
  if (::fstat(fd, &info) != 0) {
    checked = Fail(systemError("fstat", path, errno));
  } else if (!S_ISREG(info.st_mode)) {
    checked = Fail(Format("%s is not a regular file", path));
  } else {
    checked = checkOwner(path, info);
  }
  if (checked && ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
    checked = Fail(systemError("fcntl", path, errno));
  }
  if (!checked) {
    ::close(fd);
    return Fail(checked.error());
  }
  return fd;
}

// "2006/01/02 15:04:05.000000 debug_logger.cpp:42: "
std::string entryPrefix(const std::source_location& where) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          now - std::chrono::system_clock::from_time_t(seconds))
                          .count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  const int length =
      std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%06lld ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec, static_cast<long long>(micros));
  std::string prefix(stamp, static_cast<std::size_t>(length));
  std::string_view file = where.file_name();
  if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  prefix += file;
  prefix += ':';
  prefix += std::to_string(where.line());
  prefix += ": ";
  return prefix;
}

}  // namespace

Result<std::unique_ptr<PrivateLogFile>> PrivateLogFile::Open(const std::string& directory,
                                                             std::string_view fileName) {
  auto directoryFd = openDirectory(directory);
  if (!directoryFd)
    return Fail(Error::Wrap("failed to create log directory: ", directoryFd.error()));
  auto fd = openFile(*directoryFd, directory + "/" + std::string(fileName), fileName);
  ::close(*directoryFd);
  if (!fd) return Fail(Error::Wrap("failed to open log file: ", fd.error()));
  return std::unique_ptr<PrivateLogFile>(new PrivateLogFile(*fd));
}

PrivateLogFile::~PrivateLogFile() {
  if (fd >= 0) ::close(fd);
}

void PrivateLogFile::Write(const std::source_location& where, std::string_view message) {
  std::unique_lock<std::mutex> lock(mutex);
  if (fd < 0) return;
  append(where, message);
  if (flushing) return;  // the thread that is writing takes this entry with its next write
  flushing = true;
  // Entries that other threads add while this one writes go out in its next write: under load a
  // few writes carry many entries, and no thread waits for the disk while holding the lock.
  while (!pending.empty()) {
    std::string batch;
    batch.swap(pending);
    lock.unlock();
    writeAll(batch);
    lock.lock();
  }
  flushing = false;
  flushed.notify_all();
}

void PrivateLogFile::Close(const std::source_location& where, std::string_view lastMessage) {
  std::unique_lock<std::mutex> lock(mutex);
  flushed.wait(lock, [this] { return !flushing; });
  if (fd < 0) return;
  append(where, lastMessage);
  writeAll(pending);
  pending.clear();
  ::close(fd);
  fd = -1;
}

void PrivateLogFile::append(const std::source_location& where, std::string_view message) {
  // The time is taken under the lock so that the entries' times rise in file order.
  pending += entryPrefix(where);
  pending += message;
  if (message.empty() || message.back() != '\n') pending.push_back('\n');
}

void PrivateLogFile::writeAll(std::string_view bytes) const {
  // One write normally; the rest is written after a short write (signal, nearly full disk). Only
  // the flushing thread writes, so entries stay whole among this process's entries.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace solvane::mcp
