// Compact JSON text whose large strings stay where they are until the text is written: a 50 MB
// page is escaped piece by piece into a small buffer on its way out, instead of first into a
// second, larger copy of itself. The size of the whole is known beforehand (strings are measured
// without being encoded), so a transport can announce its length first.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace solvane {

// How a string held by reference is written.
enum class JsonStringForm {
  Quoted,    // as AppendJsonString: the system's escapes, in quotes
  Plain,     // as AppendPlainJsonText: JSON's required escapes only, no quotes
  Verbatim,  // as it is: text that is JSON already
};

class StreamedJson {
 public:
  // Strings shorter than this are encoded at once; copying them costs less than keeping track.
  static constexpr std::size_t kReferencedFrom = std::size_t{64} << 10;
  // What a transport writes at a time when it writes through a buffer: a pipe's default
  // capacity, and small enough to stay in the processor's cache.
  static constexpr std::size_t kWriteBytes = std::size_t{64} << 10;

  StreamedJson() = default;
  explicit StreamedJson(std::string compactJson);

  // Keeps `value` for as long as this text (or a copy of it) lives, so that strings inside the
  // returned value can be appended by reference.
  const Json& Keep(Json value);

  // The text at the end, to append bytes that are already JSON to. Valid until the next
  // AppendString or AppendJson.
  std::string& Text();

  // Appends `text` in `form`. From kReferencedFrom bytes on, only a reference is kept and its
  // encoded size measured: `text` must outlive this text and every copy of it (see Keep).
  void AppendString(std::string_view text, JsonStringForm form);

  // Appends all of `other` by reference: `other` must outlive this text and not move.
  void AppendJson(const StreamedJson& other);

  // Bytes of the whole text.
  [[nodiscard]] std::size_t Size() const;

  // The text as consecutive pieces, when none of it is waiting to be encoded (so that a
  // transport gathers them into one write); nullopt otherwise. The pieces view this text.
  [[nodiscard]] std::optional<std::vector<std::string_view>> Pieces() const;

  // The whole text in one string.
  [[nodiscard]] std::string Joined() const;

  // Hands the text out in order, a buffer at a time. The text must outlive the cursor and not
  // change while it is read.
  class Cursor {
   public:
    explicit Cursor(const StreamedJson& json) : text(&json) {}
    // Appends the next bytes to `out` until it holds at least `limit` bytes or the text ends.
    // An escape or a UTF-8 sequence is never cut, so `out` may pass `limit`: by a few bytes
    // usually, by up to five times the room that was left when every byte needs a six-byte
    // escape. Returns false when nothing was left to append.
    bool Fill(std::string& out, std::size_t limit);

   private:
    const StreamedJson* text;
    std::size_t part = 0;
    std::size_t offset = 0;  // bytes of the current part's source already handed out
    bool opened = false;     // the opening quote of a Quoted part is out
  };

 private:
  struct Part {
    std::string owned;        // a piece of finished JSON, when `referenced` is not set
    std::string_view source;  // the referenced string
    bool referenced = false;
    JsonStringForm form = JsonStringForm::Verbatim;
    std::size_t encodedSize = 0;  // of a referenced part
    [[nodiscard]] std::size_t Size() const { return referenced ? encodedSize : owned.size(); }
  };

  std::vector<Part> parts;
  std::vector<std::shared_ptr<const Json>> kept;
};

}  // namespace solvane
