#include "mcp/log_redaction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "mcp/typed_text.h"

namespace solvane::mcp {
namespace {

// How many levels of JSON inside JSON strings are looked into.
constexpr int kMaxStringNesting = 4;
// Longer keys are never secret names; they are not decoded.
constexpr std::size_t kMaxKeyLength = 256;

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Replacement {
  Span span;
  std::string text;
};

// A string or number member of an object, noted until the object ends: whether it is secret
// depends on its siblings.
struct ScalarMember {
  std::string key;  // decoded, ASCII lower case
  Span value;       // the token, quotes included
  bool isString = false;
};

// The members of an object nested under "fields" or "params": the text typed into each field
// of a several-field fill, or a daemon command's parameters. Whether they are secret depends on
// the "action" beside the object.
struct NestedMembers {
  std::string key;  // "fields" or "params"
  std::vector<ScalarMember> scalars;
};

struct Frame {
  bool isObject = false;
  // Every scalar member is noted, not only those that may matter (see NestedMembers).
  bool notesAll = false;
  std::string keyInParent;    // the member this object is the value of; empty in arrays
  bool expectingKey = false;  // objects: the next string is a key
  bool keyRead = false;       // objects: a key was read, its ':' not yet
  bool expectingValue = false;
  std::string key;
  std::vector<ScalarMember> scalars;
  std::vector<NestedMembers> nested;
};

bool holdsNestedMembers(std::string_view key) { return key == "fields" || key == "params"; }

// `parent` is the frame the bracket opens in, if any.
Frame openFrame(char bracket, const Frame* parent) {
  Frame frame;
  frame.isObject = bracket == '{';
  frame.expectingKey = frame.isObject;
  if (parent != nullptr && parent->isObject && parent->expectingValue) {
    frame.keyInParent = parent->key;
    frame.notesAll = frame.isObject && holdsNestedMembers(parent->key);
  }
  return frame;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool namesSecret(const std::string& key) {
  static constexpr std::array<std::string_view, 6> kWords = {"password", "passwd",  "secret",
                                                             "token",    "api_key", "apikey"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view word) { return key.find(word) != std::string::npos; });
}

// Members worth noting until their object ends: the ones that may be secret, and the action
// that makes a "value" or a "key" one.
bool mayMatter(const std::string& key) {
  return key == "action" || key == "value" || key == "key" || key == "text" || namesSecret(key);
}

// The end of the string token that starts with the quote at `begin` (past its closing quote, or
// the end of the text when it is cut short).
std::size_t stringEnd(std::string_view text, std::size_t begin) {
  // Quotes are found with memchr (page sources make long strings); one preceded by an odd number
  // of backslashes is escaped.
  std::size_t pos = begin + 1;
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '"', text.size() - pos);
    if (found == nullptr) return text.size();
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > begin + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    pos = quote + 1;
  }
  return text.size();
}

// The decoded content of a string token; nullopt when it does not decode (cut short, bad escape).
std::optional<std::string> decodeString(std::string_view token) {
  if (token.size() < 2 || token.back() != '"') return std::nullopt;
  const std::string_view content = token.substr(1, token.size() - 2);
  if (content.find('\\') == std::string_view::npos) return std::string(content);
  auto decoded = DecodeJson(token, JsonInput::WholeText);
  if (!decoded || !decoded->is_string()) return std::nullopt;
  return decoded->get<std::string>();
}

std::size_t tokenEnd(std::string_view text, std::size_t begin) {
  const auto end = text.find_first_of(",}]: \t\r\n\"{[", begin);
  return end == std::string_view::npos ? text.size() : end;
}

std::string redactedToken(std::string_view token, bool isString) {
  std::size_t bytes = token.size();
  if (isString) {
    auto decoded = decodeString(token);
    // A string cut short counts what it has: the bytes after the opening quote.
    bytes = decoded ? decoded->size() : token.size() - 1;
  }
  return "\"[redacted, " + std::to_string(bytes) + " bytes]\"";
}

