// One of the MCP programs run as a child of the benchmark: pipes on its standard input and
// output (standard error goes to /dev/null, as a host that ignores the log would have it), the
// daemon address in its environment, and its memory figures from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/wire.h"
#include "common/error.h"

namespace solvane::bench {

class Program {
 public:
  // Starts `path` with SOLVANE_HOST=127.0.0.1, SOLVANE_PORT=daemonPort and `extraEnv`; with
  // `cpus` above 0, on CPUs 0 to cpus-1 only.
  [[nodiscard]] static Result<Program> Spawn(
      const std::string& path, std::uint16_t daemonPort,
      const std::vector<std::pair<std::string, std::string>>& extraEnv = {}, int cpus = 0);
  ~Program();
  Program(Program&& other) noexcept;
  Program& operator=(Program&&) = delete;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid; }
  // Sends one framed request on standard input and returns the body of the framed response.
  [[nodiscard]] Result<std::string> Call(std::string_view body);
  // A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), or -1.
  [[nodiscard]] long StatusKb(std::string_view field) const;
  // Closes standard input, sends SIGTERM and reaps the child.
  void Stop();

 private:
  Program(pid_t child, int input, int output)
      : pid(child), in(input), out(output), reader(output) {}
  pid_t pid;
  int in;
  int out;
  MessageReader reader;
};

// A port on 127.0.0.1 that was free a moment ago (for mcp-http's MCP_PORT).
[[nodiscard]] Result<std::uint16_t> FreePort();

}  // namespace solvane::bench
