#include "daemon/webdriver_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "common/json_writer.h"

namespace solvane::daemon {

namespace {

std::string firstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// curl_global_init is not thread-safe; a function-local static runs it exactly once.
bool curlReady() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

size_t readBody(char* buffer, size_t size, size_t count, void* source) {
  auto& unsent = *static_cast<std::string_view*>(source);
  const size_t n = std::min(size * count, unsent.size());
  unsent.copy(buffer, n);
  unsent.remove_prefix(n);
  return n;
}

// libcurl calls this often while data moves and about once a second while it waits.
int checkAborted(void* aborted, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(aborted);
  return flag != nullptr && flag->load() ? 1 : 0;
}

WireError wireError(std::string_view code, std::string message) {
  return WireError{std::string(code), std::move(message)};
}

}  // namespace

bool MeansSessionGone(const WireError& error) {
  if (error.code == kTransportError || error.code == "invalid session id") return true;
  // chromedriver reports a dead browser as "unknown error" with one of these texts.
  constexpr std::string_view kGone[] = {"chrome not reachable", "disconnected:", "session deleted",
                                        "not connected to DevTools", "cannot connect to chrome"};
  return std::any_of(std::begin(kGone), std::end(kGone), [&error](std::string_view marker) {
    return error.message.find(marker) != std::string::npos;
  });
}

WireResult<Json> DecodeWireReply(long status, std::string_view body) {
  auto decoded = DecodeJson(body, JsonInput::WholeText);
  Json* value = decoded ? FindMember(*decoded, "value") : nullptr;
  if (status == 200) {
    if (!decoded) {
      return tl::unexpected(WireError{std::string(kProtocolError),
                                      "undecodable WebDriver reply: " + decoded.error().Text()});
    }
    if (value == nullptr) {
      return tl::unexpected(
          WireError{std::string(kProtocolError), "WebDriver reply without \"value\""});
    }
    // Moved out: a page source or a screenshot is most of the reply.
    return std::move(*value);
  }
  const Json* code = value ? FindMember(*value, "error") : nullptr;
  const Json* message = value ? FindMember(*value, "message") : nullptr;
  if (code == nullptr || !code->is_string()) {
    return tl::unexpected(WireError{
        std::string(kProtocolError),
        "WebDriver status " + std::to_string(status) + ": " + firstLine(body.substr(0, 200))});
  }
  std::string text = message && message->is_string() ? firstLine(message->get<std::string>())
                                                     : code->get<std::string>();
  return tl::unexpected(WireError{code->get<std::string>(), text});
}

struct DeadlineConnection::Handle {
  CURL* easy = nullptr;
  const std::atomic<bool>* aborted = nullptr;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};

  explicit Handle(const std::atomic<bool>* abortFlag) : aborted(abortFlag) {
    if (curlReady()) easy = curl_easy_init();
  }
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

DeadlineConnection::DeadlineConnection(const std::atomic<bool>* aborted)
    : handle(std::make_unique<Handle>(aborted)) {}
DeadlineConnection::~DeadlineConnection() = default;
DeadlineConnection::DeadlineConnection(DeadlineConnection&&) noexcept = default;
DeadlineConnection& DeadlineConnection::operator=(DeadlineConnection&&) noexcept = default;

WireResult<HttpReply> DeadlineConnection::Perform(const HttpCall& call, Deadline deadline) {
  const std::string url(call.url);
  if (!handle || handle->easy == nullptr) {
    return tl::unexpected(wireError(kTransportError, url + ": cannot initialise libcurl"));
  }
  if (handle->aborted != nullptr && handle->aborted->load()) {
    return tl::unexpected(wireError(kAbortedError, "the daemon is shutting down"));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return tl::unexpected(wireError(kDeadlineError, "no time was left for " + url));
  }
  CURL* easy = handle->easy;
  // Reset forgets the options of the previous request but keeps its live connection.
  curl_easy_reset(easy);
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  if (!call.contentType.empty()) {
    headers =
        curl_slist_append(headers, ("Content-Type: " + std::string(call.contentType)).c_str());
  }
  const std::string method(call.method);
  HttpReply reply;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // WebDriver endpoints and the browser's DevTools are on this machine or a grid reached
  // directly; a proxy in the environment is for the pages' traffic.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, checkAborted);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, handle->aborted);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle->errorBuffer.data());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
  std::string_view unsent = call.body;
  if (method == "POST" || !call.body.empty()) {
    // Fed through a read function that cannot rewind: libcurl would otherwise send a command
    // again on a new connection when a reused one closed without a reply, and the browser may
    // have carried it out already.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &unsent);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  if (method != "GET" && method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  handle->errorBuffer[0] = '\0';
  const CURLcode code = curl_easy_perform(easy);
  curl_slist_free_all(headers);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return tl::unexpected(wireError(
        kDeadlineError, "no reply within " + std::to_string((left.count() + 999) / 1000) + " s"));
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    return tl::unexpected(wireError(kAbortedError, "the daemon is shutting down"));
  }
  if (code != CURLE_OK) {
    std::string detail = handle->errorBuffer.data();
    return tl::unexpected(
        wireError(kTransportError, method + " " + url + ": " + curl_easy_strerror(code) +
                                       (detail.empty() ? std::string() : " (" + detail + ")")));
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

WireResult<Json> WebDriverClient::Call(std::string_view method, const std::string& path,
                                       const Json* body, Deadline deadline) {
  std::string text;
  if (body != nullptr) {
    text = EncodeJson(*body);
  } else if (method == "POST") {
    text = "{}";
  }
  std::string url = baseUrl + path;
  auto reply = connection.Perform(
      HttpCall{method, url, text, text.empty() ? "" : "application/json; charset=utf-8"}, deadline);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  return DecodeWireReply(reply->status, reply->body);
}

}  // namespace solvane::daemon
