// The decoders of daemon replies: command replies, the status payload and script values. Every
// operation of the client gets the same reply body, as if the daemon always answered with it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/client.h"
#include "fuzz/fuzz_daemon.h"

using namespace solvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Enough copies of the body for every call below.
  fuzz::ScriptedReplies replies(std::vector<std::string_view>(8, input));
  const client::Client daemon("http://fuzz", replies.Transport());
  (void)daemon.SendCommand("eval-js", {{"code", "1"}});
  (void)daemon.ListTabs();
  (void)daemon.EvalJS("T1", "1", 5);
  (void)daemon.OpenTab(5);
  (void)daemon.GetPageSource("T1", 5);
  (void)daemon.GetElementHTML("T1", "p", 0);
  (void)daemon.TakeScreenshot("", "/tmp/x.png", true, 0);
  (void)daemon.SwitchToMain("T1");
  return 0;
}
