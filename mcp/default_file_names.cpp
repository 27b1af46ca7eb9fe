// The per-run record of default screenshot names.
#include "mcp/default_file_names.h"

namespace solvane::mcp {

std::string DefaultFileNames::Next(std::string_view prefix, std::int64_t seconds) {
  const std::string stem = std::string(prefix) + std::to_string(seconds);
  std::string name = stem + ".png";
  for (int n = 2; given.count(name) != 0; ++n) name = stem + "-" + std::to_string(n) + ".png";
  given.insert(name);
  return name;
}

}  // namespace solvane::mcp
