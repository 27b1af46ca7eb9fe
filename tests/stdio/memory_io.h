// In-memory ends for the stdio transport: a source that hands out scripted chunks (so a test
// decides exactly where reads split the input) and a sink that records every write.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server-stdio/byte_io.h"

namespace solvane::stdio::testing {

// Hands out its chunks in order; a chunk longer than the reader's capacity is handed out over
// several reads. After the last chunk: the end of input, or `failure` when set.
class ScriptedSource final : public ByteSource {
 public:
  explicit ScriptedSource(std::vector<std::string> script,
                          std::optional<std::string> failureText = std::nullopt)
      : chunks(script.begin(), script.end()), failure(std::move(failureText)) {}

  // `text` cut into pieces of `step` bytes (the last may be shorter).
  static std::vector<std::string> Pieces(std::string_view text, std::size_t step) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += step) {
      pieces.emplace_back(text.substr(at, step));
    }
    return pieces;
  }

  Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    ++reads;
    while (!chunks.empty() && chunks.front().empty()) chunks.pop_front();
    if (chunks.empty()) {
      if (failure) return Fail(*failure);
      return std::size_t{0};
    }
    std::string& chunk = chunks.front();
    const std::size_t n = std::min(capacity, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    return n;
  }

  [[nodiscard]] std::size_t Reads() const { return reads; }

 private:
  std::deque<std::string> chunks;
  std::optional<std::string> failure;
  std::size_t reads = 0;
};

class RecordingSink final : public ByteSink {
 public:
  using ByteSink::Write;
  // Each Write is recorded whole, its pieces joined.
  void Write(std::span<const std::string_view> pieces) override {
    std::string& write = writes.emplace_back();
    for (std::string_view piece : pieces) write += piece;
  }

  [[nodiscard]] std::string Text() const {
    std::string all;
    for (const auto& write : writes) all += write;
    return all;
  }

  std::vector<std::string> writes;
};

}  // namespace solvane::stdio::testing
