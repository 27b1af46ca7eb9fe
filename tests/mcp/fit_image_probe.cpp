// Fits the PNG file named by its argument as the MCP programs fit a screenshot, and prints the
// picture's size and this process's peak resident memory, so that a test can bound the memory a
// picture takes from outside (the parent's own memory does not count).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "mcp/image_fit.h"

namespace {

// VmHWM from /proc/self/status, in KiB; -1 when it cannot be read.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string png;
  {
    std::ifstream file(argv[1], std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const std::string base64 = solvane::mcp::EncodeBase64(png);
  png.clear();
  png.shrink_to_fit();
  auto fitted = solvane::mcp::FitImage(base64);
  if (!fitted) {
    std::cerr << fitted.error().Text() << "\n";
    return 1;
  }
  std::cout << fitted->width << " " << fitted->height << " " << fitted->keptRows << " "
            << peakResidentKiB() << "\n";
  return 0;
}
