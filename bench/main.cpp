// solvane-bench: the performance figures of the three MCP programs, each measured side by side
// with its floor in the same run (a minimal daemon, the same client talking to it directly) and
// reported as a ratio with its target. bench/run.sh builds Release and runs it.
//   solvane-bench [--quick] [--only overhead,pages,startup,load,daemon,stack,snapshot]
//   solvane-bench --write-pages DIR   (the outline section's pages, for bench/peers)
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/daemon_actions.h"
#include "bench/fast_daemon.h"
#include "bench/program.h"
#include "bench/snapshot_sizes.h"
#include "bench/stack_actions.h"
#include "bench/wire.h"
#include "common/json.h"
#include "common/json_writer.h"

namespace solvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// What the command line selects. An empty `only` means that every section runs.
struct Options {
  bool quick = false;
  std::vector<std::string> only;
  [[nodiscard]] bool Wants(std::string_view section) const {
    return only.empty() || std::find(only.begin(), only.end(), section) != only.end();
  }
};

// Unwraps a Result or ends the whole program with status 1, so callers go on with a plain value
// and have no failure path of their own.
template <typename T>
T need(Result<T> result, std::string_view what) {
  if (!result) {
    // The length is passed explicitly because a string_view need not end in a zero byte.
    std::fprintf(stderr, "solvane-bench: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 result.error().Text().c_str());
    std::exit(1);
  }
  // Moved out, so that types which cannot be copied pass through as well.
  return std::move(*result);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Microseconds per call of `call` over `count` calls.
double microsEach(int count, const std::function<Result<std::string>()>& call,
                  std::string_view what) {
  const auto start = Clock::now();
  // Strictly one call after another, each waiting for its answer. The result is averaged over
  // `count`, which must be above zero; the smallest in use is the quick warm-up of 200 / 10 = 20.
  for (int i = 0; i < count; ++i) (void)need(call(), what);
  return secondsSince(start) * 1e6 / count;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

const std::string kInitialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize"})";
const std::string kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
// "T1" is the tab id that FastDaemon reports, and its fixed eval-js reply answers this call.
const std::string kEvalCall =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_extract",)"
    R"("arguments":{"type":"javascript","code":"1","tab":"T1"}}})";
const std::string kSourceCall =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"web_extract",)"
    R"("arguments":{"type":"source","tab":"T1"}}})";
// What the programs send the daemon for those calls.
const std::string kEvalCommand =
    R"({"action":"eval-js","params":{"code":"1","tab":"T1","timeout":"5"}})";
const std::string kSourceCommand = R"({"action":"get-source","params":{"tab":"T1","timeout":"5"}})";

// Program locations fixed at build time by macros. The start-up section tells the programs apart
// by the addresses of these members, so it needs pointers into one and the same object.
struct ProgramPaths {
  std::string floor = FLOOR_PATH;
  std::string floorCurl = FLOOR_CURL_PATH;
  std::string lean = MCP_STDIO_LEAN_PATH;
  std::string stdio = MCP_STDIO_PATH;
  std::string http = MCP_HTTP_PATH;
};

// mcp-http started on a free port and answering; the connection count is up to the caller.
struct HttpProgram {
  Program program;
  std::uint16_t port;
};

// Tries at least once, then every 200 microseconds until `limit` has passed, and returns the last
// failure if nothing listens by then. The short pause matters because the start-up section
// includes this wait in its figure.
Result<HttpPeer> connectWhenListening(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto peer = HttpPeer::Connect(port);
    if (peer || Clock::now() > deadline) return peer;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// mcp-http on a free port; with `cpus` above 0, confined to CPUs 0 to cpus-1.
HttpProgram startHttp(const ProgramPaths& paths, std::uint16_t daemonPort, int cpus = 0) {
  // The port is chosen here and handed over through MCP_PORT, so the caller knows where to connect
  // without reading the program's output.
  const std::uint16_t port = need(FreePort(), "free port");
  Program program =
      need(Program::Spawn(paths.http, daemonPort,
                          {{"MCP_HOST", "127.0.0.1"}, {"MCP_PORT", std::to_string(port)}}, cpus),
           "start mcp-http");
  (void)need(connectWhenListening(port, std::chrono::seconds(5)), "mcp-http listening");
  // The connection used for probing is dropped; callers open their own.
  return {std::move(program), port};
}

// a. Per-request overhead against the daemon floor.
void overhead(const Options& options, const ProgramPaths& paths, FastDaemon& daemon) {
  const int count = options.quick ? 200 : 5000;
  const int rounds = options.quick ? 1 : 3;
  std::printf("\n== a. per-request overhead: %d sequential requests, best of %d rounds\n", count,
              rounds);
  // Each path keeps one process or connection for the whole section, so the figures hold no
  // start-up or connection cost.
  HttpPeer floorPeer = need(HttpPeer::Connect(daemon.Port()), "connect to the daemon");
  const std::string floorRequest = floorPeer.PostRequest("/command", kEvalCommand);

  Program lean = need(Program::Spawn(paths.lean, daemon.Port()), "start mcp-stdio-lean");
  Program stdio = need(Program::Spawn(paths.stdio, daemon.Port()), "start mcp-stdio");
  HttpProgram http = startHttp(paths, daemon.Port());
  HttpPeer httpPeer = need(HttpPeer::Connect(http.port), "connect to mcp-http");
  const std::string httpList = httpPeer.PostRequest("/mcp", kList);
  const std::string httpCall = httpPeer.PostRequest("/mcp", kEvalCall);

  // Every path answers correctly before it is timed.
  for (Program* program : {&lean, &stdio}) {
    // The text "success":true shows that the call reached the daemon and came back, and a known
    // tool name shows that the list is real. Without these checks a fast error reply would look
    // like a good figure.
    if (need(program->Call(kEvalCall), "call").find(R"("success":true)") == std::string::npos ||
        need(program->Call(kList), "list").find("web_navigate") == std::string::npos) {
      std::fprintf(stderr, "solvane-bench: unexpected answer from a stdio program\n");
      std::exit(1);
    }
  }
  if (need(httpPeer.Exchange(httpCall), "http call").find(R"("success":true)") ==
      std::string::npos) {
    std::fprintf(stderr, "solvane-bench: unexpected answer from mcp-http\n");
    std::exit(1);
  }

  struct Row {
    std::string name;
    std::function<Result<std::string>()> call;
    // Starts above any real time, so the first round always replaces it.
    double best = 1e300;
  };
  // The order is fixed, because the summary below reads rows by index: 0 is the floor, 1 and 2 the
  // lean program's list and call, 3 and 4 the same for mcp-stdio, 6 the mcp-http call. A row added
  // in between would shift these.
  std::vector<Row> rows = {
      {"floor: POST /command to the daemon", [&] { return floorPeer.Exchange(floorRequest); }},
      {"mcp-stdio-lean tools/list", [&] { return lean.Call(kList); }},
      {"mcp-stdio-lean tools/call", [&] { return lean.Call(kEvalCall); }},
      {"mcp-stdio tools/list", [&] { return stdio.Call(kList); }},
      {"mcp-stdio tools/call", [&] { return stdio.Call(kEvalCall); }},
      {"mcp-http tools/list", [&] { return httpPeer.Exchange(httpList); }},
      {"mcp-http tools/call", [&] { return httpPeer.Exchange(httpCall); }},
  };
  // A tenth of the measured count, 500 calls in a full run, whose times are thrown away.
  for (Row& row : rows) (void)microsEach(count / 10, row.call, row.name);  // warm-up
  for (int round = 0; round < rounds; ++round) {
    // Rounds are the outer loop, so one row's rounds lie apart in time and a short disturbance is
    // unlikely to hit them all. Keeping the minimum then drops the disturbed ones.
    for (Row& row : rows) row.best = std::min(row.best, microsEach(count, row.call, row.name));
  }
  const double floor = rows[0].best;
  for (const Row& row : rows) {
    std::printf("%-40s %8.1f us/request  %5.2fx floor\n", row.name.c_str(), row.best,
                row.best / floor);
  }
  // With a floor of 50 us, a lean tools/call of 60 us is exactly at the 1.20x limit and one of 65
  // us is 1.30x and misses it.
  const double leanRatio = rows[2].best / floor;
  std::printf("target: mcp-stdio-lean tools/call <= 1.20x floor: %.2fx %s\n", leanRatio,
              verdict(leanRatio <= 1.2));
  // A tool call through a stdio program is a pipe round trip plus a daemon round trip; the
  // cheapest pipe round trip measured here is tools/list, answered from a constant.
  const double structural = rows[1].best + floor;
  std::printf(
      "structural floor (mcp-stdio-lean tools/list + daemon floor) %.1f us: "
      "mcp-stdio-lean tools/call %.2fx, mcp-http tools/call %.2fx of it\n",
      structural, rows[2].best / structural, rows[6].best / structural);
  std::printf("debug log cost (mcp-stdio / mcp-stdio-lean): tools/list %.2fx, tools/call %.2fx\n",
              rows[3].best / rows[1].best, rows[4].best / rows[2].best);
}

// MB/s at which this machine hands out and zeroes new pages: every buffer a process fills for the
// first time pays it, whatever the program does.
double freshMemoryRate(std::size_t size) {
  // An anonymous mapping gets its physical pages only when they are first written, and that is the
  // cost being timed.
  void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return -1;
  // Volatile, because the bytes are never read and the compiler could otherwise drop the writes.
  auto* bytes = static_cast<volatile char*>(area);
  const auto start = Clock::now();
  // One write for every 4096 bytes is enough to bring in each page where pages have that size.
  for (std::size_t i = 0; i < size; i += 4096) bytes[i] = 1;
  const double seconds = secondsSince(start);
  ::munmap(area, size);
  return static_cast<double>(size) / (1 << 20) / seconds;
}

// MB/s of memcpy between buffers that are already resident.
double copyRate(std::size_t size) {
  // Constructing the strings writes every byte, so both buffers are resident before the clock
  // starts.
  std::string from(size, 'a');
  std::string to(size, 'b');
  const auto start = Clock::now();
  std::memcpy(to.data(), from.data(), size);
  const double seconds = secondsSince(start);
  // Reading a byte back makes the copy's result matter, so the compiler cannot leave the memcpy
  // out.
  return to[size / 2] == 'a' ? static_cast<double>(size) / (1 << 20) / seconds : -1;
}

// Returns exactly `size` bytes: whole copies of one unit, then 'x' as padding. Since only whole
// units are added, no multi-byte UTF-8 character is ever cut in two.
std::string makePage(std::size_t size, bool mixed) {
  // The quotes and the newline need escaping in JSON, so this unit exercises more than plain
  // copying.
  const std::string_view ascii =
      "<div class=\"row\" data-x='1'>Tom &amp; \"Jerry\" <b>bold</b> & text 0123456789</div>\n";
  // The literal is split after some escapes because a hex escape takes in every hex digit that
  // follows: written in one piece, \x87 followed by "a" would be read as a single, too large
  // value.
  const std::string_view multi =
      "<p lang=\"fr\">\xc3\x87"
      "a co\xc3\xbbte 5 \xe2\x82\xac \xe2\x80\x94 \xc2\xab"
      "citation\xc2\xbb"
      " & \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 \"quoted\" <br/></p>\n";
  const std::string_view unit = mixed ? multi : ascii;
  std::string page;
  // Reserved up front, so a 50 MB page is not copied again and again as it grows.
  page.reserve(size + unit.size());
  while (page.size() + unit.size() <= size) page += unit;
  page.append(size - page.size(), 'x');
  return page;
}

// b. Large pages through mcp-stdio-lean.
void pages(const Options& options, const ProgramPaths& paths, FastDaemon& daemon) {
  const int repeats = options.quick ? 1 : 3;
  std::printf("\n== b. web_extract of large page sources through mcp-stdio-lean, best of %d\n",
              repeats);
  // 5u << 20 is 5 * 1048576 bytes; the 50 MB page is left out of a quick pass.
  std::vector<std::size_t> sizes = {5u << 20};
  if (!options.quick) sizes.push_back(50u << 20);
  for (std::size_t size : sizes) {
    for (bool mixed : {false, true}) {
      const std::string page = makePage(size, mixed);
      std::string reply = R"({"success":true,"data":)";
      // The page is escaped once here and the daemon then sends the finished reply as it is, so
      // the floor carries no encoding cost.
      AppendJsonString(reply, page);
      reply += "}";
      daemon.SetPage(std::move(reply));

      HttpPeer floorPeer = need(HttpPeer::Connect(daemon.Port()), "connect to the daemon");
      const std::string floorRequest = floorPeer.PostRequest("/command", kSourceCommand);
      // A new process for each page, because VmHWM is the peak over a process's whole life: a
      // reused one would still show the peak of an earlier page.
      Program lean = need(Program::Spawn(paths.lean, daemon.Port()), "start mcp-stdio-lean");
      (void)need(lean.Call(kInitialize), "initialize");
      // Taken after the first answered request, so it shows the program in its idle state before
      // any page passes through.
      const long idleKb = lean.StatusKb("VmRSS");

      double best = 1e300;
      double floorBest = 1e300;
      std::size_t responseSize = 0;
      for (int i = 0; i < repeats; ++i) {
        auto start = Clock::now();
        // The response is kept so that it can be checked after the clock has been read; decoding
        // 50 MB inside the timed part would swamp the result.
        std::string response = need(lean.Call(kSourceCall), "web_extract source");
        best = std::min(best, secondsSince(start));
        // One check per page is enough to show that the text survives the trip: the decoded
        // result.data must equal the original byte for byte.
        if (i == 0) {
          responseSize = response.size();
          auto decoded = DecodeJson(response, JsonInput::WholeText);
          const Json* result = decoded ? FindKey(*decoded, "result") : nullptr;
          const Json* data = result ? FindKey(*result, "data") : nullptr;
          if (data == nullptr || !data->is_string() ||
              data->get_ref<const std::string&>() != page) {
            std::fprintf(stderr, "solvane-bench: the page came back changed\n");
            std::exit(1);
          }
        }
        // The floor is measured right after the program in each repeat, so both see similar
        // machine conditions.
        start = Clock::now();
        (void)need(floorPeer.Exchange(floorRequest), "floor get-source");
        floorBest = std::min(floorBest, secondsSince(start));
      }
      const long peakKb = lean.StatusKb("VmHWM");
      const double megabytes = static_cast<double>(size) / (1 << 20);
      // The daemon's own share is taken off before the rate is worked out: 120 ms for 50 MB with a
      // 40 ms floor leaves 80 ms, which is 50 / 0.08 = 625 MB/s and meets the target.
      const double ours = best - floorBest;
      const double rate = megabytes / ours;
      // StatusKb counts in units of 1024 bytes, so a peak of 153600 for a page of 50 MB (52428800
      // bytes) comes out as 3.00x.
      const double peakRatio = static_cast<double>(peakKb) * 1024 / static_cast<double>(size);
      std::printf(
          "%2zu MB %-6s round trip %7.1f ms, floor %6.1f ms, ours %6.1f ms = %6.0f MB/s "
          "(target >= 500: %s); response %.1f MB\n",
          size >> 20, mixed ? "mixed" : "ascii", best * 1e3, floorBest * 1e3, ours * 1e3, rate,
          verdict(rate >= 500), static_cast<double>(responseSize) / (1 << 20));
      std::printf(
          "      peak RSS (VmHWM) %6.1f MB = %.2fx payload (target <= 4: %s), idle before "
          "%.1f MB, peak above idle %.2fx payload\n",
          static_cast<double>(peakKb) / 1024, peakRatio, verdict(peakRatio <= 4),
          static_cast<double>(idleKb) / 1024,
          static_cast<double>(peakKb - idleKb) * 1024 / static_cast<double>(size));
    }
  }
  // Replaces the last large page, so its memory is not held through the later sections.
  daemon.SetPage(R"({"success":true})");
  // Uses the largest page size of this pass, so the machine figures can be set beside the rates
  // above.
  const double touch = freshMemoryRate(sizes.back());
  std::printf(
      "machine floor: first touch of fresh memory %.0f MB/s, copying within touched memory "
      "%.0f MB/s (%zu MB)\n",
      touch, copyRate(sizes.back()), sizes.back() >> 20);
}

// Sorts its own copy. With 30 starts it returns index 15, the upper of the two middle values; an
// empty list is not allowed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// c. Start-up to the first response, and resident memory while idle.
void startup(const Options& options, const ProgramPaths& paths, FastDaemon& daemon) {
  const int runs = options.quick ? 3 : 30;
  std::printf("\n== c. start-up to the first response and idle RSS, median of %d starts\n", runs);
  struct Row {
    const std::string* path;
    bool floor;
  };
  double floorMs = 0;
  double floorCurlMs = 0;
  // The two floors must come first, because the later rows divide by floorMs and floorCurlMs,
  // which stay 0 until those rows have run.
  for (const Row row :
       {Row{&paths.floor, true}, Row{&paths.floorCurl, true}, Row{&paths.lean, false},
        Row{&paths.stdio, false}, Row{&paths.http, false}}) {
    const std::string* path = row.path;
    std::vector<double> startMs;
    std::vector<double> rssMb;
    const bool http = path == &paths.http;
    for (int i = 0; i < runs; ++i) {
      // The clock starts before the process does, so the figure covers creating it, its
      // initialisation and the first answer.
      const auto start = Clock::now();
      if (http) {
        const std::uint16_t port = need(FreePort(), "free port");
        Program program =
            need(Program::Spawn(*path, daemon.Port(),
                                {{"MCP_HOST", "127.0.0.1"}, {"MCP_PORT", std::to_string(port)}}),
                 "start mcp-http");
        // mcp-http gives no sign on a pipe that it is ready, so its start ends with polling for
        // the port and one answered request.
        HttpPeer peer = need(connectWhenListening(port, std::chrono::seconds(5)), "connect");
        (void)need(peer.Exchange(peer.GetRequest("/health")), "GET /health");
        startMs.push_back(secondsSince(start) * 1e3);
        rssMb.push_back(static_cast<double>(program.StatusKb("VmRSS")) / 1024);
      } else {
        Program program = need(Program::Spawn(*path, daemon.Port()), "start");
        (void)need(program.Call(kInitialize), "initialize");
        startMs.push_back(secondsSince(start) * 1e3);
        // Read after the time has been stored, so looking up the memory does not lengthen the
        // start.
        rssMb.push_back(static_cast<double>(program.StatusKb("VmRSS")) / 1024);
      }
    }
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
    // name.
    const std::string name = path->substr(path->rfind('/') + 1);
    const double ms = median(startMs);
    const double mb = median(rssMb);
    if (row.floor) {
      (path == &paths.floor ? floorMs : floorCurlMs) = ms;
      std::printf("floor: %-26s start %5.2f ms, idle RSS %5.2f MB\n",
                  path == &paths.floor ? "empty answering program" : "the same, libcurl linked", ms,
                  mb);
      // The floors have no targets; they only supply the divisors for the rows that follow.
      continue;
    }
    std::printf(
        "%-16s start %5.2f ms (target <= 5: %s) = %.1fx the empty floor, %.1fx the "
        "libcurl floor; idle RSS %5.2f MB (target <= 5: %s)\n",
        name.c_str(), ms, verdict(ms <= 5), ms / floorMs, ms / floorCurlMs, mb, verdict(mb <= 5));
  }
}

// Requests per second with `connections` kept-alive connections for `seconds`: wrk when it is
// installed, otherwise one thread per connection of this program.
double loadRate(std::uint16_t port, std::string_view path, std::string_view body, int connections,
                double seconds, bool& usedWrk) {
  // Handed back through the reference so that the caller can name the load generator next to the
  // figures.
  usedWrk = ::access("/usr/bin/wrk", X_OK) == 0;
  if (usedWrk) {
    char scriptName[] = "/tmp/solvane-bench-XXXXXX.lua";
    // The 4 is the length of ".lua", which mkstemps leaves alone while it replaces the X's before
    // it.
    const int fd = ::mkstemps(scriptName, 4);
    if (fd < 0) std::exit(1);
    ::close(fd);
    {
      std::ofstream script(scriptName);
      // Lua's long brackets take the JSON as it is, quotes and backslashes included; the body must
      // not contain "]==]" itself.
      script << "wrk.method = \"POST\"\nwrk.body = [==[" << body
             << "]==]\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";
    }
    // Keeps the load generator off the CPUs that mcp-http is confined to.
    const unsigned cpuCount = std::thread::hardware_concurrency();
    // With 8 CPUs this gives "taskset -c 2-7 ". The limit of 4 has to match the one in load(),
    // which decides whether mcp-http is confined at all.
    const std::string pin = cpuCount >= 4 && ::access("/usr/bin/taskset", X_OK) == 0
                                ? "taskset -c 2-" + std::to_string(cpuCount - 1) + " "
                                : std::string();
    // wrk wants at least one connection per thread, so 1 connection gets 1 thread while 8 and 64
    // get 4. The duration is cut to whole seconds, which both 1 and 5 already are.
    const std::string command = pin + "wrk -t " + std::to_string(std::min(connections, 4)) +
                                " -c " + std::to_string(connections) + " -d " +
                                std::to_string(static_cast<int>(seconds)) + "s -s " + scriptName +
                                " http://127.0.0.1:" + std::to_string(port) + std::string(path);
    FILE* pipe = ::popen(command.c_str(), "r");
    double rate = -1;
    long errors = 0;
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
      // Lines that do not match leave `rate` untouched, so it stays at -1 unless wrk prints its
      // summary line.
      std::sscanf(line, "Requests/sec: %lf", &rate);
      // wrk prints this line only when some replies were errors; a rate made up of error replies
      // says nothing, so the run ends.
      if (std::string_view(line).find("Non-2xx") != std::string_view::npos) errors = 1;
    }
    if (pipe != nullptr) ::pclose(pipe);
    ::unlink(scriptName);
    if (errors != 0) {
      std::fprintf(stderr, "solvane-bench: wrk saw non-2xx replies\n");
      std::exit(1);
    }
    return rate;
  }
  // Threads add to this once, when they finish. Counting in a local until then keeps them from
  // contending for one shared counter during the measurement.
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      // Each thread has its own connection and waits for a reply before sending again, so at most
      // `connections` requests are under way at once.
      HttpPeer peer = need(HttpPeer::Connect(port), "connect");
      const std::string request = peer.PostRequest(path, body);
      long mine = 0;
      while (Clock::now() < deadline) {
        (void)need(peer.Exchange(request), "load request");
        ++mine;
      }
      done += mine;
    });
  }
  for (auto& thread : threads) thread.join();
  return static_cast<double>(done) / seconds;
}

