#include "daemon/element_handle.h"

#include "common/handle_text.h"
#include "daemon/snapshot_script.h"

namespace solvane::daemon {

std::string HandleSelector(std::string_view part) {
  return "[" + std::string(kHandleAttribute) + "=\"" + std::string(part) + "\"]";
}

std::optional<HandlePath> ParseHandle(std::string_view text) {
  auto parts = SplitHandle(text);
  if (!parts) return std::nullopt;
  HandlePath path;
  for (std::string_view frame : parts->frames) {
    path.frames.push_back(HandleSelector(frame));
    path.framePath.append(frame);
  }
  path.selector = HandleSelector(parts->last);
  return path;
}

}  // namespace solvane::daemon
