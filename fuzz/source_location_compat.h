// Forced into every file of the fuzz build: clang 14 lacks the builtin that libstdc++ 12 needs
// for std::source_location, so its header declares nothing there. This stand-in covers what the
// debug log uses (file, line, function) with the older builtins. Never part of the GCC build.
#pragma once

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>
#include <source_location>

namespace std {
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           std::uint_least32_t line = __builtin_LINE()) noexcept {
    source_location here;
    here.fileName = file;
    here.functionName = function;
    here.lineNumber = line;
    return here;
  }
  [[nodiscard]] constexpr const char* file_name() const noexcept { return fileName; }
  [[nodiscard]] constexpr const char* function_name() const noexcept { return functionName; }
  [[nodiscard]] constexpr std::uint_least32_t line() const noexcept { return lineNumber; }
  [[nodiscard]] constexpr std::uint_least32_t column() const noexcept { return 0; }

 private:
  const char* fileName = "";
  const char* functionName = "";
  std::uint_least32_t lineNumber = 0;
};
}  // namespace std
#endif
