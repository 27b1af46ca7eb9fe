// Runs a built program of this project as a child process for end-to-end tests: chosen
// environment, pipes on its standard input, output and error, and bounded waits for what it
// writes and for its exit. Shared by every suite that tests a program from the outside.
//
// Typical use:
//   auto child = ChildProcess::Spawn({.program = MCP_STDIO_LEAN_PATH,
//                                     .unsetEnvironment = {"SOLVANE_PORT"}});
//   ASSERT_TRUE(child) << child.error().Text();
//   ASSERT_TRUE(child->Write(frame));
//   child->CloseStdin();
//   auto status = child->WaitExit();          // drains stdout and stderr until both close
//   EXPECT_EQ(child->Stdout(), expected);
//
// Every wait takes a timeout and fails with an error when it passes; nothing here waits without
// bound. A child still running when its ChildProcess is destroyed is killed (SIGKILL, by PID)
// and reaped, so a failing test leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "net/unique_fd.h"

namespace solvane::testing {

struct SpawnOptions {
  std::string program;                 // path of the executable
  std::vector<std::string> arguments;  // argv[1...]; argv[0] is `program`
  bool inheritEnvironment = true;      // start from this process's environment, else from none
  std::vector<std::pair<std::string, std::string>> setEnvironment;  // added or replaced
  std::vector<std::string> unsetEnvironment;                        // removed
};

struct ExitStatus {
  bool exited = false;  // ended through exit(); otherwise killed by `signal`
  int code = -1;        // the exit status when `exited`
  int signal = 0;

  [[nodiscard]] bool Success() const { return exited && code == 0; }
  // "exit status 3" or "killed by signal 9", for assertion messages.
  [[nodiscard]] std::string Text() const;
};

using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kDefaultTimeout{20000};

// One child process and the parent's ends of its three pipes. Move-only. Not thread-safe: one
// test thread drives it. While any operation waits, it keeps collecting the child's standard
// output and error, so a child never blocks on a full pipe.
class ChildProcess {
 public:
  // Starts `options.program` with its standard input, output and error connected to pipes.
  // SIGINT, SIGTERM and SIGPIPE start with their default actions and no signal is blocked in
  // the child, whatever this process does with them.
  [[nodiscard]] static Result<ChildProcess> Spawn(const SpawnOptions& options);

  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid; }

  // Writes all of `bytes` to the child's standard input. Fails when the child stops reading
  // (its end is closed: no SIGPIPE reaches this process) or the timeout passes first.
  [[nodiscard]] Status Write(std::string_view bytes, Timeout timeout = kDefaultTimeout);

  // Closes the child's standard input, so that it reads the end of input.
  void CloseStdin();

  // Waits until at least `count` bytes of standard output have been collected.
  [[nodiscard]] Status ReadStdout(std::size_t count, Timeout timeout = kDefaultTimeout);

  // Waits until the collected standard error contains `text`.
  [[nodiscard]] Status WaitForStderr(std::string_view text, Timeout timeout = kDefaultTimeout);

  // Waits until `ready` (checked after every batch of collected output) returns true.
  // `what` names the condition in the timeout error.
  [[nodiscard]] Status WaitUntil(const std::function<bool()>& ready, std::string_view what,
                                 Timeout timeout = kDefaultTimeout);

  // Sends `signal` to the child, by PID. Fails when the child has already been reaped.
  [[nodiscard]] Status Signal(int signal);

  // Waits until the child has exited and closed both its output pipes, collecting everything it
  // wrote, and reaps it. On timeout the child keeps running (the destructor kills it).
  [[nodiscard]] Result<ExitStatus> WaitExit(Timeout timeout = kDefaultTimeout);

  // Everything collected so far.
  [[nodiscard]] const std::string& Stdout() const { return stdoutText; }
  [[nodiscard]] const std::string& Stderr() const { return stderrText; }

 private:
  ChildProcess() = default;

  using Clock = std::chrono::steady_clock;
  // One round of waiting (until `deadline` at most): writes pending input, collects output,
  // notices the exit. Returns false once the deadline has passed.
  bool pump(Clock::time_point deadline);
  void flushInput();
  void reap(int flags);
  void killAndReap();

  pid_t pid = -1;
  bool reaped = false;
  ExitStatus status;
  UniqueFd stdinFd;   // parent's write end, non-blocking
  UniqueFd stdoutFd;  // parent's read ends; reset at end of stream
  UniqueFd stderrFd;
  UniqueFd exitFd;  // pidfd: readable once the child has exited (absent on old kernels)
  std::string pendingInput;
  Status inputFailure;  // why the last write to stdin failed, if it did
  std::string stdoutText;
  std::string stderrText;
};

}  // namespace solvane::testing