class Redactor {
 public:
  Redactor(std::string_view input, int nesting) : text(input), nestingLeft(nesting) {}

  std::vector<Replacement> Run() {
    for (std::size_t pos = 0; pos < text.size();) pos = step(pos);
    while (!frames.empty()) closeFrame();
    std::sort(found.begin(), found.end(), [](const Replacement& a, const Replacement& b) {
      return a.span.begin < b.span.begin;
    });
    return std::move(found);
  }

 private:
  std::size_t step(std::size_t pos) {
    const char c = text[pos];
    if (frames.empty()) {
      // Outside JSON only a container opens; other text (a log label, an id) is passed over.
      if (c == '{' || c == '[') frames.push_back(openFrame(c, nullptr));
      return pos + 1;
    }
    Frame& top = frames.back();
    switch (c) {
      case '{':
      case '[': {
        Frame opened = openFrame(c, &top);
        valueSeen();
        frames.push_back(std::move(opened));
        return pos + 1;
      }
      case '}':
      case ']':
        closeFrame();
        return pos + 1;
      case ':':
        if (top.isObject && top.keyRead) {
          top.keyRead = false;
          top.expectingValue = true;
        }
        return pos + 1;
      case ',':
        if (top.isObject) {
          top.expectingKey = true;
          top.keyRead = false;
          top.expectingValue = false;
        }
        return pos + 1;
      case '"':
        return stringToken(pos);
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        return pos + 1;
      default: {
        const std::size_t end = std::max(tokenEnd(text, pos), pos + 1);
        if (top.isObject && top.expectingValue) {
          if (top.notesAll || mayMatter(top.key))
            top.scalars.push_back({top.key, {pos, end}, false});
          valueSeen();
        }
        return end;
      }
    }
  }

  std::size_t stringToken(std::size_t begin) {
    const std::size_t end = stringEnd(text, begin);
    Frame& top = frames.back();
    const std::string_view token = text.substr(begin, end - begin);
    if (top.isObject && top.expectingKey) {
      top.expectingKey = false;
      top.keyRead = true;
      auto key = token.size() <= kMaxKeyLength + 2 ? decodeString(token) : std::nullopt;
      top.key = key ? lowerAscii(std::move(*key)) : std::string();
      return end;
    }
    if (top.isObject && top.expectingValue) {
      if (top.notesAll || mayMatter(top.key)) top.scalars.push_back({top.key, {begin, end}, true});
      valueSeen();
    }
    lookInside(token, begin);
    return end;
  }

  // A string whose content is JSON (a record carried as text) may hold a secret of its own.
  void lookInside(std::string_view token, std::size_t begin) {
    if (nestingLeft == 0 || token.size() < 4 || (token[1] != '{' && token[1] != '[')) return;
    auto content = decodeString(token);
    if (!content) return;
    auto redacted = redact(*content, nestingLeft - 1);
    if (!redacted) return;
    std::string encoded;
    AppendJsonString(encoded, *redacted);
    found.push_back({{begin, begin + token.size()}, std::move(encoded)});
  }

  void valueSeen() {
    Frame& top = frames.back();
    if (!top.isObject) return;
    top.expectingValue = false;
    top.key.clear();
  }

  void closeFrame() {
    Frame frame = std::move(frames.back());
    frames.pop_back();
    if (!frames.empty()) {
      valueSeen();
      if (frame.notesAll && frames.back().isObject) {
        frames.back().nested.push_back({frame.keyInParent, std::move(frame.scalars)});
        return;
      }
    }
    if (!frame.isObject) return;
    const std::string action = actionOf(frame);
    // web_interact's fill and its result, the daemon's fill-form command, a press that types,
    // and the answer typed into a prompt (web_dialog's accept, the daemon's dialog command).
    const bool fill = action == "fill" || action == "filled";
    const bool press = action == "press" || action == "pressed";
    for (const auto& member : frame.scalars) {
      const bool typed = (fill && member.key == "value") ||
                         (action == "accept" && member.key == "text") ||
                         (press && (member.key == "key" || member.key == "value") &&
                          ChordTypesText(tokenText(member)));
      if (namesSecret(member.key) || typed) redactMember(member);
    }
    for (const auto& nested : frame.nested) {
      for (const auto& member : nested.scalars) {
        const bool typed =
            (fill && nested.key == "fields") ||
            (nested.key == "params" &&
             ((action == "fill-form" && member.key == "value") ||
              (action == "dialog" && member.key == "text") ||
              (action == "press" && member.key == "key" && ChordTypesText(tokenText(member)))));
        if (namesSecret(member.key) || typed) redactMember(member);
      }
    }
  }

