// Files that pages download: the browser saves them in one folder of the daemon's (an output
// folder, never the user's ~/Downloads), and a client that asks for the extensions learns which
// files arrived there since it last asked.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/error.h"

namespace solvane::daemon {

inline constexpr const char* kDownloadDirPrefix = "solvane-downloads-";

// Chromium writes a download under this suffix and renames it when it is complete.
inline constexpr std::string_view kPartialDownloadSuffix = ".crdownload";

struct DownloadNews {
  std::vector<std::string> finished;  // absolute paths, in name order
  int inProgress = 0;                 // downloads still being written
};

// Not thread-safe: the daemon makes one command at a time.
class DownloadFolder {
 public:
  // A new folder (mode 0700) named kDownloadDirPrefix + six random characters under `parent`;
  // it is removed at the end when it is still empty.
  [[nodiscard]] static Result<DownloadFolder> CreateUnder(const std::string& parent);
  // `path` (absolute) as it is, made (mode 0700) when it does not exist; kept at the end.
  [[nodiscard]] static Result<DownloadFolder> Use(const std::string& path);
  ~DownloadFolder();
  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&& other) noexcept;
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

  [[nodiscard]] const std::string& Path() const { return path; }

  // The regular files finished since the last call (those there at the start count as told),
  // and how many downloads are still coming. A file is told once.
  [[nodiscard]] DownloadNews Collect();

 private:
  DownloadFolder(std::string folder, bool made);

  std::string path;
  bool removeWhenEmpty = false;
  std::set<std::string> told;
};

}  // namespace solvane::daemon
