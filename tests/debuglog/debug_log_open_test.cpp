// Opening the debug log: appending to an existing file, and refusing a directory or file that
// another local user could have planted in the shared place.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>

#include "mcp/debug_logger.h"
#include "tests/debuglog/log_test_support.h"

namespace solvane::mcp {
namespace {

using testing::ListDir;
using testing::Messages;
using testing::ParseEntries;
using testing::ReadFile;
using testing::ScratchDir;

// The expected texts below spell this uid out as 65534, so the two must change together.
constexpr uid_t kNobody = 65534;

// The ASSERT macros return from the enclosing function, so these helpers must return void. A
// failure ends only the helper, not the test that called it.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// With a umask of 022, mkdir alone would turn 0777 into 0755 and the case would no longer test the
// mode its expected text names.
void makeDir(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;  // chmod, unlike mkdir, ignores the umask
}

// The names NewDebugLogger may pick when called within the next two seconds.
std::vector<std::string> namesFromNow(const std::string& directory) {
  std::vector<std::string> paths;
  const std::time_t now = std::time(nullptr);
  // Both bounds count: starting in second 100 gives the names for 100, 101 and 102. The clock may
  // tick between this call and the logger's opening of its file, so tests prepare all of them.
  for (std::time_t s = now; s <= now + 2; ++s) {
    paths.push_back(Format("%s/mcp-stdio-%d.log", directory, static_cast<std::int64_t>(s)));
  }
  return paths;
}

TEST(DebugLogOpen, AppendsToAFileOfTheSameSecondWithoutTruncating) {
  const ScratchDir scratch;
  const auto paths = namesFromNow(scratch.path);
  for (const auto& path : paths) writeFile(path, "earlier\n");

  // Two loggers at once, as two processes started within one second would have.
  auto first = NewDebugLogger(DebugLogProgram::Stdio, scratch.path);
  // Opened while the first logger is still open, so that both can hold the same file and each must
  // append behind the other's entries.
  auto second = NewDebugLogger(DebugLogProgram::Stdio, scratch.path);
  ASSERT_TRUE(first && second);
  first->Log("from the first");
  second->Log("from the second");
  first->Close();
  second->Close();

  std::vector<std::string> written;
  // If the clock ticks between the two openings, the loggers use different files. Collecting the
  // messages from all candidates and comparing them without order covers both outcomes.
  for (const auto& path : paths) {
    const std::string text = ReadFile(path);
    // The first 8 bytes are the earlier line; a logger that truncated the file would have lost
    // them.
    ASSERT_EQ(text.substr(0, 8), "earlier\n") << path;
    for (const auto& message : Messages(ParseEntries(text.substr(8)))) written.push_back(message);
  }
  EXPECT_THAT(written, ::testing::UnorderedElementsAre(
                           "=== MCP STDIO Server Debug Log Started ===\n",
                           "=== MCP STDIO Server Debug Log Started ===\n", "from the first\n",
                           "from the second\n", "=== MCP STDIO Server Debug Log Ended ===\n",
                           "=== MCP STDIO Server Debug Log Ended ===\n"));
  // A further file would mean that a logger chose a name outside the prepared ones.
  EXPECT_EQ(ListDir(scratch.path).size(), paths.size()) << "no other file may appear";
}

// `text` with the seconds of a log file name replaced by "<N>".
std::string withoutSeconds(std::string text) {
  constexpr std::string_view kName = "mcp-stdio-";
  // Refusals of the directory carry no file name and pass through unchanged. Otherwise
  // `mcp-stdio-123.log` becomes `mcp-stdio-<N>.log`, since the table cannot know the second in
  // which the logger runs.
  if (const auto at = text.find(kName); at != std::string::npos) {
    const std::size_t from = at + kName.size();
    text.replace(from, testing::digitsAt(text, from), "<N>");
  }
  return text;
}

// One obstacle and what must come of it: `setup` puts it in place, the logger must fail with
// `expected`, and `untouched` then looks for anything written despite the refusal.
struct Refusal {
  const char* name;
  bool needsRoot;  // chown to another user
  // Prepares `dir` (the log directory) inside the scratch directory.
  std::function<void(const ScratchDir& scratch, const std::string& dir)> setup;
  // "{dir}" stands for the log directory, "<N>" for the seconds in the file name.
  std::string expected;
  // Checks that nothing was written through the planted entry.
  std::function<void(const ScratchDir& scratch, const std::string& dir)> untouched;
};

void noFilesIn(const std::string& dir) { EXPECT_THAT(ListDir(dir), ::testing::IsEmpty()) << dir; }

void onlyPlanted(const ScratchDir&, const std::string& dir) {
  for (const auto& name : ListDir(dir)) {
    // lstat describes a symbolic link itself; stat would follow it and report on its target.
    struct stat info {};
    ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &info), 0);
    // Planted links, pipes, directories and empty files pass. A regular file of ours with content
    // can only be a log that was written after all.
    EXPECT_FALSE(S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_size > 0) << name;
  }
}

