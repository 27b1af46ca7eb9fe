// The tool catalogue for standard MCP hosts: every tool with a title, the standard annotations,
// and descriptions that teach a model to use it right the first time.
#pragma once

#include <string>

namespace solvane::mcp {

// The tools/list result, encoded once per process.
[[nodiscard]] const std::string& EncodedStandardCatalogue();

}  // namespace solvane::mcp
