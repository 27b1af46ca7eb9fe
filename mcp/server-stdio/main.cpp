// Entry of mcp-stdio and mcp-stdio-lean: reads the daemon address, wires the framing loop to
// standard input and output on a reader thread, and shuts down at the end of input or on
// SIGINT/SIGTERM. Built twice; SOLVANE_STDIO_DEBUG_LOG adds the debug log (mcp-stdio).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "common/env.h"
#include "common/format.h"
#include "common/op_log.h"
#include "mcp/debug_logger.h"
#include "mcp/server-stdio/byte_io.h"
#include "mcp/server-stdio/frame_reader.h"
#include "mcp/server-stdio/framing_loop.h"
#include "mcp/server-stdio/shutdown_waiter.h"
#include "mcp/server.h"

namespace {

constexpr std::int64_t kDefaultDaemonPort = 8989;

void openDebugLog() {
#ifdef SOLVANE_STDIO_DEBUG_LOG
  using namespace solvane;
  auto opened = mcp::NewDebugLogger(mcp::DebugLogProgram::Stdio);
  if (!opened) {
    LogLine(Format("Warning: Failed to initialize debug logger: %v", opened.error()));
    return;
  }
  mcp::debugLogger = *opened;
  mcp::debugLogger.Log("MCP STDIO Server starting up");
#endif
}

// A standard host starts a new server for each session, while the daemon and its browser run on:
// the tabs a session opened would pile up there, and a later session's model could pick a stale
// one. They are closed when the session's input ends, within a bound so that a daemon that does
// not answer cannot keep the program alive. Returns false when the bound passed first.
bool closeSessionTabs(solvane::mcp::MCPServer& server) {
  using namespace solvane;
  constexpr std::chrono::seconds kBound{1};
  std::packaged_task<std::size_t()> task([&server] { return server.CloseTabsOpenedHere(); });
  std::future<std::size_t> closed = task.get_future();
  std::thread(std::move(task)).detach();
  if (closed.wait_for(kBound) != std::future_status::ready) {
    LogLine("Closing the tabs this session opened took too long; leaving them");
    return false;
  }
  if (const std::size_t count = closed.get(); count > 0) {
    LogLine(Format("Tabs this session opened, now closed: %d", static_cast<std::int64_t>(count)));
  }
  return true;
}

}  // namespace

int main() {
  using namespace solvane;

  openDebugLog();
  // Before any thread exists, so that every thread inherits the blocked SIGINT and SIGTERM.
  auto waiter = stdio::ShutdownWaiter::Create();
  if (!waiter) LogFatal(Format("Error setting up signal handling: %v", waiter.error()));

  const std::string host = EnvOr("SOLVANE_HOST", "localhost");
  const std::int64_t port = EnvPortOr("SOLVANE_PORT", kDefaultDaemonPort);
  mcp::debugLogger.Log("Connecting to solvane daemon at %s:%d", host, port);
  LogLine(Format("Starting MCP stdio server, connecting to solvane daemon at %s:%d", host, port));

  mcp::MCPServer server = mcp::NewMCPServer(host, port);
  stdio::FdByteSource input(STDIN_FILENO, "standard input");
  stdio::FrameReader reader(input);
  stdio::FdByteSink output(STDOUT_FILENO);
  stdio::FramingLoop loop(reader, server, output, LogLine);
  LogLine("MCP stdio server ready, waiting for requests...");

  std::thread readerThread([&loop, &done = *waiter] {
    loop.Run();
    done.NotifyDone();
  });

  const stdio::WakeReason wake = waiter->Wait();
  if (wake.kind == stdio::WakeReason::Kind::InputDone) {
    readerThread.join();
    LogLine("Input processing completed");
    const bool tabsSettled = !loop.SawStandardMessage() || closeSessionTabs(server);
    LogLine("MCP stdio server shutdown complete");
    mcp::debugLogger.Close();
    // A close still waiting on the daemon uses the server: leave without destructors then.
    if (!tabsSettled) ::_exit(0);
    return 0;
  }

  LogLine(Format("Received signal %v, shutting down", stdio::SignalName(wake.signal)));
  LogLine("MCP stdio server shutdown complete");
  mcp::debugLogger.Close();
  // The reader thread may be inside a request and is neither waited for nor stopped. Returning
  // from main would run static destructors under its feet, so leave without them. Log lines and
  // responses are written unbuffered, so nothing is held back.
  ::_exit(0);
}
