/*
 * Copies literal text up to the next verb, turning "%%" into "%" on the way.
 */
#include "common/format.h"

namespace solvane::format_detail {

std::string_view copyToNextVerb(std::string& out, std::string_view format, bool& found) {
  found = false;
  while (!format.empty()) {
    const auto percent = format.find('%');
    if (percent == std::string_view::npos || percent + 1 >= format.size()) {
      out += format;
      return {};
    }
    out += format.substr(0, percent);
    const char verb = format[percent + 1];
    format.remove_prefix(percent + 2);
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // The verb's letter is dropped unchecked, since the argument's type alone decides how it
    // prints.
    found = true;
    return format;
  }
  return format;
}

}  // namespace solvane::format_detail
