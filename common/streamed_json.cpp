#include "common/streamed_json.h"

#include <algorithm>

#include "common/json_writer.h"

namespace solvane {
namespace {

// Encoding is never cut short of this many source bytes, so that a window always holds a whole
// UTF-8 sequence.
constexpr std::size_t kSmallestWindow = 4;

bool continuesSequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of a window of `source` that starts at `from` (a cut that splits no sequence) and holds
// about `room` bytes, moved back so that it splits no valid UTF-8 sequence either: to the nearest
// of the last four positions whose byte starts no continuation. When all four continue a
// sequence, no valid sequence (one lead and at most three continuations) can span the cut.
std::size_t windowEnd(std::string_view source, std::size_t from, std::size_t room) {
  const std::size_t end = from + std::max(room, kSmallestWindow);
  if (end >= source.size()) return source.size();
  for (std::size_t back = 0; back < kSmallestWindow; ++back) {
    if (!continuesSequence(source[end - back])) return end - back;
  }
  return end;
}

void appendEncoded(std::string& out, std::string_view text, JsonStringForm form) {
  switch (form) {
    case JsonStringForm::Quoted:
      AppendJsonString(out, text);
      return;
    case JsonStringForm::Plain:
      AppendPlainJsonText(out, text);
      return;
    case JsonStringForm::Verbatim:
      out += text;
      return;
  }
}

std::size_t encodedSize(std::string_view text, JsonStringForm form) {
  switch (form) {
    case JsonStringForm::Quoted:
      return EncodedJsonStringSize(text);
    case JsonStringForm::Plain:
      return PlainJsonTextSize(text);
    case JsonStringForm::Verbatim:
      break;
  }
  return text.size();
}

}  // namespace

StreamedJson::StreamedJson(std::string compactJson) {
  parts.push_back(Part{std::move(compactJson), {}, false, JsonStringForm::Verbatim, 0});
}

const Json& StreamedJson::Keep(Json value) {
  return *kept.emplace_back(std::make_shared<const Json>(std::move(value)));
}

std::string& StreamedJson::Text() {
  if (parts.empty() || parts.back().referenced) parts.emplace_back();
  return parts.back().owned;
}

void StreamedJson::AppendString(std::string_view text, JsonStringForm form) {
  if (text.size() < kReferencedFrom) {
    appendEncoded(Text(), text, form);
    return;
  }
  parts.push_back(Part{{}, text, true, form, encodedSize(text, form)});
}

void StreamedJson::AppendJson(const StreamedJson& other) {
  for (const Part& part : other.parts) {
    if (part.referenced) {
      parts.push_back(part);
    } else if (!part.owned.empty()) {
      parts.push_back(Part{{}, part.owned, true, JsonStringForm::Verbatim, part.owned.size()});
    }
  }
  kept.insert(kept.end(), other.kept.begin(), other.kept.end());
}

std::size_t StreamedJson::Size() const {
  std::size_t size = 0;
  for (const Part& part : parts) size += part.Size();
  return size;
}

std::optional<std::vector<std::string_view>> StreamedJson::Pieces() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(parts.size());
  for (const Part& part : parts) {
    if (!part.referenced) {
      pieces.emplace_back(part.owned);
    } else if (part.form == JsonStringForm::Verbatim) {
      pieces.push_back(part.source);
    } else {
      return std::nullopt;
    }
  }
  return pieces;
}

std::string StreamedJson::Joined() const {
  std::string out;
  out.reserve(Size() + 1);  // room for the line feed some transports append
  for (const Part& part : parts) {
    if (part.referenced) {
      appendEncoded(out, part.source, part.form);
    } else {
      out += part.owned;
    }
  }
  return out;
}

bool StreamedJson::Cursor::Fill(std::string& out, std::size_t limit) {
  const std::size_t before = out.size();
  while (out.size() < limit && part < text->parts.size()) {
    const Part& current = text->parts[part];
    const std::size_t room = limit - out.size();
    if (!current.referenced || current.form == JsonStringForm::Verbatim) {
      const std::string_view bytes = current.referenced ? current.source : current.owned;
      const std::size_t n = std::min(room, bytes.size() - offset);
      out.append(bytes, offset, n);
      offset += n;
    } else if (current.form == JsonStringForm::Plain) {
      const std::size_t n = std::min(room, current.source.size() - offset);
      AppendPlainJsonText(out, current.source.substr(offset, n));
      offset += n;
    } else {
      if (!opened) {
        out.push_back('"');
        opened = true;
      }
      const std::size_t end = windowEnd(current.source, offset, room);
      AppendJsonStringContent(out, current.source.substr(offset, end - offset));
      offset = end;
      if (offset == current.source.size()) out.push_back('"');
    }
    const std::size_t length = current.referenced ? current.source.size() : current.owned.size();
    if (offset == length) {
      ++part;
      offset = 0;
      opened = false;
    }
  }
  return out.size() > before;
}

}  // namespace solvane
