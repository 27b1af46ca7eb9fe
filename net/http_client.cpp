// libcurl behind HttpConnection: one easy handle per connection so that its TCP connection stays
// open between requests, and transport errors worded as "Post \"url\": cause (detail)".
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/env.h"
#include "common/json.h"

namespace solvane {
namespace {

// curl_global_init is not thread-safe; a function-local static runs it exactly once.
bool curlReady() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

// "POST" -> "Post": the request named the way the error messages of the system name it.
std::string methodName(std::string_view method) {
  std::string name;
  for (char c : method) {
    const bool first = name.empty();
    name += static_cast<char>(first ? (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)
                                    : (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return name;
}

// Loopback never goes through a proxy, whatever http_proxy says: the daemon normally runs on
// this machine. The environment's own exceptions are kept.
std::string noProxyList() {
  std::string fromEnv = EnvOr("no_proxy", EnvOr("NO_PROXY", ""));
  if (fromEnv == "*") return fromEnv;  // curl honours "*" only as the whole list
  if (!fromEnv.empty()) fromEnv += ',';
  return fromEnv + "localhost,127.0.0.1,::1";
}

// Where a reply body goes. The first piece reserves the announced length, so that a large body
// is received into one allocation instead of being copied through doubling ones, and a little
// more, so that a JSON body can be decoded where it is (DecodeJsonBuffer).
struct BodyTarget {
  CURL* easy;
  std::string* body;
  bool sized = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto& to = *static_cast<BodyTarget*>(target);
  if (!to.sized) {
    to.sized = true;
    curl_off_t announced = -1;
    constexpr curl_off_t kMostReserved = curl_off_t{1} << 30;  // a lie costs no more than this
    if (curl_easy_getinfo(to.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && announced <= kMostReserved) {
      to.body->reserve(static_cast<std::size_t>(announced) + kJsonReadPadding);
    }
  }
  to.body->append(data, size * count);
  return size * count;
}

size_t readBody(char* buffer, size_t size, size_t count, void* source) {
  auto& unsent = *static_cast<std::string_view*>(source);
  const size_t n = std::min(size * count, unsent.size());
  unsent.copy(buffer, n);
  unsent.remove_prefix(n);
  return n;
}

// Owns one curl header list for the length of a request.
class HeaderSlist {
 public:
  HeaderSlist() = default;
  ~HeaderSlist() { curl_slist_free_all(list); }
  HeaderSlist(const HeaderSlist&) = delete;
  HeaderSlist& operator=(const HeaderSlist&) = delete;
  bool Add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
  [[nodiscard]] curl_slist* Get() const { return list; }

 private:
  curl_slist* list = nullptr;
};

}  // namespace

struct HttpConnection::Handle {
  CURL* easy = nullptr;
  long connectionsOpened = 0;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};

  Handle() {
    if (curlReady()) easy = curl_easy_init();
  }
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

HttpConnection::HttpConnection() : handle(std::make_unique<Handle>()) {}
HttpConnection::~HttpConnection() = default;
HttpConnection::HttpConnection(HttpConnection&&) noexcept = default;
HttpConnection& HttpConnection::operator=(HttpConnection&&) noexcept = default;

long HttpConnection::ConnectionsOpened() const { return handle ? handle->connectionsOpened : 0; }

Result<HttpReply> HttpConnection::Perform(const HttpCall& call) {
  const std::string url(call.url);
  const std::string request = methodName(call.method) + " \"" + url + "\"";
  if (!handle || handle->easy == nullptr) return Fail(request + ": cannot initialise libcurl");
  CURL* easy = handle->easy;

  // Reset forgets the options of the previous request but keeps its live connection.
  curl_easy_reset(easy);
  HttpReply reply;
  HeaderSlist headers;
  // No "Expect: 100-continue" round trip before large bodies.
  bool headersOk = headers.Add("Expect:");
  if (!call.contentType.empty()) {
    headersOk = headersOk && headers.Add("Content-Type: " + std::string(call.contentType));
  }
  if (!headersOk) return Fail(request + ": out of memory");
  const std::string method(call.method);
  std::string_view unsent = call.body;
  const std::string noProxy = noProxyList();

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle->errorBuffer.data());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.Get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
  BodyTarget bodyTarget{easy, &reply.body};
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodyTarget);
  if (method == "GET" && call.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST" || !call.body.empty()) {
      // The body is fed through a read function that cannot rewind. libcurl resends a request
      // whose reused connection closed without a reply, and a command may already have been
      // carried out then (a second tab opened); without a rewind the resend fails instead.
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
      curl_easy_setopt(easy, CURLOPT_READDATA, &unsent);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(call.body.size()));
    }
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  handle->errorBuffer[0] = '\0';

  const CURLcode code = curl_easy_perform(easy);
  long opened = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
    handle->connectionsOpened += opened;
  }
  if (code != CURLE_OK) {
    if (code == CURLE_SEND_FAIL_REWIND) {
      return Fail(request +
                  ": Server returned nothing (no headers, no data) (connection closed "
                  "without a reply; the request was not sent again)");
    }
    const std::string cause = curl_easy_strerror(code);
    std::string detail = handle->errorBuffer.data();
    // This libcurl ends its connect detail with its own summary again ("...after 0 ms:
    // Couldn't connect to server"); the system error says what actually happened.
    long osError = 0;
    if (detail.ends_with(": " + cause) &&
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
      detail.resize(detail.size() - cause.size());
      detail += std::generic_category().message(static_cast<int>(osError));
    }
    std::string message = request + ": " + cause;
    if (!detail.empty()) message += " (" + detail + ")";
    return Fail(std::move(message));
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

struct HttpConnectionPool::State {
  std::mutex mutex;
  std::vector<std::unique_ptr<HttpConnection>> idle;  // guarded by mutex
  std::atomic<long> connectionsOpened{0};
};

HttpConnectionPool::HttpConnectionPool() : state(std::make_unique<State>()) {}
HttpConnectionPool::~HttpConnectionPool() = default;

Result<HttpReply> HttpConnectionPool::Perform(const HttpCall& call) const {
  std::unique_ptr<HttpConnection> connection;
  {
    std::lock_guard lock(state->mutex);
    if (!state->idle.empty()) {
      connection = std::move(state->idle.back());
      state->idle.pop_back();
    }
  }
  if (!connection) connection = std::make_unique<HttpConnection>();
  const long before = connection->ConnectionsOpened();
  Result<HttpReply> reply = connection->Perform(call);
  state->connectionsOpened += connection->ConnectionsOpened() - before;
  std::lock_guard lock(state->mutex);
  state->idle.push_back(std::move(connection));
  return reply;
}

long HttpConnectionPool::ConnectionsOpened() const { return state->connectionsOpened.load(); }

}  // namespace solvane
