// Section f of solvane-bench: how large the page outline of the snapshot action is beside the
// page's HTML: on hand-written pages that are nearly all content (a login form, a table, an
// article), on pages shaped like framework-built sites (a shop listing, a docs page, a news
// story) and on a 5 MB page. Sizes, not times.
#pragma once

#include <string>

#include "common/error.h"

namespace solvane::bench {

// Prints the section. Without Chromium or chromedriver it prints that the section was skipped
// and succeeds. The browser it starts is ended before it returns.
[[nodiscard]] Status MeasureSnapshotSizes();

// Writes the section's pages into `dir` as the files they are served as (login.html, ...), and
// pages.txt, their names one a line in the section's order: for measuring other servers'
// snapshots of the same pages (bench/peers/snapshot_sizes.mjs).
[[nodiscard]] Status WriteSnapshotPages(const std::string& dir);

}  // namespace solvane::bench
