// Section f of solvane-bench: each hot action through the whole stack (mcp-stdio-lean, the
// daemon and its Chromium) side by side with the same action as one raw DevTools-protocol call
// and as the W3C WebDriver call, each side with a browser of its own on the same loopback pages;
// and the daemon's spawn to its first navigation against a raw launch of Chromium.
#pragma once

#include "common/error.h"

namespace solvane::bench {

// Measures and prints the section; `quick` is a very brief pass. Without Chromium or
// chromedriver it prints that the section was skipped. Every process it starts is stopped by its
// PID before it returns.
[[nodiscard]] Status MeasureStackActions(bool quick);

}  // namespace solvane::bench
