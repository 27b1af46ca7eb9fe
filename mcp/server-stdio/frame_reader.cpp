/*
 * Cuts a byte stream into lines and exact-length bodies. The bytes from begin up to end are the
 * unread part of the buffer, shared by all the reading methods, so what one call read ahead is
 * where the next one starts. The buffer is refilled only once it is empty, because fill overwrites
 * it from the front.
 */
#include "mcp/server-stdio/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "common/format.h"

namespace solvane::stdio {
namespace {

// Bodies longer than the buffer are read straight into their destination in steps of this size,
// which bounds how far memory runs ahead of the bytes actually received.
constexpr std::size_t kBodyStep = std::size_t{64} * 1024;

}  // namespace

Result<std::size_t> FrameReader::fill() {
  // Emptied before the read, so that after an error or the end of input no old bytes count as
  // unread.
  begin = 0;
  end = 0;
  auto n = source.Read(buffer.data(), buffer.size());
  if (!n) return Fail(n.error());
  end = *n;
  return *n;
}

Result<bool> FrameReader::ReadLine(std::string& line, std::size_t maxLength) {
  line.clear();
  for (;;) {
    if (buffered() == 0) {
      auto n = fill();
      if (!n) return Fail(n.error());
      if (*n == 0) {
        line.clear();
        return false;
      }
    }
    const char* first = buffer.data() + begin;
    const char* feed = static_cast<const char*>(std::memchr(first, '\n', buffered()));
    const std::size_t take =
        feed != nullptr ? static_cast<std::size_t>(feed - first) + 1 : buffered();
    // Checked before appending, so `line` never exceeds the limit: with a limit of 8, 5 bytes held
    // and 4 more to take, the call fails and those 4 stay unread in the buffer.
    if (line.size() + take > maxLength) {
      return Fail(Format("line longer than %d bytes", maxLength));
    }
    line.append(first, take);
    begin += take;
    if (feed != nullptr) return true;
  }
}

Result<std::optional<char>> FrameReader::PeekByte() {
  if (buffered() == 0) {
    auto n = fill();
    if (!n) return Fail(n.error());
    if (*n == 0) return std::optional<char>();
  }
  return std::optional<char>(buffer[begin]);
}

Status FrameReader::ReadExact(std::size_t length, std::string& out) {
  std::size_t remaining = length;
  // A length of 0 returns at once without touching the source, so an empty body never waits for
  // input.
  while (remaining > 0) {
    if (buffered() > 0) {
      const std::size_t take = std::min(remaining, buffered());
      out.append(buffer.data() + begin, take);
      begin += take;
      remaining -= take;
      continue;
    }
    std::size_t received = 0;
    // A rest smaller than the buffer goes through fill, which may also pick up the start of the
    // next message. With 9000 bytes missing, a direct read that brings 6000 leaves 3000 for the
    // buffer.
    if (remaining >= buffer.size()) {
      // Large rest: read directly into `out`, never past the body, so nothing is read ahead.
      const std::size_t step = std::min(remaining, kBodyStep);
      const std::size_t oldSize = out.size();
      out.resize(oldSize + step);
      auto n = source.Read(out.data() + oldSize, step);
      // Cut back to what arrived, also on failure, so no filler bytes from the resize remain in
      // `out`.
      out.resize(oldSize + (n ? *n : 0));
      if (!n) return Fail(n.error());
      received = *n;
      remaining -= received;
    } else {
      // `remaining` is left alone here; the next pass copies from the buffer and counts the bytes
      // then.
      auto n = fill();
      if (!n) return Fail(n.error());
      received = *n;
    }
    if (received == 0) {
      return Fail(
          Format("unexpected end of input after %d of %d bytes", length - remaining, length));
    }
  }
  return {};
}

}  // namespace solvane::stdio
