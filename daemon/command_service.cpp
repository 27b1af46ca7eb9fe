#include "daemon/command_service.h"

#include "common/json_writer.h"
#include "common/text.h"
#include "net/fetch_metadata.h"
#include "net/loopback_host.h"

namespace solvane::daemon {

namespace {

HttpResponse plain(unsigned status, std::string message) {
  HttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body = std::move(message) + "\n";
  return response;
}

HttpResponse json(std::string body) {
  HttpResponse response;
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(body);
  return response;
}

}  // namespace

std::string EncodeCommandReply(const CommandReply& reply) {
  std::string out;
  JsonWriter writer(out);
  writer.BeginObject();
  writer.Key("success");
  writer.Bool(reply.success);
  if (reply.success && !reply.data.is_null()) {
    writer.Key("data");
    writer.Value(reply.data);
  }
  if (!reply.success) {
    writer.Key("error");
    writer.String(reply.error);
  }
  if (!reply.dialog.is_null()) {
    writer.Key("dialog");
    writer.Value(reply.dialog);
  }
  writer.EndObject();
  return out;
}

std::optional<HttpResponse> ScreenDaemonRequest(const HttpRequest& request, bool loopbackOnly) {
  if (!request.Header("Origin").empty()) {
    return plain(403, "requests from web pages (with an Origin header) are refused");
  }
  if (MadeByBrowser(request.headers)) {
    return plain(403, "requests made by a browser (with Sec-Fetch headers) are refused");
  }
  if (loopbackOnly && !IsLoopbackAuthority(request.Header("Host"))) {
    return plain(403, "host \"" + request.Header("Host") + "\" is not a loopback name");
  }
  return std::nullopt;
}

HttpService DaemonHttpService(CommandExecutor& executor, bool loopbackOnly) {
  HttpService service;
  service.handler = [&executor, loopbackOnly](const HttpRequest& request) {
    return HandleDaemonRequest(request, executor, loopbackOnly);
  };
  service.screen = [loopbackOnly](const HttpRequest& request) {
    return ScreenDaemonRequest(request, loopbackOnly);
  };
  // The command decoded, and its parameters copied out of it as strings.
  service.bodyCost = [](const std::string& body) { return JsonDecodeMemory(body, 1); };
  return service;
}

HttpResponse HandleDaemonRequest(const HttpRequest& request, CommandExecutor& executor,
                                 bool loopbackOnly) {
  if (auto refused = ScreenDaemonRequest(request, loopbackOnly)) return std::move(*refused);
  std::string path = request.Path();
  if (path == "/status") {
    if (request.method != "GET") {
      HttpResponse response = plain(405, "method not allowed; use GET");
      response.headers.emplace_back("Allow", "GET");
      return response;
    }
    return json(executor.StatusReply());
  }
  if (path != "/command") return plain(404, "not found: " + path);
  if (request.method != "POST") {
    HttpResponse response = plain(405, "method not allowed; use POST");
    response.headers.emplace_back("Allow", "POST");
    return response;
  }
  std::string contentType = request.Header("Content-Type");
  if (!EqualsIgnoringCase(
          TrimBlanks(std::string_view(contentType).substr(0, contentType.find(';'))),
          "application/json")) {
    return plain(415, "Content-Type must be application/json");
  }

  // Read where it is: the server leaves the padding that the decoder needs after every body.
  auto decoded = DecodeJsonBuffer(request.body, JsonInput::WholeText);
  if (!decoded) return plain(400, "invalid JSON: " + decoded.error().Text());
  const Json* action = FindMember(*decoded, "action");
  if (!decoded->is_object() || action == nullptr || !action->is_string()) {
    return plain(400, "a command is a JSON object with an \"action\" string");
  }
  CommandParams params;
  const Json* given = FindMember(*decoded, "params");
  if (given != nullptr && !given->is_null()) {
    if (!given->is_object()) {
      return json(EncodeCommandReply({false, Json(), "\"params\" must be an object"}));
    }
    for (const auto& [key, value] : given->items()) {
      if (!value.is_string()) {
        return json(
            EncodeCommandReply({false, Json(), "parameter \"" + key + "\" must be a string"}));
      }
      params[key] = value.get<std::string>();
    }
  }
  return json(EncodeCommandReply(executor.Execute(action->get<std::string>(), params)));
}

}  // namespace solvane::daemon
