// Error values shared by every module: a message plus, when the error wraps a lower one, that
// cause. Nothing in the project throws across a module boundary; failures travel as Result<T>.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace solvane {

// An immutable error. Text() is the full message: for a wrapping error that is its own prefix
// followed by the full text of the cause ("failed to open tab: " + cause), so the chain reads as
// one sentence while the cause stays reachable through Cause().
class Error {
 public:
  explicit Error(std::string message) : text(std::move(message)) {}

  // Builds prefix + cause.Text(), keeping cause attached. The prefix carries its own separator
  // (usually ": "), because some formats put the wrapped text elsewhere than after a colon.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    Error wrapped(std::string(prefix) + cause.text);
    wrapped.cause = std::make_shared<const Error>(cause);
    return wrapped;
  }

  [[nodiscard]] const std::string& Text() const { return text; }
  [[nodiscard]] const Error* Cause() const { return cause.get(); }

  // The innermost error of the chain: the one that says what actually went wrong.
  [[nodiscard]] const Error& Root() const {
    const Error* e = this;
    while (e->cause) e = e->cause.get();
    return *e;
  }

 private:
  std::string text;
  std::shared_ptr<const Error> cause;
};

template <typename T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

inline tl::unexpected<Error> Fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}

inline tl::unexpected<Error> Fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace solvane
