// The debug log's entries: their prefix, banners, message bodies and JSON dumps, the absent
// logger, and entries from many threads and after Close.
#include "mcp/debug_logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <thread>

// LogJSON of a Json weighs every EncodeForLog overload, which needs the records complete.
#include "mcp/protocol.h"
#include "mcp/tool_result.h"
#include "tests/debuglog/log_test_support.h"

namespace solvane::mcp {
namespace {

using testing::Entry;
using testing::Messages;
using testing::OnlyFile;
using testing::ParseEntries;
using testing::ReadFile;
using testing::ScratchDir;

// A value whose encoding the test controls and counts; found by LogJSON through its namespace.
struct Probe {
  // What EncodeForLog hands back: a ready JSON text, or an error when a test wants the encoding to
  // fail.
  Result<std::string> encoded;
  // Points at a counter in the test, which must outlive each LogJSON call given this probe.
  int* encodings;
};

// Counts through the pointer because the probe arrives as const and may be a temporary, so a count
// kept inside it would be lost to the test.
Result<std::string> EncodeForLog(const Probe& probe) {
  ++*probe.encodings;
  return probe.encoded;
}

// The line feed belongs to the expected text, since parsed messages are compared with their final
// newline included.
const char* const kStdioStarted = "=== MCP STDIO Server Debug Log Started ===\n";
const char* const kStdioEnded = "=== MCP STDIO Server Debug Log Ended ===\n";

// Opens a logger for a test. The error text is read only when the expectation fails, because gtest
// evaluates the streamed part on failure alone. A failed open then yields a default-constructed
// logger, so the calling test can continue without dereferencing an empty result.
DebugLogger openIn(const std::string& directory, DebugLogProgram program = DebugLogProgram::Stdio) {
  auto logger = NewDebugLogger(program, directory);
  EXPECT_TRUE(logger.has_value()) << logger.error().Text();
  return logger ? *logger : DebugLogger();
}

TEST(DebugLogger, AbsentLoggerDoesNothing) {
  const DebugLogger absent;
  int encodings = 0;
  EXPECT_FALSE(absent.Present());
  absent.Log("Reading request body of length: %d", 12);
  // The probe would encode successfully, so a count of zero at the end shows that LogJSON stopped
  // before encoding rather than failing in it.
  absent.LogJSON("Tool arguments", Probe{std::string("{}"), &encodings});
  absent.LogJSON("Incoming Request", Json(nullptr));
  absent.Close();
  absent.Close();
  EXPECT_EQ(encodings, 0) << "an absent logger must not encode what it would dump";
}

TEST(DebugLogger, FileCarriesBannersOfItsProgramWithFullPrefix) {
  const struct {
    DebugLogProgram program;
    const char* namePrefix;
    const char* started;
    const char* ended;
  } cases[] = {
      {DebugLogProgram::Stdio, "mcp-stdio-", kStdioStarted, kStdioEnded},
      {DebugLogProgram::Http, "mcp-http-", "=== MCP HTTP Server Debug Log Started ===\n",
       "=== MCP HTTP Server Debug Log Ended ===\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.namePrefix);
    // Each case gets a new directory, so OnlyFile finds the log of this case and no other.
    const ScratchDir scratch;
    // Missing parents are created too, every level owner-only.
    const std::string directory = scratch.Sub("a/b/logs");
    // The file name carries the opening time in whole seconds. Clock readings on both sides of the
    // open bound it without the test having to know the exact value.
    const std::time_t before = std::time(nullptr);
    const DebugLogger logger = openIn(directory, c.program);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(logger.Present());
    logger.Close();

    const std::string path = OnlyFile(directory);
    const std::string fileName = path.substr(directory.size() + 1);
    const std::string_view prefix = c.namePrefix;
    const std::size_t digits = testing::digitsAt(fileName, prefix.size());
    // The order of the conditions matters: substr runs only once the prefix is known to match. For
    // "mcp-stdio-1700000000.log" the prefix takes 10 characters and the digits 10, leaving ".log".
    // Requiring at least one digit also keeps std::stoll below from throwing on an empty string.
    ASSERT_TRUE(fileName.starts_with(prefix) && digits > 0 &&
                fileName.substr(prefix.size() + digits) == ".log")
        << fileName;
    const long long seconds = std::stoll(fileName.substr(prefix.size(), digits));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    for (const std::string& dir : {scratch.Sub("a"), scratch.Sub("a/b"), directory}) {
      struct stat info {};
      ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
      // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one
      // of those fails the comparison as well.
      EXPECT_EQ(info.st_mode & 07777, 0700u) << dir;
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The parser checks the prefix: date, time with six digits of microseconds, location.
    const auto entries = ParseEntries(ReadFile(path));
    EXPECT_THAT(Messages(entries), ::testing::ElementsAre(c.started, c.ended));
  }
}

TEST(DebugLogger, WritesMessagesAndDumpsExactly) {
  int encodings = 0;
  // Each case writes one entry to its own log. The expected text is the whole message after the
  // prefix, including the newline that ends it.
  const struct {
    const char* name;
    std::function<void(const DebugLogger&)> write;
    const char* expected;
  } cases[] = {
      {"formatted message",
       [](const DebugLogger& log) { log.Log("Reading request body of length: %d", 42); },
       "Reading request body of length: 42\n"},
      {"multi-line message",
       [](const DebugLogger& log) { log.Log("Raw request body: %s", "{\n\"a\": 1}"); },
       "Raw request body: {\n\"a\": 1}\n"},
      {"line feed not doubled", [](const DebugLogger& log) { log.Log("ends here\n"); },
       "ends here\n"},
      {"empty message", [](const DebugLogger& log) { log.Log(""); }, "\n"},
      {"null dump",
       [](const DebugLogger& log) { log.LogJSON("Initialize request params", Json(nullptr)); },
       "Initialize request params:\nnull\n"},
      {"indented object",
       [](const DebugLogger& log) {
         log.LogJSON("Tool arguments",
                     *DecodeJson(R"({"url":"a<b","tabs":[1,2.5],"empty":{},"none":[]})",
                                 JsonInput::WholeText));
       },
       "Tool arguments:\n{\n  \"empty\": {},\n  \"none\": [],\n  \"tabs\": [\n    1,\n    2.5\n"
       "  ],\n  \"url\": \"a\\u003cb\"\n}\n"},
      {"marshal error",
       [&encodings](const DebugLogger& log) {
         // When encoding fails the label is still written, with the error on the same line in
         // place of the dump, so the entry is not lost.
         log.LogJSON("Tool execution result",
                     Probe{tl::unexpected<Error>(Error("unsupported value: NaN")), &encodings});
       },
       "Tool execution result: JSON marshal error: unsupported value: NaN\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir scratch;
    const DebugLogger logger = openIn(scratch.path);
    c.write(logger);
    logger.Close();
    EXPECT_THAT(Messages(ParseEntries(ReadFile(OnlyFile(scratch.path)))),
                ::testing::ElementsAre(kStdioStarted, c.expected, kStdioEnded));
  }
  // One case alone uses a probe, so a count of one means LogJSON encoded its value a single time,
  // even though that encoding failed.
  EXPECT_EQ(encodings, 1);
}

// What a small input must not make large, and what must not be written at all: deep nesting is
// indented 32 levels at most, an entry over 1 MiB is cut with a note, and secrets are replaced.
TEST(DebugLogger, EntriesAreBoundedAndCarryNoSecret) {
  const ScratchDir scratch;
  const DebugLogger logger = openIn(scratch.path);
  Json deep = Json::array();
  // Starting from an empty array, 40 wrappings give 41 nested arrays, numbered 0 for the outermost
  // to 40 for the empty innermost one.
  for (int level = 0; level < 40; ++level) deep = Json::array({std::move(deep)});
  logger.LogJSON("deep", deep);
  const std::string big((std::size_t{1} << 20) + 100, 'x');
  logger.Log("big: %s", big);
  logger.LogJSON("Tool arguments", *DecodeJson(R"({"action":"fill","value":"pw","api_token":7})",
                                               JsonInput::WholeText));
  logger.Close();

  const auto messages = Messages(ParseEntries(ReadFile(OnlyFile(scratch.path))));
  // The two banners and the three entries written above.
  ASSERT_EQ(messages.size(), 5u);
  std::string expectedDeep = "deep:\n";
  // Indentation grows by two spaces per level and stops at 64: level 31 gets 62 spaces, while
  // levels 32 to 40 all get 64. The innermost array is empty, so it opens and closes on one line
  // and the closing loop starts at 39.
  for (int level = 0; level <= 40; ++level) {
    expectedDeep += std::string(static_cast<std::size_t>(std::min(level, 32)) * 2, ' ') +
                    (level == 40 ? "[]" : "[") + "\n";
  }
  for (int level = 39; level >= 0; --level) {
    expectedDeep += std::string(static_cast<std::size_t>(std::min(level, 32)) * 2, ' ') + "]\n";
  }
  EXPECT_EQ(messages[1], expectedDeep);
  // The label "big: " counts towards the limit. The message has 5 + 1048576 + 100 = 1048681 bytes
  // and 1048576 are kept, which leaves room for 1048571 letters and cuts 105 bytes. The note comes
  // on top of the limit, on its own line.
  EXPECT_EQ(messages[2], "big: " + std::string((std::size_t{1} << 20) - 5, 'x') +
                             "\n[entry cut: 105 bytes left out]\n");
  // The size in each replacement is that of the hidden value: the number 7 counts as one byte, and
  // "pw" as two, without its quotes. The harmless "action" stays readable.
  EXPECT_EQ(
      messages[3],
      "Tool arguments:\n{\n  \"action\": \"fill\",\n  \"api_token\": \"[redacted, 1 bytes]\",\n"
      "  \"value\": \"[redacted, 2 bytes]\"\n}\n");
}

// The location names the logger's own statement, so it tells the five kinds of entry apart and is
// the same for every entry of one kind, whoever calls.
TEST(DebugLogger, LocationIsTheWritingStatementOfTheLogger) {
  const ScratchDir scratch;
  int encodings = 0;
  const DebugLogger logger = openIn(scratch.path);
  logger.Log("first");
  logger.Log("second");
  logger.LogJSON("dump", Json(nullptr));
  logger.LogJSON("failed", Probe{tl::unexpected<Error>(Error("nope")), &encodings});
  logger.Close();
  const auto entries = ParseEntries(ReadFile(OnlyFile(scratch.path)));
  // In order: the start banner, two plain messages, a dump, a failed dump and the end banner.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[1].location, entries[2].location);
  // Entry 2 is left out because it must share its location with entry 1. A set drops duplicates,
  // so a size of five means that no two of these kinds have the same location.
  const std::set<std::string> kinds = {entries[0].location, entries[1].location,
                                       entries[3].location, entries[4].location,
                                       entries[5].location};
  EXPECT_EQ(kinds.size(), 5u);
}

TEST(DebugLogger, EntriesAfterCloseAreDropped) {
  const ScratchDir scratch;
  int encodings = 0;
  const DebugLogger logger = openIn(scratch.path);
  // Copies share the one file.
  const DebugLogger copy = logger;  // NOLINT(performance-unnecessary-copy-initialization)
  logger.Log("before");
  logger.Close();
  copy.Log("after");
  copy.LogJSON("after", Probe{std::string("{}"), &encodings});
  // Closing through the copy and then again through the original must not add a second end banner.
  copy.Close();
  logger.Close();
  EXPECT_THAT(Messages(ParseEntries(ReadFile(OnlyFile(scratch.path)))),
              ::testing::ElementsAre(kStdioStarted, "before\n", kStdioEnded));
}

// A message of several lines and some kilobytes, different for each thread and entry.
std::string threadMessage(int thread, int entry) {
  return Format("thread %d entry %d\n", thread, entry) +
         std::string(static_cast<std::size_t>(500 * (thread + 1)),
                     static_cast<char>('a' + thread)) +
         "\n";
}

TEST(DebugLogger, EntriesOfConcurrentThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  const ScratchDir scratch;
  const DebugLogger logger = openIn(scratch.path);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable is captured by value because it changes while the thread runs. The logger
    // can be captured by reference since the threads are joined before it goes out of scope.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kEntries; ++i) logger.Log("%s", threadMessage(t, i));
    });
  }
  // Joining comes before Close, as entries written after it are dropped and the exact count below
  // would fail.
  for (auto& thread : threads) thread.join();
  logger.Close();

  const auto entries = ParseEntries(ReadFile(OnlyFile(scratch.path)));
  // 8 threads with 200 entries each, plus the two banners, make 1602.
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kEntries + 2));
  EXPECT_EQ(entries.front().message, kStdioStarted);
  EXPECT_EQ(entries.back().message, kStdioEnded);
  std::map<int, int> nextOf;  // each thread's entries arrive whole and in its own order
  for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
    int thread = -1;
    int entry = -1;
    ASSERT_EQ(std::sscanf(entries[i].message.c_str(), "thread %d entry %d", &thread, &entry), 2)
        << entries[i].message.substr(0, 80);
    ASSERT_EQ(entries[i].message, threadMessage(thread, entry));
    // A thread not seen before starts at 0 in the map, so its entries must run 0, 1, 2 and so on.
    // A gap, a repeat or a swap shows up as a mismatch.
    EXPECT_EQ(entry, nextOf[thread]++);
  }
}

