// How a WebDriver script body runs over the DevTools protocol with the results and error texts
// that chromedriver's "Execute Script" gives: the page itself sorts the outcome into what the
// protocol can carry as is and what only chromedriver can shape (element references, windows,
// exotic values and errors), which it keeps for the W3C channel to collect.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace solvane::daemon {

// A JavaScript expression for Runtime.evaluate (with awaitPromise and returnByValue) that runs
// `body` as the body of a function called with `this` the window and no arguments, awaits a
// returned promise, and answers an object that DecodeEvaluation reads.
[[nodiscard]] std::string EvaluationExpression(const std::string& body);

enum class EvaluationKind : std::uint8_t {
  Value = 0,          // `value` is the result exactly as chromedriver would give it
  ScriptError = 1,    // `text` is chromedriver's one-line error message
  KeptValue = 2,      // the result waits in the page for kCollectKeptValueScript
  KeptException = 3,  // the exception waits in the page for kCollectKeptValueScript
};

struct Evaluation {
  EvaluationKind kind = EvaluationKind::Value;
  Json value;
  std::string text;
};

// Reads the "result" of Runtime.evaluate on an EvaluationExpression: the wrapper's answer, or
// the exception that kept the expression from running at all (a syntax error in the body).
// An answer of any other shape is an error text.
[[nodiscard]] Evaluation DecodeEvaluation(const Json& evaluateResult);

// A W3C script body, run in the same frame, that returns the kept result (or throws the kept
// exception) and forgets it, so that chromedriver serialises it as it always does.
extern const char* const kCollectKeptValueScript;

// The text of the first line, as chromedriver's messages are reported.
[[nodiscard]] std::string FirstLine(const std::string& text);

}  // namespace solvane::daemon