  // The decoded text of a member's token: a string's content, or a number as written.
  std::string tokenText(const ScalarMember& member) const {
    const auto token = text.substr(member.value.begin, member.value.end - member.value.begin);
    if (!member.isString) return std::string(token);
    auto decoded = decodeString(token);
    return decoded ? std::move(*decoded) : std::string(token.substr(1));
  }

  std::string actionOf(const Frame& frame) const {
    std::string action;
    for (const auto& member : frame.scalars) {
      if (member.key == "action" && member.isString) action = tokenText(member);
    }
    return action;
  }

  void redactMember(const ScalarMember& member) {
    const auto token = text.substr(member.value.begin, member.value.end - member.value.begin);
    // A string that held JSON was noted for re-encoding; the whole token goes instead.
    std::erase_if(found, [&](const Replacement& r) { return r.span.begin == member.value.begin; });
    found.push_back({member.value, redactedToken(token, member.isString)});
  }

 public:
  // The text with its secrets replaced; nullopt when it holds none.
  static std::optional<std::string> redact(std::string_view text, int nesting) {
    Redactor redactor(text, nesting);
    auto replacements = redactor.Run();
    if (replacements.empty()) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& r : replacements) {
      out.append(text, copied, r.span.begin - copied);
      out += r.text;
      copied = r.span.end;
    }
    out.append(text, copied);
    return out;
  }

 private:
  std::string_view text;
  int nestingLeft;
  std::vector<Frame> frames;
  std::vector<Replacement> found;
};

// Where the authority that starts at `from` (just past "://") ends, for the purpose of finding
// its user information: at the path, query or fragment, at the end of the line, or at the end
// of the JSON string it is written in (a backslash escapes the character after it).
std::size_t authorityEnd(std::string_view text, std::size_t from) {
  std::size_t at = from;
  // Each scan ends at the next "://" at the latest (its '/'), so the scans of a text are linear.
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\\') {
      if (at + 1 < text.size() && text[at + 1] == '/') break;  // an escaped slash: the path
      at += 2;
      continue;
    }
    if (c == '/' || c == '?' || c == '#' || c == '"' || c == '<' || c == '>' || c == '\n' ||
        c == '\r' || c == '\t') {
      break;
    }
    ++at;
  }
  return std::min(at, text.size());
}

// RedactUrlCredentials for the URLs written with one spelling of "://".
std::string redactCredentialsAfter(std::string text, std::string_view separator) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, at + 1)) {
    const std::size_t from = at + separator.size();
    const std::size_t end = authorityEnd(text, from);
    // The last '@' ends the user information: the browser reads "a@b:c@host" so too.
    const std::size_t sign = std::string_view(text).substr(from, end - from).rfind('@');
    if (sign == std::string_view::npos || sign == 0) continue;
    out.append(text, copied, from - copied);
    out += "***";
    copied = from + sign;
    at = copied;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

}  // namespace

std::string RedactUrlCredentials(std::string text) {
  // JSON may escape the slashes ("https:\/\/ada:pw@host"), and a raw body is logged as sent.
  return redactCredentialsAfter(redactCredentialsAfter(std::move(text), "://"), ":\\/\\/");
}

std::string RedactSecrets(std::string text) {
  auto redacted = Redactor::redact(text, kMaxStringNesting);
  return RedactUrlCredentials(redacted ? std::move(*redacted) : std::move(text));
}

}  // namespace solvane::mcp
