/*
 * Runs a child process and talks to it over two pipes. Spawn builds the environment and argument
 * list, then forks; Call writes a framed body to the child's standard input and waits for one
 * framed reply, so requests and replies alternate. Stop, which the destructor also runs, ends the
 * child and resets the descriptors and pid to -1, after which StatusKb returns -1.
 */
#include "bench/program.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace solvane::bench {

Result<Program> Program::Spawn(const std::string& path, std::uint16_t daemonPort,
                               const std::vector<std::pair<std::string, std::string>>& extraEnv,
                               int cpus) {
  std::vector<std::pair<std::string, std::string>> set = {
      {"SOLVANE_HOST", "127.0.0.1"}, {"SOLVANE_PORT", std::to_string(daemonPort)}};
  set.insert(set.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    // The "=" keeps the match to whole names: SOLVANE_PORT replaces "SOLVANE_PORT=1" but leaves
    // "SOLVANE_PORTS=1" alone.
    for (const auto& [name, value] : set) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) environment.emplace_back(text);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, so it must be complete by now: a later
  // push_back could move them.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};

  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps these descriptors out of the new program; the child's dup2 copies on 0, 1
  // and 2 do not carry the flag.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return Fail(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    if (cpus > 0) {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      for (int cpu = 0; cpu < cpus; ++cpu) CPU_SET(static_cast<std::size_t>(cpu), &allowed);
      if (::sched_setaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(126);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  return Program(child, toChild[1], fromChild[0]);
}

// The source is left with -1 everywhere, so its destructor closes and kills nothing.
Program::Program(Program&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      in(std::exchange(other.in, -1)),
      out(std::exchange(other.out, -1)),
      reader(out) {}

Program::~Program() { Stop(); }

Result<std::string> Program::Call(std::string_view body) {
  const std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!SendAll(in, {head, body})) return Fail("write to the program failed");
  auto reply = reader.Next();
  if (!reply) return Fail(reply.error());
  return std::move(reply->body);
}

long Program::StatusKb(std::string_view field) const {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(std::string(field) + ":")) {
      // For "VmRSS:    5120 kB", stol skips the blanks after the colon and stops at " kB", giving
      // 5120.
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// A second call does nothing. The output pipe stays open until waitpid returns, so the child's
// last writes still have a reader.
void Program::Stop() {
  if (in >= 0) ::close(std::exchange(in, -1));
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  if (out >= 0) ::close(std::exchange(out, -1));
}

Result<std::uint16_t> FreePort() {
  auto listening = ListenLoopback();
  if (!listening) return Fail(listening.error());
  ::close(listening->first);
  return listening->second;
}

}  // namespace solvane::bench
