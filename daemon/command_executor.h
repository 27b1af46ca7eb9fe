// The seam between the daemon's HTTP front and whatever carries out its commands, so that the
// front's rules (routes, refusals, reply format) are testable with a fake behind it.
#pragma once

#include <map>
#include <string>

#include "common/json.h"

namespace solvane::daemon {

using CommandParams = std::map<std::string, std::string>;

struct CommandReply {
  bool success = false;
  Json data;              // null: no "data" in the reply
  std::string error;      // the message when success is false
  Json dialog = nullptr;  // an open JavaScript dialog, for commands that ask (null: none)
};

// Implementations are safe to call from any thread.
class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual CommandReply Execute(const std::string& action, const CommandParams& params) = 0;
  // The whole body of the reply to GET /status.
  virtual std::string StatusReply() = 0;
};

}  // namespace solvane::daemon
