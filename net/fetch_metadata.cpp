/*
 * Tells a browser's request from a local tool's by scanning its header list.
 */
#include "net/fetch_metadata.h"

#include <algorithm>

#include "common/text.h"

namespace solvane {

bool MadeByBrowser(const HeaderList& headers) {
  // A lone Sec-Fetch-Mode of " CORS " gives false, as does an empty list.
  return std::any_of(headers.begin(), headers.end(), [](const auto& header) {
    const auto& [name, value] = header;
    return EqualsIgnoringCase(name, "Sec-Fetch-Site") ||
           (EqualsIgnoringCase(name, "Sec-Fetch-Mode") &&
            !EqualsIgnoringCase(TrimBlanks(value), "cors"));
  });
}

}  // namespace solvane