// The descriptor number this process holds open on `path`, or -1.
int descriptorOf(const std::string& path) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == path) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

// A signal makes the start-up thread close the log while the reader thread may still write.
// Writes that lose the race must vanish, not land in whatever file reuses the descriptor.
TEST(DebugLogger, CloseWhileOtherThreadsWrite) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 2000;
  const ScratchDir scratch;
  // The log has its own subdirectory, so the second file created later does not lie beside it.
  const std::string logDir = scratch.Sub("logs");
  const DebugLogger logger = openIn(logDir);
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, &written, t] {
      for (int i = 0; i < kEntries; ++i) {
        logger.Log("%s", threadMessage(t, i));
        ++written;
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for 100 finished Log calls, so that Close lands among running writers instead of before
  // them. The deadline keeps a stuck logger from hanging the test.
  while (written.load() < 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GE(written.load(), 100) << "writers made no progress";
  // The path and the descriptor have to be looked up while the log is open, because its entry in
  // /proc/self/fd disappears once it is closed.
  const std::string logPath = OnlyFile(logDir);
  const int logFd = descriptorOf(logPath);
  logger.Close();
  // Another file takes the very descriptor number that Close released.
  const std::string other = scratch.Sub("other");
  const int otherFd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(otherFd, 0);
  // open may already have returned the released number. dup2 then changes nothing and returns that
  // same number, so both ways count as reuse.
  const bool reused = logFd >= 0 && ::dup2(otherFd, logFd) == logFd;
  // The other file keeps the log's old number until every writer has finished; closing it sooner
  // would let a late write fail unnoticed instead of reaching that file.
  for (auto& thread : threads) thread.join();
  if (reused) ::close(logFd);
  ::close(otherFd);
  // Without the reuse, the empty file checked below would prove nothing.
  EXPECT_TRUE(reused) << "the log's descriptor was not found";

  EXPECT_EQ(ReadFile(other).substr(0, 200), "") << "a write after Close reached another file";
  const auto entries = ParseEntries(ReadFile(logPath));
  // How many entries got in before Close varies from run to run, so only the banners are certain.
  // The end banner must still come last, and every entry between the two must be complete.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.front().message, kStdioStarted);
  EXPECT_EQ(entries.back().message, kStdioEnded);
  for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
    int thread = -1;
    int entry = -1;
    ASSERT_EQ(std::sscanf(entries[i].message.c_str(), "thread %d entry %d", &thread, &entry), 2);
    ASSERT_EQ(entries[i].message, threadMessage(thread, entry));
  }
}

}  // namespace
}  // namespace solvane::mcp