std::string ownerText() { return std::to_string(static_cast<unsigned long>(::geteuid())); }

TEST(DebugLogOpen, RefusesWhatAnotherUserCouldHavePlanted) {
  // The cases at the file path first make a directory of mode 0700, which passes the directory
  // checks, so that the refusal comes from the file entry. Their expected texts begin with "failed
  // to open log file", the others with "failed to create log directory".
  const Refusal cases[] = {
      {"regular file at the directory path", false,
       [](const ScratchDir&, const std::string& dir) { writeFile(dir, "keep\n"); },
       "failed to create log directory: mkdir {dir}: not a directory",
       [](const ScratchDir&, const std::string& dir) { EXPECT_EQ(ReadFile(dir), "keep\n"); }},
      {"regular file as a parent of the directory", false,
       [](const ScratchDir& scratch, const std::string&) {
         // Here the log directory is `parent/logs`, so the obstacle lies one level above it, while
         // the message still names the full directory.
         writeFile(scratch.Sub("parent"), "keep\n");
       },
       "failed to create log directory: mkdir {dir}: not a directory",
       [](const ScratchDir& scratch, const std::string&) {
         EXPECT_EQ(ReadFile(scratch.Sub("parent")), "keep\n");
       }},
      {"symbolic link to a directory at the directory path", false,
       [](const ScratchDir& scratch, const std::string& dir) {
         // The target would be acceptable in itself, which leaves the link as the only reason to
         // refuse.
         makeDir(scratch.Sub("elsewhere"), 0700);
         ASSERT_EQ(::symlink(scratch.Sub("elsewhere").c_str(), dir.c_str()), 0);
       },
       "failed to create log directory: {dir} is a symbolic link",
       [](const ScratchDir& scratch, const std::string&) { noFilesIn(scratch.Sub("elsewhere")); }},
      {"dangling symbolic link at the directory path", false,
       [](const ScratchDir& scratch, const std::string& dir) {
         ASSERT_EQ(::symlink(scratch.Sub("missing").c_str(), dir.c_str()), 0);
       },
       "failed to create log directory: {dir} is a symbolic link",
       [](const ScratchDir& scratch, const std::string&) {
         // Creating the directory through the link would have made its target appear.
         EXPECT_NE(::access(scratch.Sub("missing").c_str(), F_OK), 0);
       }},
      {"world-writable directory", false,
       [](const ScratchDir&, const std::string& dir) { makeDir(dir, 0777); },
       "failed to create log directory: {dir} has mode 0777; only its owner may have access",
       [](const ScratchDir&, const std::string& dir) { noFilesIn(dir); }},
      {"group-readable directory", false,
       [](const ScratchDir&, const std::string& dir) { makeDir(dir, 0740); },
       "failed to create log directory: {dir} has mode 0740; only its owner may have access",
       [](const ScratchDir&, const std::string& dir) { noFilesIn(dir); }},
      {"directory of another user", true,
       [](const ScratchDir&, const std::string& dir) {
         // Mode 0700 leaves the owner as the only thing wrong.
         makeDir(dir, 0700);
         ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
       },
       "failed to create log directory: {dir} is owned by uid 65534, not by uid " + ownerText(),
       [](const ScratchDir&, const std::string& dir) { noFilesIn(dir); }},
      {"symbolic link at the file path", false,
       [](const ScratchDir& scratch, const std::string& dir) {
         makeDir(dir, 0700);
         // The target exists and is empty, so any byte found in it later came through the link.
         writeFile(scratch.Sub("target"), "");
         for (const auto& path : namesFromNow(dir)) {
           ASSERT_EQ(::symlink(scratch.Sub("target").c_str(), path.c_str()), 0);
         }
       },
       "failed to open log file: {dir}/mcp-stdio-<N>.log is a symbolic link",
       [](const ScratchDir& scratch, const std::string& dir) {
         EXPECT_EQ(ReadFile(scratch.Sub("target")), "");
         onlyPlanted(scratch, dir);
       }},
      {"named pipe at the file path", false,
       [](const ScratchDir&, const std::string& dir) {
         makeDir(dir, 0700);
         // Nobody reads from the pipe. The expected "no such device or address" is what a
         // non-blocking open for writing reports then; a blocking one would wait for a reader and
         // hang the test.
         for (const auto& path : namesFromNow(dir)) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "failed to open log file: open {dir}/mcp-stdio-<N>.log: no such device or address",
       onlyPlanted},
      {"directory at the file path", false,
       [](const ScratchDir&, const std::string& dir) {
         makeDir(dir, 0700);
         for (const auto& path : namesFromNow(dir)) makeDir(path, 0700);
       },
       "failed to open log file: open {dir}/mcp-stdio-<N>.log: is a directory", onlyPlanted},
      {"file of another user at the file path", true,
       [](const ScratchDir&, const std::string& dir) {
         makeDir(dir, 0700);
         for (const auto& path : namesFromNow(dir)) {
           // This case runs as root, whom file permissions would not stop from writing, so the
           // refusal has to come from the check of the owner.
           writeFile(path, "");
           ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
         }
       },
       "failed to open log file: {dir}/mcp-stdio-<N>.log is owned by uid 65534, not by uid " +
           ownerText(),
       [](const ScratchDir&, const std::string& dir) {
         // The contents are read here because onlyPlanted looks only at files of the current user
         // and would miss text written into these.
         for (const auto& name : ListDir(dir)) EXPECT_EQ(ReadFile(dir + "/" + name), "") << name;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      // GTEST_SKIP would leave the whole test and drop the remaining cases; this passes over just
      // the one.
      std::printf("skipped without root: %s\n", c.name);
      continue;
    }
    // A new scratch directory for each case keeps the planted entries from meeting those of the
    // case before.
    const ScratchDir scratch;
    // The path is chosen by the case's name, so renaming that case means changing this prefix too.
    const std::string dir = std::string(c.name).starts_with("regular file as a parent")
                                ? scratch.Sub("parent/logs")
                                : scratch.Sub("logs");
    c.setup(scratch, dir);
    // A fatal failure in `setup` returns only from its lambda. Without this check the logger would
    // run against a half-prepared directory.
    if (::testing::Test::HasFatalFailure()) return;

    auto logger = NewDebugLogger(DebugLogProgram::Stdio, dir);
    ASSERT_FALSE(logger.has_value());
    const std::string text = withoutSeconds(logger.error().Text());
    std::string expected = c.expected;
    // 5 is the length of "{dir}". Only its first occurrence is replaced, and an expected text
    // without it would make replace throw, so each must contain it exactly once.
    expected.replace(expected.find("{dir}"), 5, dir);
    EXPECT_EQ(text, expected);
    EXPECT_NE(logger.error().Cause(), nullptr) << "the system's cause stays attached";
    c.untouched(scratch, dir);
  }
}

}  // namespace
}  // namespace solvane::mcp
