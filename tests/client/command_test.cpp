// SendCommand against the fake daemon: the exact request, how each kind of reply is read, and
// the connection handling (reuse, concurrency, failures).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <thread>

#include "client/client.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/support/closed_port.h"

namespace solvane::client {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;

// Takes the expected wording from the decoder itself, so the table below needn't repeat the
// parser's messages. error() is read without a check, so `body` must be one whose first JSON value
// fails to decode, such as "" or a cut-off object. Text after a complete value does not count as a
// failure in the reply cases below.
std::string decodeError(std::string_view body) {
  return DecodeJson(body, JsonInput::FirstValue).error().Text();
}

// One daemon and one client serve all the cases, so the recorded requests pile up and back() is
// the one just sent.
TEST(SendCommandTest, PostsOneCommandObject) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  struct Case {
    std::string action;
    ParamMap params;
    std::string body;
  };
  const Case cases[] = {
      {"open-tab", {{"timeout", "5"}}, R"({"action":"open-tab","params":{"timeout":"5"}})"},
      {"switch-main", {}, R"({"action":"switch-main","params":{}})"},
      {"eval-js",
       {{"tab", "T1"}, {"code", "a<b && \"c\"\n"}},
       R"({"action":"eval-js","params":{"code":"a\u003cb \u0026\u0026 \"c\"\n","tab":"T1"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    auto reply = client.SendCommand(c.action, c.params);
    // The streamed text is evaluated only when the assertion fails, so error() is not read from a
    // reply that succeeded.
    ASSERT_TRUE(reply) << reply.error().Text();
    const auto requests = daemon.Requests();
    // back() on an empty list is undefined, so this has to stop the test and not just record a
    // failure.
    ASSERT_FALSE(requests.empty());
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/command");
    EXPECT_EQ(request.body, c.body);
    const auto command = daemon.Commands().back();
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.params, c.params);
    EXPECT_THAT(request.headers,
                ::testing::Contains(::testing::Pair("Content-Type", "application/json")));
  }
}

