// Processes seen from the outside through /proc: their state, parent and process group, for
// tests of what a program leaves behind.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace solvane::testing {

// The file as far as it could be read. A /proc file of a process that ends while it is read
// fails the read (ESRCH), which a stream would throw for.
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(file, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(file);
  return text;
}

struct ProcStat {
  char state = 0;
  int parent = 0;
  int group = 0;
};

// The state, parent and process group of `pid`; state 0 when it does not exist.
inline ProcStat ReadProcStat(const std::string& pid) {
  ProcStat stat;
  const std::string text = ReadProcFile("/proc/" + pid + "/stat");
  // pid (comm) state ppid pgrp ...; comm may hold blanks, so read after its closing bracket.
  const auto close = text.rfind(')');
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d %d", &stat.state,
                                                &stat.parent, &stat.group) != 3) {
    return {};
  }
  return stat;
}

// Live (not zombie) processes whose process group is `group`.
inline std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProcStat stat = ReadProcStat(name);
    if (stat.group == group && stat.state != 0 && stat.state != 'Z') {
      members.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return members;
}

// Waits (polling, at most `limit`) until `done` holds; returns whether it did.
template <typename Condition>
bool HoldsWithin(Condition done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace solvane::testing
