// The floor of the start-up figure: a program that only answers one framed request with a fixed
// framed reply and then waits for the end of its input. Built twice, alone and linked with
// libcurl (as the MCP programs are), so that what loading that library costs shows on its own.
#include <unistd.h>

#include <cstring>
#include <string_view>

#ifdef SOLVANE_FLOOR_WITH_CURL
#include <curl/curl.h>
#endif

int main(int argc, char**) {
#ifdef SOLVANE_FLOOR_WITH_CURL
  if (argc > 1000)
    return curl_version() != nullptr ? 0 : 1;  // keeps the library linked, never runs
#else
  (void)argc;
#endif
  // The bench sends one small framed request; its end is the first "}" after the blank line.
  char buffer[4096];
  std::size_t have = 0;
  while (have < sizeof buffer) {
    const ssize_t n = ::read(STDIN_FILENO, buffer + have, sizeof buffer - have);
    if (n <= 0) return 0;
    have += static_cast<std::size_t>(n);
    const std::string_view seen(buffer, have);
    const std::size_t blank = seen.find("\r\n\r\n");
    if (blank != std::string_view::npos && seen.find('}', blank) != std::string_view::npos) break;
  }
  constexpr std::string_view kReply = "Content-Length: 2\r\n\r\n{}";
  if (::write(STDOUT_FILENO, kReply.data(), kReply.size()) < 0) return 1;
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
