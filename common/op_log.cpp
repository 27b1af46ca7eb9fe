/*
 * Builds a whole timestamped line in memory, then writes it to standard error under one lock
 * shared by all threads. LogFatal logs the same way before it exits.
 */
#include "common/op_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace solvane {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing standard error
    // A write may take only part of the text, so the next one resumes after it.
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void LogLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  const auto length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, length);
  line += message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // Held across every write of the line, since one line may need several.
  const std::lock_guard<std::mutex> lock(logMutex());
  writeAll(STDERR_FILENO, line);
}

void LogFatal(std::string_view message) {
  LogLine(message);
  std::exit(1);
}

}  // namespace solvane
