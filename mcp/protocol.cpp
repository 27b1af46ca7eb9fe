/*
 * Turns request text into MCPRequest records and MCPResponse records into wire text. The two
 * decoding entry points differ only in the JSON decoding call they make; both hand its outcome to
 * requestFrom, which checks the kind of "jsonrpc", "method" and "params" and stops at the first
 * mismatch. ResponseWire alone lays out a response, and EncodeResponse joins what it built, so the
 * two forms cannot drift apart. The response builders leave JSONRPC empty, so a caller that wants
 * the member sets it before encoding.
 */
#include "mcp/protocol.h"

#include "common/json_writer.h"

namespace solvane::mcp {
namespace {

// The member as a string: empty when absent or null, a failure for any other kind.
Result<std::string> readOptionalString(const Json& object, std::string_view key) {
  const Json* member = FindMember(object, key);
  if (member == nullptr || member->is_null()) return std::string();
  if (!member->is_string()) {
    return Fail("cannot decode " + std::string(JsonKindName(*member)) + " into request member \"" +
                std::string(key) + "\" of type string");
  }
  return member->get<std::string>();
}

Result<MCPRequest> requestFrom(Result<Json> decoded, RequestLayout layout) {
  if (!decoded) return Fail(decoded.error());
  Json& value = *decoded;
  MCPRequest request;
  // A body of null gives the default record, with an empty Method. It has to be let through here,
  // before the object check below would refuse it.
  if (value.is_null()) return request;
  if (!value.is_object()) {
    return Fail("cannot decode " + std::string(JsonKindName(value)) + " into a request object");
  }
  // The layout decides whether a wrong kind matters: {"jsonrpc": 2} fails under WithJsonRpc, while
  // under WithoutJsonRpc the member is not looked at and JSONRPC stays empty.
  if (layout == RequestLayout::WithJsonRpc) {
    auto jsonrpc = readOptionalString(value, "jsonrpc");
    if (!jsonrpc) return Fail(jsonrpc.error());
    request.JSONRPC = std::move(*jsonrpc);
  }
  auto method = readOptionalString(value, "method");
  if (!method) return Fail(method.error());
  request.Method = std::move(*method);
  if (Json* params = FindMember(value, "params"); params && !params->is_null()) {
    if (!params->is_object()) {
      return Fail("cannot decode " + std::string(JsonKindName(*params)) +
                  " into request member \"params\" of type object");
    }
    // Moved out of the decoded tree, which this function owns, so large arguments are not copied.
    request.Params = std::move(*params);
  }
  // Taken whatever its kind, with no check. An explicit null and an absent id end up alike, which
  // is how the framing loop recognises a notification.
  if (Json* id = FindMember(value, "id"); id) request.ID = std::move(*id);
  return request;
}

}  // namespace

Result<MCPRequest> DecodeRequest(std::string_view body, JsonInput input, RequestLayout layout) {
  return requestFrom(DecodeJson(body, input), layout);
}

Result<MCPRequest> DecodeRequestBuffer(const std::string& body, JsonInput input,
                                       RequestLayout layout) {
  return requestFrom(DecodeJsonBuffer(body, input), layout);
}

std::string EncodeRequest(const MCPRequest& request) {
  std::string out;
  JsonWriter writer(out);
  writer.BeginObject();
  if (!request.JSONRPC.empty()) {
    writer.Key("jsonrpc");
    writer.String(request.JSONRPC);
  }
  writer.Key("method");
  writer.String(request.Method);
  // "params" and "id" are written even when null, as in {"method":"x","params":null,"id":null};
  // requestFrom reads such nulls as absent members.
  writer.Key("params");
  writer.Value(request.Params);
  writer.Key("id");
  writer.Value(request.ID);
  writer.EndObject();
  return out;
}

StreamedJson ResponseWire(const MCPResponse& response) {
  StreamedJson wire;
  JsonWriter writer(wire.Text());
  writer.BeginObject();
  if (!response.JSONRPC.empty()) {
    writer.Key("jsonrpc");
    writer.String(response.JSONRPC);
  }
  // The result's text bypasses the writer: an empty raw value takes its place after the key,
  // AppendJson adds the result to the wire, and the writer then goes on in wire.Text() as it
  // stands after the append. Without that last step the closing members might not land behind the
  // result.
  if (response.Result) {
    writer.Key("result");
    writer.Raw({});
    wire.AppendJson(*response.Result);
    writer.ContinueIn(wire.Text());
  }
  if (response.Error) {
    writer.Key("error");
    writer.BeginObject();
    writer.Key("code");
    writer.Integer(static_cast<std::int64_t>(response.Error->Code));
    writer.Key("message");
    writer.String(response.Error->Message);
    writer.EndObject();
  }
  writer.Key("id");
  writer.Value(response.ID);
  writer.EndObject();
  return wire;
}

std::string EncodeResponse(const MCPResponse& response) { return ResponseWire(response).Joined(); }

MCPResponse ErrorResponse(const Json& id, ErrorCode code, std::string message) {
  MCPResponse response;
  response.Error = MCPError{code, std::move(message)};
  response.ID = id;
  return response;
}

// The text must already be JSON, since it becomes the member's value as it is and not a quoted
// string.
MCPResponse ResultResponse(const Json& id, std::string compactResult) {
  return ResultResponse(id, StreamedJson(std::move(compactResult)));
}

MCPResponse ResultResponse(const Json& id, StreamedJson result) {
  MCPResponse response;
  response.Result = std::move(result);
  response.ID = id;
  return response;
}

}  // namespace solvane::mcp
