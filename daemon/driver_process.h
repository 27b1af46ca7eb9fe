// The processes and files that the embedded mode owns: the chromedriver child, the loopback port
// it listens on and the browser's throw-away profile directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace solvane::daemon {

// A child process started by this program, in a process group of its own so that a Ctrl-C
// meant for the daemon reaches the child only through the daemon's orderly shutdown.
// Move-only; the destructor stops a child that is still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (a path) with standard output and error appended to `outputPath`.
  [[nodiscard]] static Result<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                                  const std::string& outputPath = "/dev/null");
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid; }
  // False once the child has ended (it is then reaped).
  [[nodiscard]] bool Running();
  // SIGTERM, up to `grace` for the child to end, then SIGKILL; always reaps. Idempotent.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Once reaped: the exit code, or 128 + the signal that ended it; -1 before.
  [[nodiscard]] int ExitStatus() const { return exitStatus; }

 private:
  explicit ChildProcess(pid_t child) : pid(child) {}
  void reaped(int status);
  pid_t pid = -1;
  int exitStatus = -1;
};

// A port on 127.0.0.1 that was free a moment ago (the kernel's choice for port 0). Another
// program may take it before it is used, so its user retries with a fresh one.
[[nodiscard]] Result<std::uint16_t> FreeLoopbackPort();

// A fresh directory (mode 0700) under the temporary directory, removed with everything in it
// by the destructor. Move-only.
class TempDir {
 public:
  TempDir() = default;
  [[nodiscard]] static Result<TempDir> Create(const std::string& prefix);
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& Path() const { return path; }
  void Remove();

 private:
  std::string path;
};

// chromedriver listening on a free loopback port and ready for sessions.
struct EmbeddedDriver {
  ChildProcess process;
  std::string url;  // "http://127.0.0.1:<port>"
};

// Starts `binary` on a free port and waits (bounded) until its /status says ready. Tries a few
// ports in case one is taken between choosing and binding it.
[[nodiscard]] Result<EmbeddedDriver> StartChromedriver(const std::string& binary);

}  // namespace solvane::daemon