// d. HTTP load on mcp-http.
void load(const Options& options, const ProgramPaths& paths, FastDaemon& daemon) {
  const double seconds = options.quick ? 1 : 5;
  std::printf("\n== d. mcp-http under load, %g s per figure\n", seconds);
  // mcp-http gets two CPUs and the load generator the others, when there are enough of them.
  const int cpus = std::thread::hardware_concurrency() >= 4 ? 2 : 0;
  HttpProgram http = startHttp(paths, daemon.Port(), cpus);
  std::printf("mcp-http on %s\n",
              cpus > 0 ? "CPUs 0-1 (load generator on the others)" : "all CPUs");
  bool usedWrk = false;
  // The daemon is measured at the same connection count as the program, because its own rate also
  // depends on how many connections it serves. Only the figure for 8 connections has a target.
  for (int connections : {1, 8, 64}) {
    const double list = loadRate(http.port, "/mcp", kList, connections, seconds, usedWrk);
    const double call = loadRate(http.port, "/mcp", kEvalCall, connections, seconds, usedWrk);
    const double floor =
        loadRate(daemon.Port(), "/command", kEvalCommand, connections, seconds, usedWrk);
    std::printf(
        "%2d connections: tools/list %8.0f req/s%s; tools/call %7.0f req/s = %.2f of the "
        "daemon's own %8.0f req/s\n",
        connections, list,
        connections == 8
            ? (list >= 20000 ? " (target >= 20000: met)" : " (target >= 20000: MISSED)")
            : "",
        call, call / floor, floor);
  }
  std::printf("load generator: %s\n", usedWrk ? "wrk" : "solvane-bench threads");
}

