// Which URLs the daemon loads. A page the model is steered to by text in another page must not
// read the daemon's host through the browser: local files (file:, view-source:file:) and the
// browser's own pages (chrome:, devtools:, ...) are refused unless the daemon's user allows them.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace solvane::daemon {

// The URL's scheme as the browser reads it, lower case and without its colon: leading and
// trailing spaces and control characters are dropped, and tabs and line breaks anywhere are
// ignored ("  FI\tLE:///x" is "file"). Empty when the URL does not start with a scheme.
[[nodiscard]] std::string UrlScheme(std::string_view url);

// Whether the daemon may load `url`: http:, https:, data: and about:blank always; every other
// scheme only with `allowLocal` (the --allow-local-urls option). A URL without a scheme is left
// to the browser, which refuses it. The refusal names the scheme and the option.
[[nodiscard]] Status CheckLoadableUrl(std::string_view url, bool allowLocal);

}  // namespace solvane::daemon
