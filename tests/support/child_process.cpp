/*
 * Runs a child process with its three standard streams on pipes and lets a test talk to it under
 * deadlines. Spawn() sets up the pipes, environment and signals; after that the waiting methods
 * repeat pump(), which moves pending input out, gathers both outputs in strings and notices the
 * exit. Output is therefore collected only while one of those methods is running, and the strings
 * keep everything since the start. A child that reads to the end of its input needs CloseStdin()
 * before WaitExit(). Destroying the object kills and reaps a child not yet reaped.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/text.h"

namespace solvane::testing {
namespace {

// Without a pidfd the exit is noticed by looking again at this interval.
constexpr std::chrono::milliseconds kExitCheckInterval{20};

std::string variableName(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// Names to be set are dropped from the inherited entries as well, so an override does not leave
// the old value beside the new one. The new values are appended last, so a name in both lists ends
// up set.
std::vector<std::string> buildEnvironment(const SpawnOptions& options) {
  std::vector<std::string> names = options.unsetEnvironment;
  for (const auto& [name, value] : options.setEnvironment) names.push_back(name);
  std::vector<std::string> entries;
  if (options.inheritEnvironment) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::find(names.begin(), names.end(), variableName(*entry)) == names.end()) {
        entries.emplace_back(*entry);
      }
    }
  }
  for (const auto& [name, value] : options.setEnvironment) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into `strings`, which must outlive it and stay unmodified; the null pointer at
// the end is the terminator posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec keeps the original descriptors out of the child, whose dup2 copies lose the
  // flag. Without it the child would hold the write end of its own standard input and never see
  // that stream end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SystemError("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Appends what one read of `fd` gives; closes `fd` at the end of the stream.
void collect(UniqueFd& fd, std::string& into) {
  char chunk[65536];
  const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
  if (n > 0) {
    into.append(chunk, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    fd.Reset();  // end of stream, or a broken pipe that will give nothing more
  }
}

}  // namespace

std::string ExitStatus::Text() const {
  return exited ? "exit status " + std::to_string(code)
                : "killed by signal " + std::to_string(signal);
}

Result<ChildProcess> ChildProcess::Spawn(const SpawnOptions& options) {
  auto in = makePipe();
  auto out = makePipe();
  auto err = makePipe();
  if (!in) return Fail(in.error());
  if (!out) return Fail(out.error());
  if (!err) return Fail(err.error());

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in->read.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.Get(), STDERR_FILENO);
  // Blocked and ignored signals survive an exec, so the child's mask is emptied and three signals
  // go back to their default action, whatever the test process has set.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{options.program};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envp = buildEnvironment(options);
  auto argvPointers = pointers(argv);
  auto envpPointers = pointers(envp);

  ChildProcess child;
  const int rc = ::posix_spawn(&child.pid, options.program.c_str(), &setup.actions,
                               &setup.attributes, argvPointers.data(), envpPointers.data());
  if (rc != 0) {
    child.pid = -1;
    return Fail(SystemError("spawn " + options.program, rc));
  }
  // The child holds its own copies now; closing ours lets end of stream reach each side.
  child.stdinFd = std::move(in->write);
  child.stdoutFd = std::move(out->read);
  child.stderrFd = std::move(err->read);
  ::fcntl(child.stdinFd.Get(), F_SETFL, O_NONBLOCK);
  // Through syscall(): the C wrapper's header is not usable from C++ with Debian 12's glibc.
  child.exitFd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  return child;
}

ChildProcess::~ChildProcess() { killAndReap(); }

void ChildProcess::killAndReap() {
  if (pid > 0 && !reaped) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so waiting without WNOHANG is acceptable here, and it leaves no
    // zombie behind.
    reap(0);
  }
}

// The source gives up its pid, so its destructor neither kills nor reaps the child that now
// belongs to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      reaped(other.reaped),
      status(other.status),
      stdinFd(std::move(other.stdinFd)),
      stdoutFd(std::move(other.stdoutFd)),
      stderrFd(std::move(other.stderrFd)),
      exitFd(std::move(other.exitFd)),
      pendingInput(std::move(other.pendingInput)),
      inputFailure(std::move(other.inputFailure)),
      stdoutText(std::move(other.stdoutText)),
      stderrText(std::move(other.stderrText)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    killAndReap();
    pid = std::exchange(other.pid, -1);
    reaped = other.reaped;
    status = other.status;
    stdinFd = std::move(other.stdinFd);
    stdoutFd = std::move(other.stdoutFd);
    stderrFd = std::move(other.stderrFd);
    exitFd = std::move(other.exitFd);
    pendingInput = std::move(other.pendingInput);
    inputFailure = std::move(other.inputFailure);
    stdoutText = std::move(other.stdoutText);
    stderrText = std::move(other.stderrText);
  }
  return *this;
}

// With WNOHANG waitpid returns 0 while the child runs, and nothing changes. A child that exits
// with 3 gives code 3 and signal 0; one ended by SIGKILL gives code -1 and signal 9.
void ChildProcess::reap(int flags) {
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &raw, flags);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return;
  reaped = true;
  status.exited = WIFEXITED(raw);
  status.code = status.exited ? WEXITSTATUS(raw) : -1;
  status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
}

void ChildProcess::flushInput() {
  // A child that closed its standard input must not kill this test with SIGPIPE: block the
  // signal for the write and take back the one that EPIPE leaves pending.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const ssize_t n = ::write(stdinFd.Get(), pendingInput.data(), pendingInput.size());
  // Saved at once, because the signal calls that follow may overwrite errno.
  const int code = errno;
  if (n < 0 && code == EPIPE) {
    const timespec noWait{};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  // The pipe is non-blocking, so a write may take just part of the bytes; the rest, like all of
  // them after EINTR or EAGAIN, waits for the next pump().
  if (n > 0) {
    pendingInput.erase(0, static_cast<std::size_t>(n));
  } else if (n < 0 && code != EINTR && code != EAGAIN) {
    // Other errors are kept for Write() to return, and dropping the input ends its loop.
    inputFailure = Fail(SystemError("write to the child's standard input", code));
    pendingInput.clear();
  }
}

// One round of waiting, shared by the methods that take a timeout. Output is collected even during
// a write, so a child blocked on a full output pipe cannot stall a long input. Returns false once
// the deadline has passed or poll fails for a reason other than an interrupting signal.
bool ChildProcess::pump(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return false;
  // Rounded up, since 0.4 ms cut to 0 would make poll return at once and spin until the deadline.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  if (!exitFd.Valid() && !reaped)
    wait = std::min<std::chrono::milliseconds>(wait, kExitCheckInterval);

  // poll ignores negative descriptors (Get() of a closed pipe), so those simply drop out.
  // Standard input only while there is something to write: a pipe whose reader has gone
  // reports POLLERR even when no event is asked for, which would make this a busy loop.
  pollfd entries[] = {
      {pendingInput.empty() ? -1 : stdinFd.Get(), POLLOUT, 0},
      {stdoutFd.Get(), POLLIN, 0},
      {stderrFd.Get(), POLLIN, 0},
      {reaped ? -1 : exitFd.Get(), POLLIN, 0},
  };
  const int ready = ::poll(entries, std::size(entries), static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR;

  constexpr short kDone = POLLIN | POLLHUP | POLLERR;
  if ((entries[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) flushInput();
  if ((entries[1].revents & kDone) != 0) collect(stdoutFd, stdoutText);
  if ((entries[2].revents & kDone) != 0) collect(stderrFd, stderrText);
  if (!reaped) reap(WNOHANG);
  return true;
}

Status ChildProcess::Write(std::string_view bytes, Timeout timeout) {
  if (!stdinFd.Valid()) return Fail("the child's standard input is closed");
  pendingInput.append(bytes);
  const auto deadline = Clock::now() + timeout;
  while (!pendingInput.empty()) {
    if (!pump(deadline)) {
      return Fail("timed out writing to the child's standard input (" +
                  std::to_string(pendingInput.size()) + " bytes left)");
    }
  }
  // Hands the stored failure over once and resets it, so a later Write() does not report it again.
  if (!inputFailure) return std::exchange(inputFailure, Status{});
  return {};
}

void ChildProcess::CloseStdin() {
  pendingInput.clear();
  stdinFd.Reset();
}

Status ChildProcess::WaitUntil(const std::function<bool()>& ready, std::string_view what,
                               Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ready()) {
    if (!pump(deadline)) return Fail("timed out waiting for " + std::string(what));
  }
  return {};
}

// `count` is the total since the start, not the number still to come. The wait also ends when the
// stream closes, so the second check tells enough bytes from an early end.
Status ChildProcess::ReadStdout(std::size_t count, Timeout timeout) {
  return WaitUntil([&] { return stdoutText.size() >= count || !stdoutFd.Valid(); },
                   std::to_string(count) + " bytes of standard output", timeout)
      .and_then([&]() -> Status {
        if (stdoutText.size() >= count) return {};
        return Fail("standard output ended after " + std::to_string(stdoutText.size()) + " of " +
                    std::to_string(count) + " bytes");
      });
}

Status ChildProcess::WaitForStderr(std::string_view text, Timeout timeout) {
  return WaitUntil([&] { return stderrText.find(text) != std::string::npos || !stderrFd.Valid(); },
                   "\"" + std::string(text) + "\" on standard error", timeout)
      .and_then([&]() -> Status {
        if (stderrText.find(text) != std::string::npos) return {};
        return Fail("standard error ended without \"" + std::string(text) + "\"");
      });
}

Status ChildProcess::Signal(int signal) {
  // Reaping frees the pid for reuse, so a signal sent after it could hit an unrelated process.
  if (pid <= 0 || reaped) return Fail("the child has already ended");
  if (::kill(pid, signal) != 0) return Fail(SystemError("kill", errno));
  return {};
}

Result<ExitStatus> ChildProcess::WaitExit(Timeout timeout) {
  // The exit alone is not enough, because output may still sit in the pipes after the child is
  // gone. A process that inherited those pipes from the child keeps this waiting too.
  auto finished = WaitUntil([&] { return reaped && !stdoutFd.Valid() && !stderrFd.Valid(); },
                            "the child to exit", timeout);
  if (!finished) return Fail(finished.error());
  return status;
}

}  // namespace solvane::testing
