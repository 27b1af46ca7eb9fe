// What the debug log dumps, in the system's own JSON form.
#include "common/json_writer.h"
#include "mcp/debug_logger.h"
#include "mcp/protocol.h"
#include "mcp/tool_result.h"

namespace solvane::mcp {

Result<std::string> EncodeForLog(const Json& value) { return EncodeJson(value); }
Result<std::string> EncodeForLog(const MCPRequest& request) { return EncodeRequest(request); }
Result<std::string> EncodeForLog(const MCPResponse& response) { return EncodeResponse(response); }
Result<std::string> EncodeForLog(const ToolResult& result) { return EncodeToolResult(result); }

}  // namespace solvane::mcp
