// Screenshot files in a shared directory: what another local user may have planted at the name
// is never written through or into, and a file of our own is replaced whole.
#include "daemon/png_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "daemon/options.h"

namespace solvane::daemon {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A directory like /tmp itself: anyone may create files in it, only their owner removes them.
class SharedDirectory {
 public:
  // If the directory cannot be made, the path stays empty; each test checks for that before it
  // builds file names from it.
  SharedDirectory() {
    char pattern[] = "/tmp/solvane-png-test-XXXXXX";
    path = ::mkdtemp(pattern) != nullptr ? pattern : "";
    // mkdtemp gives access to the owner alone, so the mode is widened afterwards; without this the
    // user nobody could not plant anything here. The leading 1 is the sticky bit, which keeps
    // users from removing each other's files.
    if (!path.empty()) ::chmod(path.c_str(), 01777);
  }
  ~SharedDirectory() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  // A copy would remove the same directory a second time, possibly while the first object still
  // uses it.
  SharedDirectory(const SharedDirectory&) = delete;
  SharedDirectory& operator=(const SharedDirectory&) = delete;

  std::string path;
};

// Runs `plant` in a forked child as the user "nobody" when this test runs as root (so that what
// it creates belongs to another user), otherwise as this user. Returns false when it failed.
bool plantAsOtherUser(const std::function<bool()>& plant, bool& asOtherUser) {
  // The user is looked up before the fork, so the caller's flag is set in the parent; what the
  // child changes in its own memory does not come back.
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  asOtherUser = nobody != nullptr;
  const uid_t uid = nobody ? nobody->pw_uid : 0;
  const gid_t gid = nobody ? nobody->pw_gid : 0;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The group is changed first, because a process that has given up root may no longer do so.
    // The child leaves through _exit, so exit handlers and buffers copied from the test process do
    // not run or get flushed twice.
    if (asOtherUser && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
    ::_exit(plant() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  // The exit status is the child's one answer: a child ended by a signal counts as failed, just
  // like one that returns another code than 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted to be comparable with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScreenshotFileTest, PlantedLinkIsRefusedAndItsTargetKept) {
  SharedDirectory shared;
  ASSERT_FALSE(shared.path.empty());
  const std::string victim = shared.path + "/victim";
  const std::string shot = shared.path + "/screenshot-1.png";
  { std::ofstream(victim) << "precious"; }
  bool otherUser = false;
  // This test also runs without root, when the link belongs to the writing user: a link is refused
  // either way.
  ASSERT_TRUE(
      plantAsOtherUser([&] { return ::symlink(victim.c_str(), shot.c_str()) == 0; }, otherUser));

  auto written = WriteFileBytes(shot, "PNG");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "failed to write " + shot + ": it is a symbolic link");
  EXPECT_EQ(readFile(victim), "precious");
  // The full listing also shows that the refused write left no temporary file behind.
  EXPECT_EQ(namesIn(shared.path), (std::vector<std::string>{"screenshot-1.png", "victim"}));
}

TEST(ScreenshotFileTest, FileOfAnotherUserIsNeitherWrittenNorReplaced) {
  SharedDirectory shared;
  ASSERT_FALSE(shared.path.empty());
  const std::string shot = shared.path + "/screenshot-2.png";
  bool otherUser = false;
  ASSERT_TRUE(plantAsOtherUser(
      [&] {
        // The umask may take bits from the mode given to open, so fchmod sets 0666 afterwards.
        // With writing allowed to everyone, the refusal must come from the owner check and not
        // from file permissions.
        int fd = ::open(shot.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return false;
        ::fchmod(fd, 0666);
        ::close(fd);
        return true;
      },
      otherUser));
  // Without root the planted file belongs to the writing user, who may replace it, so the refusal
  // below would not occur.
  if (!otherUser) GTEST_SKIP() << "needs root to plant a file as another user";

  auto written = WriteFileBytes(shot, "PNG");
  ASSERT_FALSE(written.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(shot.c_str(), &info), 0);
  EXPECT_EQ(written.error().Text(), "failed to write " + shot + ": it is owned by uid " +
                                        std::to_string(info.st_uid) + ", not by uid " +
                                        std::to_string(::geteuid()));
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(namesIn(shared.path), (std::vector<std::string>{"screenshot-2.png"}));
}

TEST(ScreenshotFileTest, OwnFileIsReplacedWholeAndOwnerOnly) {
  SharedDirectory shared;
  ASSERT_FALSE(shared.path.empty());
  const std::string shot = shared.path + "/screenshot-3.png";
  // With the umask cleared, the mode 0600 checked below has to come from the writer itself.
  const mode_t previous = ::umask(0);
  // The first content is longer on purpose: writing the second over it in place without truncating
  // would leave the end of the first behind.
  ASSERT_TRUE(WriteFileBytes(shot, "first picture, the longer one").has_value());
  struct stat first {};
  ASSERT_EQ(::stat(shot.c_str(), &first), 0);
  ASSERT_TRUE(WriteFileBytes(shot, "second").has_value());
  ::umask(previous);

  struct stat second {};
  ASSERT_EQ(::stat(shot.c_str(), &second), 0);
  EXPECT_EQ(readFile(shot), "second");
  EXPECT_EQ(first.st_mode & 07777, 0600u);
  EXPECT_EQ(second.st_mode & 07777, 0600u);
  EXPECT_NE(first.st_ino, second.st_ino) << "a new file renamed into place, not rewritten";
  EXPECT_EQ(namesIn(shared.path), (std::vector<std::string>{"screenshot-3.png"}));
}

TEST(ScreenshotFileTest, OtherKindsAtTheNameAreRefused) {
  SharedDirectory shared;
  ASSERT_FALSE(shared.path.empty());
  ASSERT_EQ(::mkdir((shared.path + "/dir.png").c_str(), 0700), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, and there is none here, so
  // the writer has to find out the file's kind without such an open.
  ASSERT_EQ(::mkfifo((shared.path + "/fifo.png").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  // A directory is reported in two ways: by its kind if the path names it as a file, and as a
  // directory if the path ends in a slash. A missing parent gives the system's own error text, and
  // the parent is not created.
  const Case cases[] = {
      {shared.path + "/dir.png", "it is not a regular file"},
      {shared.path + "/fifo.png", "it is not a regular file"},
      {shared.path + "/", "it is a directory"},
      {shared.path + "/missing/x.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = WriteFileBytes(c.path, "PNG");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Text(), "failed to write " + c.path + ": " + c.reason);
  }
  EXPECT_EQ(namesIn(shared.path), (std::vector<std::string>{"dir.png", "fifo.png"}));
}

TEST(ScreenshotFileTest, RelativePathIsWrittenInTheBaseDirectoryAndReported) {
  SharedDirectory shared;
  ASSERT_FALSE(shared.path.empty());
  ASSERT_EQ(::mkdir((shared.path + "/shots").c_str(), 0700), 0);
  // The dot parts are resolved before the path is reported: shots/./../shots/page.png becomes
  // shots/page.png below the base directory.
  auto written =
      WriteScreenshotFile("shots/./../shots/page.png", "PNG", shared.path, {shared.path});
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(*written, shared.path + "/shots/page.png");
  EXPECT_EQ(readFile(*written), "PNG");

  struct Case {
    std::string path;
    std::string base;
    std::string resolved;
  };
  // An absolute path ignores the base. With the base /tmp/shots/, the path ../c.png climbs one
  // level and gives /tmp/c.png. Doubled slashes are reduced to one.
  const Case cases[] = {
      {"a.png", "/tmp", "/tmp/a.png"},
      {"/var/x/b.png", "/tmp", "/var/x/b.png"},
      {"../c.png", "/tmp/shots/", "/tmp/c.png"},
      {"/tmp//d.png", "/srv", "/tmp/d.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ResolveOutputPath(c.path, c.base), c.resolved);
  }
}

TEST(ScreenshotFileTest, OnlyFilesBelowTheOutputFoldersAreWritten) {
  SharedDirectory shared;
  ASSERT_FALSE(shared.path.empty());
  const std::string out = shared.path + "/out";
  const std::string elsewhere = shared.path + "/elsewhere";
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((out + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (out + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(out.c_str(), (shared.path + "/to-out").c_str()), 0);
  { std::ofstream(out + "/kept.png") << "kept"; }
  // Replacing a file by rename needs write permission on its directory, not on the file, so the
  // read-only mode protects this file only if the writer looks at it.
  ASSERT_EQ(::chmod((out + "/kept.png").c_str(), 0444), 0);

  const std::string outside =
      "it is outside the output folders (" + out + "); the daemon's --output-dir option adds one";
  struct Case {
    std::string path;  // as the command gives it, relative to `out`
    std::string reported;
    std::string reason;  // empty: written
  };
  // The check follows links, not just the text of the path: link/g.png reads as if it were below
  // the folder but leads elsewhere and is refused. In sub/../../elsewhere/f.png the first two dots
  // cancel sub and the next two leave the folder. The NUL path is built with its length of 8,
  // since otherwise the string would end at the NUL.
  const Case cases[] = {
      {"a.png", out + "/a.png", ""},
      {"sub/b.png", out + "/sub/b.png", ""},
      // A link that leads into the folder is the folder.
      {shared.path + "/to-out/c.png", shared.path + "/to-out/c.png", ""},
      {elsewhere + "/d.png", elsewhere + "/d.png", outside},
      {"../elsewhere/e.png", elsewhere + "/e.png", outside},
      {"sub/../../elsewhere/f.png", elsewhere + "/f.png", outside},
      {"link/g.png", out + "/link/g.png", outside},
      {"/etc/solvane-probe.png", "/etc/solvane-probe.png", outside},
      {"kept.png", out + "/kept.png", "it is read-only (mode 0444)"},
      {std::string("nul\0.png", 8), out + "/nul\\0.png", "the path contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = WriteScreenshotFile(c.path, "PNG", out, {out});
    if (c.reason.empty()) {
      ASSERT_TRUE(written.has_value()) << written.error().Text();
      EXPECT_EQ(*written, c.reported);
      EXPECT_EQ(readFile(c.reported), "PNG");
      continue;
    }
    ASSERT_FALSE(written.has_value());
    // For a path with a NUL, the error shows the path as it was given, with the NUL written out,
    // and not the resolved one.
    if (c.path.find('\0') != std::string::npos) {
      EXPECT_EQ(written.error().Text(), "failed to write nul\\0.png: " + c.reason);
    } else {
      EXPECT_EQ(written.error().Text(), "failed to write " + c.reported + ": " + c.reason);
    }
  }
  EXPECT_EQ(readFile(out + "/kept.png"), "kept");
  EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>());
  // c.png was written through the to-out link and still arrived in this folder.
  EXPECT_EQ(namesIn(out), (std::vector<std::string>{"a.png", "c.png", "kept.png", "link", "sub"}));
  // A folder that does not exist admits nothing.
  auto nowhere = WriteScreenshotFile("h.png", "PNG", out, {shared.path + "/missing"});
  ASSERT_FALSE(nowhere.has_value());
}

TEST(ScreenshotFileTest, OutputFoldersAreTheScreenshotAndTemporaryFoldersAndThoseAdded) {
  struct Case {
    std::vector<std::string> args;
    std::string tmpdir;
    std::vector<std::string> folders;
  };
  // The order is fixed: screenshot folder, /tmp, temporary folder from the environment, download
  // folder, then the added folders as given. The screenshot folder defaults to /tmp, which is
  // still listed once. A relative temporary folder is dropped silently, whereas a relative folder
  // given as an option is an error, as the loop further down checks.
  const Case cases[] = {
      {{}, "", {"/tmp"}},
      {{"--screenshot-dir", "/srv/shots"}, "/var/tmp", {"/srv/shots", "/tmp", "/var/tmp"}},
      {{}, "relative", {"/tmp"}},
      {{"--output-dir", "/a", "--output-dir=/b", "--download-dir", "/d"},
       "",
       {"/tmp", "/d", "/a", "/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    auto options = ParseOptions(c.args, {"", "", "", c.tmpdir});
    ASSERT_TRUE(options.has_value()) << options.error().Text();
    EXPECT_EQ(OutputFolders(*options), c.folders);
  }
  for (const char* option : {"--output-dir", "--download-dir"}) {
    auto relative = ParseOptions({option, "x"}, {});
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().Text(),
              "invalid " + std::string(option) + " \"x\": expected an absolute path");
  }
}

TEST(ScreenshotFileTest, BaseDirectoryIsAnOptionThatMustBeAbsolute) {
  auto defaults = ParseOptions({}, {});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->screenshotDirectory, "/tmp");
  auto set = ParseOptions({"--screenshot-dir", "/srv/shots"}, {});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->screenshotDirectory, "/srv/shots");
  // A relative value is refused while parsing, so later code can join file names to this directory
  // without depending on the daemon's working directory.
  auto relative = ParseOptions({"--screenshot-dir=shots"}, {});
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().Text(),
            "invalid --screenshot-dir \"shots\": expected an absolute path");
  EXPECT_NE(HelpText().find("--screenshot-dir"), std::string::npos);
}

}  // namespace
}  // namespace solvane::daemon
