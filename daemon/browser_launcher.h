// Chromium started by the daemon itself, for chromedriver to attach to. chromedriver that starts
// the browser itself only begins once it is ready, and the browser then loads its new-tab page,
// which the first command waits for; a browser started here with a blank page, at the same time
// as chromedriver, is ready for its first navigation in about the time that Chromium takes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"
#include "daemon/driver_process.h"
#include "daemon/options.h"

namespace solvane::daemon {

// A blank page that commits at once; its title is empty.
inline constexpr const char* kLaunchedFirstPage = "about:blank";

// The command line that starts the browser on `profileDir` with its DevTools endpoint on a port
// of its choosing: the binary, the switches that chromedriver gives a browser it starts (those
// that shape what pages see and do), the daemon's own (BrowserArguments) and a blank first page
// (about:blank).
[[nodiscard]] std::vector<std::string> BrowserLaunchCommand(const DaemonOptions& options,
                                                            const std::string& profileDir);

// Writes the preferences that chromedriver writes into a profile it creates (no password
// manager, translation, error pages of the search engine, default-browser check...), so that
// pages behave as in a browser that chromedriver started.
[[nodiscard]] Status SeedProfile(const std::string& profileDir);

// A started browser's DevTools address ("127.0.0.1:<port>"), once it has written the port into
// its profile; fails when the browser ends first or `deadline` passes.
[[nodiscard]] Result<std::string> AwaitDevtoolsAddress(
    ChildProcess& browser, const std::string& profileDir,
    std::chrono::steady_clock::time_point deadline);

}  // namespace solvane::daemon
