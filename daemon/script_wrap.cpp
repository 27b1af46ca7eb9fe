#include "daemon/script_wrap.h"

#include <array>
#include <cctype>

namespace solvane::daemon {

namespace {

bool isIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// Facts about the code gathered in one pass outside strings and comments.
struct ScanFacts {
  bool hasReturn = false;
  bool hasInnerSemicolon = false;  // a ';' at the outermost level followed by more code
  std::string firstWord;
  // Index just past the last character of code that is not blank, comment or an outermost ';'.
  std::size_t codeEnd = 0;
};

// Index just past the string literal that opens at `start` (quote char at code[start]).
std::size_t skipString(std::string_view code, std::size_t start) {
  char quote = code[start];
  std::size_t i = start + 1;
  while (i < code.size()) {
    if (code[i] == '\\') {
      i += 2;
      continue;
    }
    if (code[i] == quote) return i + 1;
    ++i;
  }
  return code.size();
}

ScanFacts scan(std::string_view code) {
  ScanFacts facts;
  int depth = 0;
  bool pendingSemicolon = false;  // an outermost ';' seen; real code after it makes it "inner"
  std::size_t i = 0;
  while (i < code.size()) {
    char c = code[i];
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      auto end = code.find('\n', i);
      i = end == std::string_view::npos ? code.size() : end;
      continue;
    }
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      auto end = code.find("*/", i + 2);
      i = end == std::string_view::npos ? code.size() : end + 2;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    if (pendingSemicolon && c != ';') facts.hasInnerSemicolon = true;
    if (c == '"' || c == '\'' || c == '`') {
      i = skipString(code, i);
      facts.codeEnd = i;
      continue;
    }
    if (isIdentifierChar(c)) {
      std::size_t start = i;
      while (i < code.size() && isIdentifierChar(code[i])) ++i;
      std::string_view word = code.substr(start, i - start);
      bool propertyName = start > 0 && code[start - 1] == '.';
      // A return inside brackets belongs to a function of the expression (a callback).
      if (word == "return" && !propertyName && depth == 0) facts.hasReturn = true;
      if (facts.codeEnd == 0) facts.firstWord = std::string(word);
      facts.codeEnd = i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (c == ';' && depth == 0) {
      pendingSemicolon = true;
    } else {
      facts.codeEnd = i + 1;
    }
    ++i;
  }
  return facts;
}

constexpr std::array<std::string_view, 12> kStatementKeywords = {
    "var", "let", "const", "if", "for", "while", "do", "switch", "try", "throw", "function",
    "class"};

}  // namespace

WrappedScript WrapScript(std::string_view code) {
  ScanFacts facts = scan(code);
  bool statementStart = false;
  for (auto keyword : kStatementKeywords) statementStart = statementStart || facts.firstWord == keyword;
  if (facts.hasReturn || facts.hasInnerSemicolon || statementStart) {
    return {ScriptForm::Body, std::string(code)};
  }
  // Dropping what follows the last code (semicolons, blanks, a trailing comment) keeps the
  // wrapped text an expression.
  std::string_view expression = code.substr(0, facts.codeEnd);
  // An empty expression would be a syntax error; an empty body gives null, which is what
  // running no code should give.
  if (expression.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return {ScriptForm::Body, std::string(code)};
  }
  return {ScriptForm::Expression, "return (" + std::string(expression) + "\n);"};
}

}  // namespace solvane::daemon
