// Section f of solvane-bench: how large the page outline of the snapshot action is beside the
// page's HTML, on a login form, a table, an article and a 5 MB page. Sizes, not times.
#pragma once

#include "common/error.h"

namespace solvane::bench {

// Prints the section. Without Chromium or chromedriver it prints that the section was skipped
// and succeeds. The browser it starts is ended before it returns.
[[nodiscard]] Status MeasureSnapshotSizes();

}  // namespace solvane::bench
