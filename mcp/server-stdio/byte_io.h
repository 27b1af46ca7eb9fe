// The two byte ends of the stdio transport: where request bytes come from and where response
// bytes go. The framing loop sees only these interfaces, so tests script both ends in memory.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace solvane::stdio {

// A stream of incoming bytes. Used by one thread at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `capacity` (> 0) bytes into `buffer`, waiting until at least one byte is
  // available. Returns the count, 0 at the end of input, or the error that stopped the read.
  [[nodiscard]] virtual Result<std::size_t> Read(char* buffer, std::size_t capacity) = 0;
};

// A stream of outgoing bytes. Used by one thread at a time.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of the pieces, in order, as one message, or stops at the first failure. Failures
  // are not reported: the only reader of this output is the client, and when it is gone there
  // is no one left to tell.
  virtual void Write(std::span<const std::string_view> pieces) = 0;
  void Write(std::initializer_list<std::string_view> pieces) {
    Write(std::span<const std::string_view>(pieces.begin(), pieces.size()));
  }
};

// Reads a descriptor that it does not own (standard input). Interrupted reads are retried; a
// descriptor left non-blocking by the parent process is waited on instead of spun on.
class FdByteSource final : public ByteSource {
 public:
  // `name` appears in error texts ("read <name>: <system error>").
  FdByteSource(int descriptor, std::string name);
  [[nodiscard]] Result<std::size_t> Read(char* buffer, std::size_t capacity) override;

 private:
  int fd;
  std::string sourceName;
};

// Writes straight to a descriptor that it does not own (standard output), without a buffer of
// its own: the pieces go out in gathering writes, and each Write is complete on the descriptor
// when it returns. Interrupted and partial
// writes are continued. A closed pipe raises SIGPIPE, whose default action ends the process.
class FdByteSink final : public ByteSink {
 public:
  explicit FdByteSink(int descriptor) : fd(descriptor) {}
  using ByteSink::Write;
  void Write(std::span<const std::string_view> pieces) override;

 private:
  // At most kPiecesPerCall pieces; false when the descriptor failed.
  bool writeAll(std::span<const std::string_view> pieces);
  int fd;
};

}  // namespace solvane::stdio
