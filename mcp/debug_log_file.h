// The file beneath the debug log. The log holds raw requests, typed form values included, and its
// directory sits in world-writable /tmp, so the file is only ever opened inside a directory that
// this user alone owns and reaches, and never through a symbolic link.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "common/error.h"

namespace solvane::mcp {

// An append-only log file in an owner-only directory. Each entry is prefixed with the local date,
// the local time with microseconds and the base name and line of `where`, and entries are written
// whole and in order: one thread at a time writes everything queued so far, so entries of
// different threads never interleave, and a Write that finds another thread writing leaves its
// entry to that thread (which writes it before its own Write returns). After Close every entry is
// dropped silently; write and close failures are ignored, because a log must never stop the
// program it traces. Neither copyable nor movable: threads share it by reference.
class PrivateLogFile {
 public:
  // Creates `directory` with its missing parents as owner-only, refuses it unless it is a real
  // directory owned by this user with no access for group and others, and opens `fileName` in it
  // for appending (created 0600 when missing, never truncated, never through a symbolic link,
  // refused unless it is a regular file owned by this user). Errors read
  // "failed to create log directory: ..." or "failed to open log file: ...".
  [[nodiscard]] static Result<std::unique_ptr<PrivateLogFile>> Open(const std::string& directory,
                                                                    std::string_view fileName);

  ~PrivateLogFile();
  PrivateLogFile(const PrivateLogFile&) = delete;
  PrivateLogFile& operator=(const PrivateLogFile&) = delete;

  // Writes one entry; a line feed is added when `message` does not end with one.
  void Write(const std::source_location& where, std::string_view message);

  // Waits for the writing thread, writes `lastMessage` as the final entry and closes the file,
  // all under the lock, so no entry can follow it. Later calls do nothing.
  void Close(const std::source_location& where, std::string_view lastMessage);

 private:
  explicit PrivateLogFile(int descriptor) : fd(descriptor) {}
  void append(const std::source_location& where, std::string_view message);  // under the lock
  void writeAll(std::string_view bytes) const;

  std::mutex mutex;
  std::condition_variable flushed;  // signalled when a writing thread has emptied the queue
  std::string pending;              // entries not yet written; guarded by mutex
  bool flushing = false;            // a thread is writing; guarded by mutex
  int fd;                           // -1 once closed; guarded by mutex
};

}  // namespace solvane::mcp
