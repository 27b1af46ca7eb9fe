// An announced body length must cost memory only as the body's bytes arrive. This binary
// replaces the global allocation functions to see the largest single request the loop makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "mcp/server-stdio/framing_loop.h"
#include "mcp/server.h"
#include "tests/stdio/memory_io.h"

namespace {

std::atomic<bool> tracking{false};
std::atomic<std::size_t> largestAllocation{0};

void* allocate(std::size_t size) {
  if (tracking.load(std::memory_order_relaxed)) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace solvane::stdio {
namespace {

TEST(BodyAllocationTest, AnnouncedLengthIsNotAllocatedUpFront) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t bound;  // largest single allocation allowed while the loop runs
  };
  const Case cases[] = {
      {"at the limit, six bytes sent", "Content-Length: 67108864\r\n\r\n{\"id\":", 1 << 20},
      {"sixty million, one read of nothing", "Content-Length: 60000000\r\n\r\n", 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedSource source({c.input});
    FrameReader reader(source);
    mcp::MCPServer server = mcp::NewMCPServer("localhost", 8989);
    testing::RecordingSink sink;
    std::vector<std::string> log;
    log.reserve(4);
    FramingLoop loop(reader, server, sink, [&](std::string_view line) { log.emplace_back(line); });

    largestAllocation = 0;
    tracking = true;
    loop.Run();
    tracking = false;

    EXPECT_LT(largestAllocation.load(), c.bound);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Error reading body: unexpected end of input after ", 0), 0u) << log[0];
  }
}

}  // namespace
}  // namespace solvane::stdio