// The debug logs that mcp-stdio and mcp-http write while they are measured: hundreds of thousands
// of requests make gigabytes. The files that a run adds to the shared log directory are removed
// at its end; files that were there before are left alone.
class DebugLogSweep {
 public:
  DebugLogSweep() : before(logFiles()) {}
  ~DebugLogSweep() {
    // Works by difference: a matching name that was not in the list taken at construction is
    // deleted.
    for (const std::string& name : logFiles()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) {
        ::unlink((std::string(kDirectory) + "/" + name).c_str());
      }
    }
  }
  // Not copyable, so the removal belongs to exactly one object.
  DebugLogSweep(const DebugLogSweep&) = delete;
  DebugLogSweep& operator=(const DebugLogSweep&) = delete;

 private:
  static constexpr const char* kDirectory = "/tmp/solvane-mcp-logs";
  static std::vector<std::string> logFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // With an error_code, a directory that does not exist yet gives an empty range and no
    // exception, so a first run starts from an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(kDirectory, error)) {
      const std::string name = entry.path().filename().string();
      // Only names with these prefixes and this ending are considered, so other files in the
      // directory are never touched.
      if ((name.starts_with("mcp-stdio-") || name.starts_with("mcp-http-")) &&
          name.ends_with(".log")) {
        names.push_back(name);
      }
    }
    return names;
  }
  std::vector<std::string> before;
};

}  // namespace
}  // namespace solvane::bench

