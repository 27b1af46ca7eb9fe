/*
 * Pins down how WrapScript classifies a script. A lone expression comes back inside `return (...)`
 * with its trailing semicolons, spaces and comments cut off, while statements come back unchanged
 * as a function body. One test compares form and exact text over a table; the other feeds text
 * that ends inside a string, template or comment.
 */
#include "daemon/script_wrap.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

TEST(ScriptWrapTest, ExpressionsAreReturnedAndBodiesRunAsWritten) {
  struct Case {
    std::string code;
    ScriptForm form;
    std::string body;
  };
  // Semicolons inside strings, templates or an arrow function's braces separate no statements, and
  // `return` after a dot is a property name. The line feed before `)` ends any line comment left
  // in the text, which would otherwise swallow the parenthesis.
  const Case cases[] = {
      {"document.title", ScriptForm::Expression, "return (document.title\n);"},
      {"  1 + 2 ;; ", ScriptForm::Expression, "return (  1 + 2\n);"},
      {"document.title // the title", ScriptForm::Expression, "return (document.title\n);"},
      {"x; /* done */", ScriptForm::Expression, "return (x\n);"},
      {"({a: 1})", ScriptForm::Expression, "return (({a: 1})\n);"},
      {"[1, 2].map(x => { const y = x; return y * 2; })", ScriptForm::Expression,
       "return ([1, 2].map(x => { const y = x; return y * 2; })\n);"},
      {"'a;b' + \"return\" + `c;${1}`", ScriptForm::Expression,
       "return ('a;b' + \"return\" + `c;${1}`\n);"},
      {"obj.return", ScriptForm::Expression, "return (obj.return\n);"},
      {"// note\ndocument.title", ScriptForm::Expression, "return (// note\ndocument.title\n);"},
      {"fetch('/x').then(r => r.status)", ScriptForm::Expression,
       "return (fetch('/x').then(r => r.status)\n);"},
      {"return document.title;", ScriptForm::Body, "return document.title;"},
      {"const a = 1; return a + 1", ScriptForm::Body, "const a = 1; return a + 1"},
      {"document.body.innerHTML = ''; document.title", ScriptForm::Body,
       "document.body.innerHTML = ''; document.title"},
      {"let x = 5", ScriptForm::Body, "let x = 5"},
      {"if (a) b()", ScriptForm::Body, "if (a) b()"},
      {"function f() {}", ScriptForm::Body, "function f() {}"},
      {"", ScriptForm::Body, ""},
      {" ; ", ScriptForm::Body, " ; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    WrappedScript wrapped = WrapScript(c.code);
    EXPECT_EQ(wrapped.form, c.form);
    EXPECT_EQ(wrapped.body, c.body);
  }
}

TEST(ScriptWrapTest, UnterminatedStringsAndCommentsDoNotOverrun) {
  // The second input ends in a backslash, so skipping the escaped character blindly would step
  // past the end.
  for (const char* code : {"'abc", "\"a\\", "`x", "/* open", "a //"}) {
    SCOPED_TRACE(code);
    WrappedScript wrapped = WrapScript(code);
    EXPECT_FALSE(wrapped.body.empty());
  }
}

}  // namespace
}  // namespace solvane::daemon