TEST(SendCommandTest, ReadsReplies) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  // Failures to decode carry this prefix with the request's URL, whereas the unexpected status
  // errors in the table stand without it.
  const std::string decode = "decode reply of Post \"" + daemon.BaseURL() + "/command\": ";
  struct Case {
    const char* name;
    Reply reply;
    std::string outcome;  // the error's text, or the Response as "ok <success> <data> <error>"
  };
  // A missing or null "success" reads as false, and missing data looks the same as null data. A
  // value of the wrong type is an error, while unknown keys, another letter case and text after
  // the first value are accepted. Outcomes with an empty error end in a space, because the
  // separator before the error is still written.
  const Case cases[] = {
      {"500 with text", Reply::Status(500, "daemon broke\n"),
       "unexpected status code: 500, body: daemon broke\n"},
      {"404 empty", Reply::Status(404, ""), "unexpected status code: 404, body: "},
      {"200 empty body", Reply::Json(""), decode + decodeError("")},
      {"200 malformed", Reply::Json("{\"success\":"), decode + decodeError("{\"success\":")},
      {"success as a string", Reply::Json(R"({"success":"true"})"),
       decode + "cannot read a JSON string as the boolean \"success\""},
      {"error as a number", Reply::Json(R"({"success":false,"error":5})"),
       decode + "cannot read a JSON number as the string \"error\""},
      {"top-level array", Reply::Json(R"([{"success":true}])"),
       decode + "cannot read a JSON array as a response object"},
      {"refusal", Reply::Refuse("no such tab"), "ok false null no such tab"},
      {"success without data", Reply::Ok(), "ok true null "},
      {"data null", Reply::Json(R"({"success":true,"data":null})"), "ok true null "},
      {"extra keys", Reply::Json(R"({"extra":[1],"success":true,"data":{"k":"v"},"more":0})"),
       R"(ok true {"k":"v"} )"},
      {"trailing garbage", Reply::Json(R"({"success":true,"data":"x"} trailing {garbage)"),
       R"(ok true "x" )"},
      {"empty object", Reply::Json("{}"), "ok false null "},
      {"nulls", Reply::Json(R"({"success":null,"error":null})"), "ok false null "},
      {"keys in another case", Reply::Json(R"({"SUCCESS":true,"Data":7})"), "ok true 7 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each scripted reply is used up by the one call that follows, so every case can share the
    // action "probe".
    daemon.ScriptOnce("probe", c.reply);
    auto reply = client.SendCommand("probe", {});
    // The conditional binds more loosely than +, so the whole "ok ..." text is its first branch. A
    // refusal also lands there: the call itself worked and only Success is false.
    const std::string outcome = reply ? "ok " + std::string(reply->Success ? "true " : "false ") +
                                            EncodeJson(reply->Data) + " " + reply->Error
                                      : reply.error().Text();
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(SendCommandTest, UnreachableDaemonNamesTheRequest) {
  auto closed = testing::ClosedPort::Reserve();
  ASSERT_TRUE(closed) << closed.error().Text();
  const auto port = std::to_string(closed->Port());
  const Client client = NewClient("127.0.0.1", std::stoll(port));
  auto reply = client.SendCommand("open-tab", {});
  ASSERT_FALSE(reply);
  // The message is checked at its start and end because the part between includes the elapsed
  // milliseconds, which differ from run to run.
  EXPECT_THAT(reply.error().Text(),
              ::testing::StartsWith("Post \"http://127.0.0.1:" + port +
                                    "/command\": Couldn't connect to server (Failed to connect"));
  EXPECT_THAT(reply.error().Text(), ::testing::EndsWith(": Connection refused)"));
}

TEST(SendCommandTest, DroppedConnectionIsATransportError) {
  FakeDaemon daemon;
  daemon.Script("close-tab", Reply::Drop());
  const Client client(daemon.BaseURL());
  auto reply = client.SendCommand("close-tab", {});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Text(), "Post \"" + daemon.BaseURL() +
                                      "/command\": Server returned nothing (no headers, no data) "
                                      "(Empty reply from server)");
}

// A daemon that closes a kept-alive connection after reading a command may have carried it
// out; sending it again could open a second tab, so the failure is reported instead.
TEST(SendCommandTest, CommandOnDroppedReusedConnectionIsNotSentTwice) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  // This first command leaves an open connection behind, which the open-tab below then reuses.
  ASSERT_TRUE(client.SendCommand("switch-main", {}));
  daemon.ScriptOnce("open-tab", Reply::Drop());
  auto reply = client.SendCommand("open-tab", {});
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().Text(), ::testing::StartsWith("Post \"" + daemon.BaseURL() +
                                                          "/command\": Server returned nothing"));
  // The two are switch-main and a single open-tab; a resend would make three.
  EXPECT_EQ(daemon.Commands().size(), 2u);
  // The scripted drop is used up, so the same action now gets the daemon's ordinary answer, over a
  // working connection.
  auto next = client.SendCommand("open-tab", {});
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(EncodeJson(next->Data), R"("T1")");
}

TEST(SendCommandTest, SequentialCommandsShareOneConnection) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(client.SendCommand("switch-main", {}));
  }
  EXPECT_EQ(client.ConnectionsOpened(), 1);
  EXPECT_EQ(daemon.ConnectionsSeen(), 1u);
  // A different client method also draws on the same kept connection, so the count stays at one.
  ASSERT_TRUE(client.ListTabs());
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST(SendCommandTest, ConcurrentCommandsFromEightThreads) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The urls run from 0 to 79 without repeats: thread 3 at i = 7 sends 37. That lets the set
        // below reveal a command that was lost, doubled or mixed up with another.
        auto reply = client.SendCommand("load-url", {{"url", std::to_string(t * kEach + i)}});
        if (!reply || !reply->Success) ++failures;
      }
    });
  }
  // All threads must be joined before the vector goes away, since destroying a joinable
  // std::thread ends the program, and before the totals are read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const auto commands = daemon.Commands();
  ASSERT_EQ(commands.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> urls;
  for (const auto& command : commands) urls.insert(command.params.at("url"));
  EXPECT_EQ(urls.size(), commands.size());
  // Each thread has one call in flight at a time, so eight connections are enough. Fewer are fine
  // when a thread picks up one that another has finished with.
  EXPECT_LE(client.ConnectionsOpened(), kThreads);
  EXPECT_LE(daemon.ConnectionsSeen(), static_cast<std::size_t>(kThreads));
}

// Host and port are joined as given, without validation: an IPv6 host must already have its
// brackets, and even an empty host or -1 yields a URL.
TEST(NewClientTest, BaseURL) {
  EXPECT_EQ(NewClient("localhost", 8989).ServerURL(), "http://localhost:8989");
  EXPECT_EQ(NewClient("[::1]", 1).ServerURL(), "http://[::1]:1");
  EXPECT_EQ(NewClient("", -1).ServerURL(), "http://:-1");
}

}  // namespace
}  // namespace solvane::client
