// What the debug-log tests share: a private scratch directory per test, and reading a log file
// back as its entries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::mcp::testing {

// A fresh 0700 directory, removed with everything in it when the test ends. Symbolic links in it
// are removed, never followed.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "debuglog-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] std::string Sub(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names of the entries in `directory`, sorted.
inline std::vector<std::string> ListDir(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Entry {
  std::string location;  // "debug_logger.cpp:57"
  std::string message;   // everything after the prefix, line feeds included
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How many digits follow `from` in `text`.
inline std::size_t digitsAt(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - from;
}

// The prefix every entry starts with: local date, local time with microseconds, and the writing
// statement's file and line ("2026/12/17 11:29:26.365749 debug_logger.cpp:48: "). Returns the
// prefix's length and sets `location` to "debug_logger.cpp:48", or returns 0 when `line` does not
// start with one. (Hand-written: std::regex trips GCC 12's uninitialised-use warning under ASan.)
inline std::size_t EntryPrefix(std::string_view line, std::string& location) {
  static constexpr std::string_view kStamp = "####/##/## ##:##:##.###### ";
  static constexpr std::string_view kFile = "debug_logger.cpp:";
  if (line.size() < kStamp.size()) return 0;
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    if (kStamp[i] == '#' ? !isDigit(line[i]) : line[i] != kStamp[i]) return 0;
  }
  line.remove_prefix(kStamp.size());
  if (!line.starts_with(kFile)) return 0;
  const std::size_t digits = digitsAt(line, kFile.size());
  const std::size_t end = kFile.size() + digits;
  if (digits == 0 || line.substr(end, 2) != ": ") return 0;
  location = std::string(line.substr(0, end));
  return kStamp.size() + end + 2;
}

// Splits a log file into entries: a line that starts with the prefix opens an entry, any other
// line continues the current one. A first line without the prefix fails the test.
inline std::vector<Entry> ParseEntries(const std::string& text) {
  std::vector<Entry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    std::string location;
    if (const std::size_t length = EntryPrefix(line, location); length > 0) {
      entries.push_back({location, line.substr(length)});
    } else if (entries.empty()) {
      ADD_FAILURE() << "log does not start with an entry prefix: " << line;
      return entries;
    } else {
      entries.back().message += line;
    }
    start = end;
  }
  return entries;
}

inline std::vector<std::string> Messages(const std::vector<Entry>& entries) {
  std::vector<std::string> messages;
  for (const auto& entry : entries) messages.push_back(entry.message);
  return messages;
}

// The one file in `directory`; fails the test when there is not exactly one.
inline std::string OnlyFile(const std::string& directory) {
  const auto names = ListDir(directory);
  if (names.size() != 1) {
    ADD_FAILURE() << "expected one file in " << directory << ", found " << names.size();
    return {};
  }
  return directory + "/" + names.front();
}

}  // namespace solvane::mcp::testing
