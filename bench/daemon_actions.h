// Section e of solvane-bench: each daemon action sent to solvane-webdriver over HTTP, side by
// side with the same WebDriver calls sent straight to chromedriver on a session of the bench's
// own, both browsers started with the same flags and window size on the same page.
#pragma once

#include "common/error.h"

namespace solvane::bench {

// Measures and prints the section; `quick` is a very brief pass. Without Chromium or
// chromedriver it prints that the section was skipped and succeeds. Every process it starts
// (the daemon, which starts its own chromedriver, and the bench's chromedriver) is stopped by
// its PID before it returns.
[[nodiscard]] Status MeasureDaemonActions(bool quick);

}  // namespace solvane::bench