// Returns 0 on success, 1 when a step fails and 2 for wrong usage. Sections run in the order
// below, whatever order --only names them in.
int main(int argc, char** argv) {
  using namespace solvane::bench;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--only" && i + 1 < argc) {
      std::string_view list = argv[++i];
      // Takes one name per turn: "pages,load" has its comma at 5, so "pages" is stored and 6
      // characters are dropped. "load" then has no comma, so the rest is stored and the list
      // becomes empty.
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        options.only.emplace_back(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      }
    } else if (arg == "--write-pages" && i + 1 < argc) {
      // Only the outline section's pages, for the peers' bench; nothing is measured.
      if (auto written = WriteSnapshotPages(argv[++i]); !written) {
        std::fprintf(stderr, "solvane-bench: %s\n", written.error().Text().c_str());
        return 1;
      }
      return 0;
    } else {
      // Also reached when --only or --write-pages comes last, since both branches require a value
      // after them.
      std::fprintf(stderr,
                   "usage: solvane-bench [--quick] [--only "
                   "overhead,pages,startup,load,daemon,stack,snapshot] | --write-pages DIR\n");
      return 2;
    }
  }
  // Must exist before any program starts, because its list of earlier logs decides what is kept.
  // Being declared first, it is also destroyed last, after the daemon and the paths.
  const DebugLogSweep sweep;
  // One daemon serves the first four sections, both as the programs' back end and as the floor
  // they are compared with.
  auto daemon = need(FastDaemon::Start(), "start the daemon floor");
  const ProgramPaths paths;
  std::printf("solvane-bench%s: %u CPUs\n", options.quick ? " --quick" : "",
              std::thread::hardware_concurrency());
  if (options.Wants("overhead")) overhead(options, paths, *daemon);
  if (options.Wants("pages")) pages(options, paths, *daemon);
  if (options.Wants("startup")) startup(options, paths, *daemon);
  if (options.Wants("load")) load(options, paths, *daemon);
  if (options.Wants("daemon")) {
    if (auto measured = MeasureDaemonActions(options.quick); !measured) {
      std::fprintf(stderr, "solvane-bench: daemon actions: %s\n", measured.error().Text().c_str());
      daemon->Stop();
      return 1;
    }
  }
  if (options.Wants("stack")) {
    if (auto measured = MeasureStackActions(options.quick); !measured) {
      std::fprintf(stderr, "solvane-bench: stack actions: %s\n", measured.error().Text().c_str());
      daemon->Stop();
      return 1;
    }
  }
  if (options.Wants("snapshot")) {
    // Takes no quick flag, so a quick run does the same work here as a full one.
    if (auto measured = MeasureSnapshotSizes(); !measured) {
      std::fprintf(stderr, "solvane-bench: outline sizes: %s\n", measured.error().Text().c_str());
      daemon->Stop();
      return 1;
    }
  }
  daemon->Stop();
  return 0;
}
