// Default screenshot paths are named after the clock in whole seconds, so two screenshots in
// one second would share a name and the second would overwrite the first. This record of the
// names given out in this run hands a used name out again only with a suffix.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace solvane::mcp {

// Not thread-safe: the server uses it only under the browsing state's lock.
class DefaultFileNames {
 public:
  // "<prefix><seconds>.png", or "<prefix><seconds>-<n>.png" with the smallest n from 2 up that
  // has not been given out in this run.
  [[nodiscard]] std::string Next(std::string_view prefix, std::int64_t seconds);

 private:
  std::set<std::string, std::less<>> given;
};

}  // namespace solvane::mcp
