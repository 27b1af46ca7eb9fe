// Sole owner of a file descriptor: closes it once, when the owner goes away. Move-only, so a
// descriptor can never be closed twice or leaked through a copy.
#pragma once

#include <unistd.h>

#include <utility>

namespace solvane {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int descriptor) : fd(descriptor) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int Get() const { return fd; }
  [[nodiscard]] bool Valid() const { return fd >= 0; }

  // Closes the descriptor now (if any). A failing close is not reported: on Linux the
  // descriptor is released whatever close returns, and a retry could close someone else's.
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

 private:
  int fd = -1;
};

}  // namespace solvane
