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
// meant for the daemon reaches the child only through the daemon's orderly shutdown. The child
// gets standard input from /dev/null, output and error to a file, no other descriptor, and the
// default signal dispositions. A watchdog process ends the child's whole group (the browser and its
// helper processes, say) as soon as this program ends, however it ends, SIGKILL included; when
// the child ends first, whatever it left in its group is ended as it is reaped.
// Move-only; the destructor stops a child that is still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (a path) with standard output and error appended to `outputPath`. A program
  // that cannot be executed is an error here, not a child that exits.
  // `environment` ("NAME=value") is set on top of this program's own environment.
  [[nodiscard]] static Result<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                                  const std::string& outputPath = "/dev/null",
                                                  const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Also the id of its process group.
  [[nodiscard]] pid_t Pid() const { return pid; }
  // False once the child has ended (it is then reaped, and its group ended).
  [[nodiscard]] bool Running();
  // SIGTERM, up to `grace` for the child to end, then SIGKILL; ends what is left in its group
  // and always reaps. Idempotent.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Once reaped: the exit code, or 128 + the signal that ended it; -1 before.
  [[nodiscard]] int ExitStatus() const { return exitStatus; }

 private:
  explicit ChildProcess(pid_t child) : pid(child) {}
  // Whether the child has ended, without reaping it; `wait` blocks until it has.
  [[nodiscard]] bool exited(bool wait) const;
  // Ends the child's group and the watchdog, then reaps the child.
  void finish();
  pid_t pid = -1;
  int exitStatus = -1;
  pid_t watchdog = -1;
  int lifeline = -1;  // the write end the watchdog waits on; closing it ends the group
};

// Ends (SIGKILL) every process whose command line contains `marker` and waits, at most
// `timeout`, until none is left; returns how many it signalled. The marker is an argument that
// only processes of this program carry (a browser's unique profile directory), so that a PID
// reused by another program is never touched.
int KillProcessesWithArgument(const std::string& marker,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// A port on 127.0.0.1 that was free a moment ago (the kernel's choice for port 0). Another
// program may take it before it is used, so its user retries with a fresh one.
[[nodiscard]] Result<std::uint16_t> FreeLoopbackPort();

// The prefix of the browser profile directories that the daemon creates under the temporary
// directory.
inline constexpr const char* kProfileDirPrefix = "solvane-profile-";

// A fresh directory (mode 0700) under the temporary directory, removed with everything in it
// by the destructor (retrying for up to 2 s while something still writes into it). While it
// exists, this process holds a lock on the file kOwnerLockName in it, which tells a directory
// in use from one that a killed process left behind. Move-only.
class TempDir {
 public:
  static constexpr const char* kOwnerLockName = ".solvane-owner.lock";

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
  int lockFd = -1;
};

// Removes the directories named `prefix`* under the temporary directory that belong to this user
// and that no live process uses: their owner lock is free, or (directories of older versions
// without one) they are older than a minute and no process names them on its command line.
// Returns the paths removed.
std::vector<std::string> RemoveAbandonedTempDirs(const std::string& prefix);

// chromedriver listening on a free loopback port and ready for sessions, serving only under a
// secret path (its --url-base): a request without it is refused by chromedriver, so that a page
// on a loopback origin, or another local program, that finds the port cannot start a session.
struct EmbeddedDriver {
  ChildProcess process;
  std::uint16_t port = 0;
  std::string secret;  // 32 hex digits; never logged or reported
  std::string url;     // "http://127.0.0.1:<port>/<secret>", the base of every request
  // The address without the secret, for logs and messages: "http://127.0.0.1:<port>".
  [[nodiscard]] std::string ShownUrl() const;
};

// Starts `binary` on a free port under a new secret path and waits (bounded) until its /status
// says ready. Tries a few ports in case one is taken between choosing and binding it.
[[nodiscard]] Result<EmbeddedDriver> StartChromedriver(const std::string& binary);

}  // namespace solvane::daemon
