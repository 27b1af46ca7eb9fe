#include "daemon/download_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/text.h"

namespace solvane::daemon {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Listing {
  std::vector<std::string> files;  // regular files, not links
  int partial = 0;
};

Listing list(const std::string& folder) {
  Listing out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (endsWith(name, kPartialDownloadSuffix)) {
      ++out.partial;
    } else {
      out.files.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(out.files.begin(), out.files.end());
  return out;
}

}  // namespace

DownloadFolder::DownloadFolder(std::string folder, bool made)
    : path(std::move(folder)), removeWhenEmpty(made) {
  for (auto& name : list(path).files) told.insert(std::move(name));
}

Result<DownloadFolder> DownloadFolder::CreateUnder(const std::string& parent) {
  std::string pattern = parent + (parent.ends_with('/') ? "" : "/") + kDownloadDirPrefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail("failed to create a download folder like " + pattern + ": " + ErrnoText(errno));
  }
  return DownloadFolder(std::move(pattern), true);
}

Result<DownloadFolder> DownloadFolder::Use(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("failed to create the download folder " + path + ": " + ErrnoText(errno));
  }
  return DownloadFolder(path, false);
}

DownloadFolder::~DownloadFolder() {
  // Only an empty folder goes: what was downloaded is the user's.
  if (removeWhenEmpty && !path.empty()) ::rmdir(path.c_str());
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : path(std::exchange(other.path, {})),
      removeWhenEmpty(std::exchange(other.removeWhenEmpty, false)),
      told(std::move(other.told)) {}

DownloadFolder& DownloadFolder::operator=(DownloadFolder&& other) noexcept {
  if (this != &other) {
    if (removeWhenEmpty && !path.empty()) ::rmdir(path.c_str());
    path = std::exchange(other.path, {});
    removeWhenEmpty = std::exchange(other.removeWhenEmpty, false);
    told = std::move(other.told);
  }
  return *this;
}

DownloadNews DownloadFolder::Collect() {
  DownloadNews news;
  Listing now = list(path);
  news.inProgress = now.partial;
  for (auto& name : now.files) {
    if (told.insert(name).second) news.finished.push_back(path + "/" + name);
  }
  return news;
}

}  // namespace solvane::daemon
