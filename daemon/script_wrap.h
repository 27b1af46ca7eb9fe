// Turns the "code" of an eval-js command into the function body that W3C "Execute Script" runs,
// so that both a bare expression ("document.title") and a body with `return` give a value.
#pragma once

#include <string>
#include <string_view>

namespace solvane::daemon {

enum class ScriptForm {
  Expression,  // wrapped as `return (code\n);`: the value is the expression's value
  Body,        // run as written: the value is whatever the code returns (nothing: null)
};

struct WrappedScript {
  ScriptForm form;
  std::string body;
};

// The rule, decided from the text alone so that the code runs exactly once and no eval() is
// needed (pages with a strict Content-Security-Policy forbid it):
//   - code with a `return` statement or a `;` between two statements at the outermost bracket
//     level (a `return` inside brackets belongs to a callback of an expression), or that starts with a statement keyword (var, let, const, if, for, while,
//     do, switch, try, throw, function, class) is a function body and runs as written;
//   - anything else is one expression: what follows its last token (semicolons, blanks, a
//     comment) is dropped and it is wrapped as `return (<code>\n);`.
// Strings, template literals and comments are skipped while scanning; regular-expression
// literals are not recognised, so a `;` or the word return inside one counts.
// A promise returned either way is awaited by the browser.
[[nodiscard]] WrappedScript WrapScript(std::string_view code);

}  // namespace solvane::daemon
