// The download folder: what it tells of the files that pages download, and when it goes away.
#include "daemon/download_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace solvane::daemon {
namespace {

namespace fs = std::filesystem;

class DownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that go on at the same time out of each other's folders.
    parent = ::testing::TempDir() + "solvane-download-test-" + std::to_string(::getpid());
    fs::create_directories(parent);
  }
  void TearDown() override { fs::remove_all(parent); }

  std::string parent;
};

TEST_F(DownloadFolderTest, TellsEachFinishedFileOnceAndCountsThoseStillComing) {
  auto folder = DownloadFolder::CreateUnder(parent);
  ASSERT_TRUE(folder) << folder.error().Text();
  const std::string path = folder->Path();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(parent));
  EXPECT_EQ(fs::path(path).filename().string().rfind(kDownloadDirPrefix, 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may list, read or change the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  EXPECT_TRUE(folder->Collect().finished.empty());
  { std::ofstream(path + "/b.pdf") << "b"; }
  { std::ofstream(path + "/a.txt") << "a"; }
  { std::ofstream(path + "/c.zip.crdownload") << "c"; }
  fs::create_directory(path + "/dir");
  // Neither the directory nor the link counts as a download, although the link points to a regular
  // file.
  fs::create_symlink(path + "/a.txt", path + "/link");
  DownloadNews news = folder->Collect();
  // The paths come sorted: b.pdf was written first but is told second.
  EXPECT_EQ(news.finished, (std::vector<std::string>{path + "/a.txt", path + "/b.pdf"}));
  EXPECT_EQ(news.inProgress, 1);
  // The partial file is renamed when it is complete.
  fs::rename(path + "/c.zip.crdownload", path + "/c.zip");
  news = folder->Collect();
  // a.txt and b.pdf were told by the call before, so only the renamed file is news.
  EXPECT_EQ(news.finished, (std::vector<std::string>{path + "/c.zip"}));
  EXPECT_EQ(news.inProgress, 0);
  EXPECT_TRUE(folder->Collect().finished.empty());
}

TEST_F(DownloadFolderTest, AMadeFolderGoesOnlyWhenEmptyAndAGivenOneStays) {
  // The paths are kept outside the block because the folders' destructors run at its end, and the
  // checks come after that.
  std::string emptyPath;
  std::string fullPath;
  {
    auto empty = DownloadFolder::CreateUnder(parent);
    auto full = DownloadFolder::CreateUnder(parent);
    ASSERT_TRUE(empty && full);
    emptyPath = empty->Path();
    fullPath = full->Path();
    { std::ofstream(fullPath + "/kept.txt") << "kept"; }
  }
  EXPECT_FALSE(fs::exists(emptyPath));
  EXPECT_TRUE(fs::exists(fullPath + "/kept.txt"));

  const std::string given = parent + "/given";
  {
    // The folder does not exist yet, so Use creates it, but only this last step of the path:
    // below, a path whose parents are absent fails.
    auto folder = DownloadFolder::Use(given);
    ASSERT_TRUE(folder) << folder.error().Text();
    EXPECT_EQ(folder->Path(), given);
    // Files there before count as told.
    { std::ofstream(given + "/old.txt") << "old"; }
  }
  auto again = DownloadFolder::Use(given);
  ASSERT_TRUE(again);
  // old.txt was never collected through the first object, yet it is not news, because it was there
  // when Use took the folder again.
  EXPECT_TRUE(again->Collect().finished.empty());
  EXPECT_TRUE(fs::is_directory(given));
  auto missing = DownloadFolder::Use(parent + "/no/such/parent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "failed to create the download folder " + parent +
                                        "/no/such/parent: No such file or directory");
}

}  // namespace
}  // namespace solvane::daemon
