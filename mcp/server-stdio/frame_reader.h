// Buffered reading of framed input: header lines up to a line feed, and bodies of an exact
// length. Bytes read ahead stay in the buffer for the next call, so one reader must serve the
// whole input.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "common/error.h"
#include "mcp/server-stdio/byte_io.h"

namespace solvane::stdio {

// Reads from one ByteSource through a 4096-byte buffer. Not thread-safe; it does not own the
// source, which must outlive it.
class FrameReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit FrameReader(ByteSource& byteSource) : source(byteSource) {}

  // Replaces `line` with the bytes up to and including the next line feed and returns true. At
  // the end of input it returns false; the bytes of a last line without a line feed are then
  // discarded. Fails on a read error, or when more than `maxLength` bytes (line feed included)
  // arrive without a line feed, so no input can make a line grow without bound.
  [[nodiscard]] Result<bool> ReadLine(std::string& line, std::size_t maxLength);

  // The next byte without consuming it (the next read starts with it), or nullopt at the end of
  // input. Lets a caller choose how to read a line before reading it. Fails on a read error.
  [[nodiscard]] Result<std::optional<char>> PeekByte();

  // Appends exactly `length` bytes to `out`, repeating short reads. Memory grows as the bytes
  // arrive, never by `length` up front, so an announced size costs nothing until it is sent.
  // Fails on a read error or when the input ends first.
  [[nodiscard]] Status ReadExact(std::size_t length, std::string& out);

 private:
  // Refills the empty buffer. Returns the number of bytes now buffered, 0 at the end of input.
  Result<std::size_t> fill();
  [[nodiscard]] std::size_t buffered() const { return end - begin; }

  ByteSource& source;
  std::array<char, kBufferSize> buffer{};
  std::size_t begin = 0;  // first unread byte
  std::size_t end = 0;    // one past the last buffered byte
};

}  // namespace solvane::stdio
