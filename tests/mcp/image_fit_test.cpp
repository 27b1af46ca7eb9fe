// Pictures fitted for standard hosts: how a picture beyond their limits is cut and scaled, and
// that fitting a picture of any size takes bounded memory (measured in a child process, whose
// peak resident memory is its own).
#include "mcp/image_fit.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "mcp/png_image.h"
#include "tests/support/child_process.h"

namespace solvane::mcp {
namespace {

// A sanitizer's shadow memory and quarantine swell the resident size, so the memory bounds are
// checked in plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeIsTheProgramsOwn = false;
#else
constexpr bool kResidentSizeIsTheProgramsOwn = true;
#endif

TEST(PlanFit, KeepsTheTopOfATallPictureAtFullWidthAndScalesTheRestIntoTheLimits) {
  struct Case {
    std::uint32_t width, height;
    FitPlan plan;
  };
  const Case cases[] = {
      // Too wide: scaled to the side limit.
      {9000, 90, {90, 8000, 80}},
      {20000, 100, {100, 8000, 40}},
      // A long page: its top, twice as tall as wide, at full width.
      {1280, 200110, {2560, 1280, 2560}},
      {1280, 60000, {2560, 1280, 2560}},
      {1280, 8001, {2560, 1280, 2560}},
      {51, 7999, {102, 51, 102}},
      // Cut, then scaled into the pixels held.
      {5000, 50000, {10000, 2048, 4096}},
      // Square and huge: scaled into the pixels held, nothing cut.
      {16384, 16384, {16384, 2896, 2896}},
      // Above the byte limit only: as it is; the bytes make it smaller later.
      {3000, 1000, {1000, 3000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const FitPlan plan = PlanFit(c.width, c.height);
    EXPECT_EQ(plan.rows, c.plan.rows);
    EXPECT_EQ(plan.width, c.plan.width);
    EXPECT_EQ(plan.height, c.plan.height);
    EXPECT_LE(std::uint64_t{plan.width} * plan.height, kMaxHeldPixels);
    EXPECT_LE(std::max(plan.width, plan.height), static_cast<std::uint32_t>(kMaxImageSide));
  }
}

// A page-like picture written a row at a time, so that making it takes no memory to speak of:
// grey bands of text-like stripes on white, the last row black.
bool writeTallPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(std::size_t{width} * 3);
  bool written = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
      const bool text = y % 24 < 14 && y + 1 < height;
      for (std::uint32_t x = 0; x < width; ++x) {
        const png_byte shade = y + 1 == height ? 0 : text && x % 9 < 5 ? 40 : 255;
        const std::size_t at = std::size_t{x} * 3;
        row[at] = row[at + 1] = row[at + 2] = shade;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

class FitMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = ::testing::TempDir() + "solvane-fit-" + std::to_string(::getpid());
    std::filesystem::create_directories(directory);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  struct Probe {
    int width = 0, height = 0, keptRows = 0;
    long peakKiB = 0;
  };

  Probe fitInChild(std::uint32_t width, std::uint32_t height) {
    const std::string path = directory + "/page.png";
    EXPECT_TRUE(writeTallPng(path, width, height));
    testing::SpawnOptions options;
    options.program = FIT_IMAGE_PROBE_PATH;
    options.arguments = {path};
    auto child = testing::ChildProcess::Spawn(options);
    EXPECT_TRUE(child) << child.error().Text();
    if (!child) return {};
    auto status = child->WaitExit(std::chrono::seconds(60));
    EXPECT_TRUE(status && status->Success()) << child->Stderr();
    Probe probe;
    std::istringstream(child->Stdout()) >> probe.width >> probe.height >> probe.keptRows >>
        probe.peakKiB;
    RecordProperty("peak_resident_kib", std::to_string(probe.peakKiB));
    return probe;
  }

  std::string directory;
};

TEST_F(FitMemoryTest, ALongPageIsReadOnlyAsFarAsItsTopAndComesAtFullWidth) {
  // Whole, its pixels would take 1280 x 60000 x 4 bytes: 293 MiB.
  const Probe probe = fitInChild(1280, 60000);
  EXPECT_EQ(probe.width, 1280);
  EXPECT_EQ(probe.height, 2560);
  EXPECT_EQ(probe.keptRows, 2560);
  EXPECT_GT(probe.peakKiB, 0);
  if (kResidentSizeIsTheProgramsOwn) {
    EXPECT_LT(probe.peakKiB, 64 * 1024) << "peak resident memory in KiB";
  }
}

TEST_F(FitMemoryTest, AHugeSquarePictureIsScaledAsItIsReadWithinTheHeldPixels) {
  // Whole, its pixels would take 16384 x 16384 x 4 bytes: 1 GiB.
  const Probe probe = fitInChild(16384, 16384);
  EXPECT_EQ(probe.width, 2896);
  EXPECT_EQ(probe.height, 2896);
  EXPECT_EQ(probe.keptRows, 0);
  EXPECT_GT(probe.peakKiB, 0);
  // The held pixels (32 MiB), a smaller copy, the PNGs and the program itself.
  if (kResidentSizeIsTheProgramsOwn) {
    EXPECT_LT(probe.peakKiB, 96 * 1024) << "peak resident memory in KiB";
  }
}

TEST(ReadPngScaled, AveragesRowsAsTheyComeAndStopsAtTheRowsKept) {
  // Four rows: white, black, white, grey; the top three kept and made one row.
  RgbaImage image{2, 4, false, {}};
  for (std::uint8_t shade : std::vector<std::uint8_t>{255, 0, 255, 90}) {
    for (int x = 0; x < 2; ++x) image.pixels.insert(image.pixels.end(), {shade, shade, shade, 255});
  }
  auto png = WritePng(image);
  ASSERT_TRUE(png) << png.error().Text();
  auto top = ReadPngScaled(*png, 3, 1, 1);
  ASSERT_TRUE(top) << top.error().Text();
  EXPECT_EQ(top->pixels, (std::vector<std::uint8_t>{170, 170, 170, 255}));
  auto halves = ReadPngScaled(*png, 4, 2, 2);
  ASSERT_TRUE(halves) << halves.error().Text();
  EXPECT_EQ(halves->pixels, (std::vector<std::uint8_t>{128, 128, 128, 255, 128, 128, 128, 255, 173,
                                                       173, 173, 255, 173, 173, 173, 255}));
  EXPECT_FALSE(ReadPngScaled("not a png", 1, 1, 1));
}

}  // namespace
}  // namespace solvane::mcp
