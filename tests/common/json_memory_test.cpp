// JsonDecodeMemory against the memory that decoding really takes: the process's peak resident
// size is reset (clear_refs), a text of each costly shape is decoded, and the growth of the peak
// must stay below the bound that the HTTP servers count for that text.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "common/json.h"

namespace solvane {
namespace {

constexpr std::size_t kTextBytes = std::size_t{4} << 20;

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
std::uint64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      std::uint64_t kib = 0;
      status >> kib;
      return kib << 10;
    }
  }
  return 0;
}

// Starts a new peak at the present resident size; false where the kernel does not allow it.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return !clear.fail();
}

// Copies of `item` (which ends with its separator) between `open` and `close`, about
// kTextBytes in all.
std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
  std::string text(open);
  while (text.size() < kTextBytes) text += item;
  text.pop_back();  // the last separator
  text += close;
  return text;
}

std::string distinctKeys() {
  std::string text = "{";
  for (int i = 0; text.size() < kTextBytes; ++i) text += "\"" + std::to_string(i) + "\":1,";
  text.back() = '}';
  return text;
}

TEST(JsonDecodeMemory, BoundsWhatDecodingTakesForEveryCostlyShape) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory swells the resident size that this measures";
#endif
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"one long string", "\"" + std::string(kTextBytes, 'a') + "\""},
      {"one long string of escapes", repeated("\"", "\\u00e9\\n,", "\"")},
      {"one-digit numbers", repeated("[", "1,", "]")},
      {"negative zeros (the general reader)", repeated("[", "-0,", "]")},
      {"empty strings", repeated("[", "\"\",", "]")},
      {"empty arrays", repeated("[", "[],", "]")},
      {"empty objects", repeated("[", "{},", "]")},
      {"short distinct keys", distinctKeys()},
      {"invalid UTF-8", "\"" + std::string(kTextBytes, '\xff') + "\""},
      {"deep nesting", std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.text;
    buffer.reserve(buffer.size() + kJsonReadPadding);
    const std::uint64_t bound = JsonDecodeMemory(buffer);
    if (!resetPeak()) {
      GTEST_SKIP() << "the peak resident size cannot be reset here";
    }
    const std::uint64_t before = statusBytes("VmRSS:");
    {
      auto decoded = DecodeJsonBuffer(buffer, JsonInput::WholeText);
      ASSERT_TRUE(decoded) << decoded.error().Text().substr(0, 200);
    }
    const std::uint64_t peak = statusBytes("VmHWM:");
    ASSERT_GT(peak, 0u);
    const std::uint64_t taken = peak > before ? peak - before : 0;
    EXPECT_LE(taken, bound) << "taken " << taken << ", bound " << bound;
    // The measure is not vacuous: the decoded copy of a long string shows.
    if (c.text.size() > kTextBytes && c.text[1] == 'a') {
      EXPECT_GE(taken, kTextBytes / 2);
    }
  }
}

}  // namespace
}  // namespace solvane
