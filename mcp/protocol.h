// JSON-RPC records of the MCP protocol and their wire form. The stdio programs and mcp-http
// share these records; mcp-http never fills JSONRPC, which is then left out of everything it
// writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/streamed_json.h"

namespace solvane::mcp {

// JSON-RPC error codes the system sends. Values are those of the JSON-RPC 2.0 standard.
enum class ErrorCode : std::int64_t {
  ParseError = -32700,  // standard dialect only: a newline-delimited message that does not decode
  MethodNotFound = -32601,
  InvalidParams = -32602,
  InternalError = -32603,
};

struct MCPError {
  ErrorCode Code = ErrorCode::InternalError;
  std::string Message;
};

struct MCPRequest {
  std::string JSONRPC;  // left out when encoded if empty
  std::string Method;
  Json Params;  // null when absent, otherwise an object
  Json ID;      // null when absent
};

// A response carries either Result or Error. Result is held as compact JSON text in the system's
// wire form, so that records (with their declared member order) and maps (sorted) can both be
// results; its large strings are encoded only as the response is written.
struct MCPResponse {
  std::string JSONRPC;  // written only when not empty
  std::optional<StreamedJson> Result;
  std::optional<MCPError> Error;
  Json ID;  // always written; null when absent
};

// Which form of MCP a message is in, decided by the transport for each message. Solvane is the
// system's own form (framed stdio, bare tool results, tool failures as JSON-RPC errors);
// Standard is the form of current MCP hosts (newline-delimited stdio, "content" lists with
// "isError", "ping", no replies to notifications).
enum class Dialect { Solvane, Standard };

// Which members a request body may carry. The stdio programs read "jsonrpc" and require it to
// be a string; mcp-http has no such member and ignores it like any other extra key.
enum class RequestLayout { WithJsonRpc, WithoutJsonRpc };

// Decodes a request body: an object (or null, read as an empty object); keys matched exactly,
// else without regard to letter case; "jsonrpc" and "method" strings, "params" an object, each
// when present and not null. `input` says whether text may follow the value.
[[nodiscard]] Result<MCPRequest> DecodeRequest(std::string_view body, JsonInput input,
                                               RequestLayout layout);
// The same for a whole buffer, read where it is when it has DecodeJsonBuffer's padding.
[[nodiscard]] Result<MCPRequest> DecodeRequestBuffer(const std::string& body, JsonInput input,
                                                     RequestLayout layout);

[[nodiscard]] std::string EncodeRequest(const MCPRequest& request);
[[nodiscard]] std::string EncodeResponse(const MCPResponse& response);

// The wire form of a response, its result held by reference (not copied, not yet encoded): joined
// it is EncodeResponse(response). A transport writes it piece by piece or through a small buffer,
// so a large result never exists whole in memory a second time. `response` must outlive it and
// stay where it is.
[[nodiscard]] StreamedJson ResponseWire(const MCPResponse& response);

[[nodiscard]] MCPResponse ErrorResponse(const Json& id, ErrorCode code, std::string message);
[[nodiscard]] MCPResponse ResultResponse(const Json& id, std::string compactResult);
[[nodiscard]] MCPResponse ResultResponse(const Json& id, StreamedJson result);

}  // namespace solvane::mcp
