#include "daemon/cdp_script.h"

namespace solvane::daemon {

namespace {

// Values that JSON.stringify writes exactly as chromedriver's serialiser does travel as JSON
// text (numbers then read as JavaScript spells them); anything else (elements, windows, typed
// arrays, toJSON, shared or cyclic objects) is kept for chromedriver. Errors without a `code`
// get chromedriver's text here: the message, else the thrown string, else nothing; the others
// (null, undefined, DOMExceptions, whose code chromedriver reads as a status) are kept too.
constexpr const char* kWrapperHead = R"JS((async (run) => {
const keep = (kind, v) => {
  Object.defineProperty(window, '__solvaneKept', {value: {kind, v}, configurable: true, writable: true});
  return {k: kind};
};
let v;
try { v = await run.call(window); } catch (e) {
  if (e === null || e === undefined || e.code) return keep('kt', e);
  const m = e.message || e;
  return {k: 'e', m: typeof m === 'string' ? m : ''};
}
const seen = new Set();
const plain = (x, depth) => {
  if (x === null || x === undefined) return true;
  const t = typeof x;
  if (t === 'string' || t === 'boolean' || t === 'number') return true;
  if (t !== 'object' || depth > 100 || seen.has(x) || 'toJSON' in x) return false;
  seen.add(x);
  const p = Object.getPrototypeOf(x);
  if (Array.isArray(x)) {
    if (p !== Array.prototype) return false;
    for (let i = 0; i < x.length; i++) if (!plain(x[i], depth + 1)) return false;
    return true;
  }
  if (p !== Object.prototype && p !== null) return false;
  for (const key of Object.keys(x)) {
    const y = x[key];
    if (y === undefined || !plain(y, depth + 1)) return false;
  }
  return true;
};
try {
  if (plain(v, 0)) return {k: 'v', j: v === undefined ? 'null' : JSON.stringify(v)};
} catch (e) {}
return keep('kv', v);
})(function() {
)JS";

constexpr const char* kWrapperTail = "\n})";

const Json* member(const Json& object, std::string_view key) {
  return object.is_object() ? FindMember(object, key) : nullptr;
}

std::string stringMember(const Json& object, std::string_view key) {
  const Json* found = member(object, key);
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
}

Evaluation scriptError(const std::string& message) {
  return {EvaluationKind::ScriptError, Json(), FirstLine("javascript error: " + message)};
}

}  // namespace

const char* const kCollectKeptValueScript =
    "const k = window.__solvaneKept; delete window.__solvaneKept;"
    "if (!k) throw new Error('the script result is no longer in the page');"
    "if (k.kind === 'kt') throw k.v;"
    "return k.v;";

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string EvaluationExpression(const std::string& body) {
  return kWrapperHead + body + kWrapperTail;
}

Evaluation DecodeEvaluation(const Json& evaluateResult) {
  if (const Json* details = member(evaluateResult, "exceptionDetails"); details != nullptr) {
    // The wrapper catches everything the body throws; what reaches here kept it from compiling.
    const Json* exception = member(*details, "exception");
    std::string description = exception ? stringMember(*exception, "description") : "";
    std::string className = exception ? stringMember(*exception, "className") : "";
    if (description.empty()) description = stringMember(*details, "text");
    description = FirstLine(description);
    std::string prefix = className + ": ";
    if (!className.empty() && description.rfind(prefix, 0) == 0) {
      description = description.substr(prefix.size());
    }
    return scriptError(description);
  }
  const Json* result = member(evaluateResult, "result");
  const Json* answer = result ? member(*result, "value") : nullptr;
  std::string kind = answer ? stringMember(*answer, "k") : "";
  if (kind == "v") {
    auto value = DecodeJson(stringMember(*answer, "j"), JsonInput::WholeText);
    if (value) return {EvaluationKind::Value, std::move(*value), ""};
  } else if (kind == "e") {
    return scriptError(stringMember(*answer, "m"));
  } else if (kind == "kv") {
    return {EvaluationKind::KeptValue, Json(), ""};
  } else if (kind == "kt") {
    return {EvaluationKind::KeptException, Json(), ""};
  }
  return {EvaluationKind::ScriptError, Json(), "the browser gave no script result"};
}

}  // namespace solvane::daemon
