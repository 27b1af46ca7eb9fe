/*
 * Decodes PNG bytes into 8-bit RGBA, shrinks pictures by averaging the source pixels under each
 * new pixel, and encodes RGBA as PNG again. Every read starts with begin, which parses the header
 * and fixes the row format; only then can rows be fetched, whole or one at a time. A scaled read
 * feeds each row to a RowScaler as it is decoded, so the full-size picture is held in memory only
 * when it is interlaced. ScaledDown drives the same scaler from pixels already in memory. libpng's
 * errors end up as text in the reading or writing state, and the public functions return them as
 * failed results.
 */
#include "mcp/png_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace solvane::mcp {
namespace {

// libpng reports an error by a long jump out of its own frames. Every C++ object that such a
// jump could cross is made before the setjmp and ends after it, so no destructor is skipped;
// the functions that call setjmp hold nothing but plain values.
struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // A view, not a copy: the caller's PNG must stay alive until the last row is read.
  std::string_view bytes;
  std::size_t at = 0;
  char message[160] = "";
  PngReading() = default;
  // libpng keeps the address of this object as its error and read pointer, so a copy would leave
  // it pointing at the old one, and both would destroy the same png structs.
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;
  ~PngReading() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngWriting {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string bytes;
  char message[160] = "";
  PngWriting() = default;
  PngWriting(const PngWriting&) = delete;
  PngWriting& operator=(const PngWriting&) = delete;
  ~PngWriting() { png_destroy_write_struct(&png, &info); }
};

// State must be the type whose address was given when the png struct was created, because the
// error pointer comes back untyped. The text is copied into the state before the jump, since
// libpng may have built it in a frame that the jump discards; snprintf cuts it to 159 characters.
// libpng requires that an error handler does not return, and control resumes at the latest setjmp
// on this png struct.
template <typename State>
void onError(png_structp png, png_const_charp message) {
  auto* state = static_cast<State*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void readBytes(png_structp png, png_bytep out, png_size_t size) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  // `at` never passes the size, so the subtraction cannot wrap, whereas `at + size` might.
  // png_error does not return, so the copy below runs only when enough bytes are left.
  if (reading->bytes.size() - reading->at < size) png_error(png, "the picture ends early");
  std::memcpy(out, reading->bytes.data() + reading->at, size);
  reading->at += size;
}

void writeBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* writing = static_cast<PngWriting*>(png_get_io_ptr(png));
  writing->bytes.append(reinterpret_cast<const char*>(data), size);
}

void flushNothing(png_structp /*png*/) {}

std::string unreadable(const char* message) {
  return std::string("the picture is not a readable PNG: ") + message;
}

// Reads the header and sets libpng to give every row as 8-bit RGBA. Returns false on an error,
// whose text is then in `reading.message`.
bool beginReading(PngReading& reading, PngHeader& header, bool& hasAlpha) {
  reading.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, &onError<PngReading>, &onWarning);
  if (reading.png == nullptr) return false;
  reading.info = png_create_info_struct(reading.png);
  if (reading.info == nullptr) return false;
  if (setjmp(png_jmpbuf(reading.png))) return false;
  png_set_read_fn(reading.png, &reading, &readBytes);
  png_read_info(reading.png, reading.info);
  const png_byte colour = png_get_color_type(reading.png, reading.info);
  header.width = png_get_image_width(reading.png, reading.info);
  header.height = png_get_image_height(reading.png, reading.info);
  header.interlaced = png_get_interlace_type(reading.png, reading.info) != PNG_INTERLACE_NONE;
  // Asked before the expansion below, while the colour type and tRNS chunk still describe the
  // file. Once an alpha byte is added to every row, an opaque picture could no longer be told from
  // a transparent one.
  hasAlpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 ||
             png_get_valid(reading.png, reading.info, PNG_INFO_tRNS) != 0;
  png_set_expand(reading.png);  // palettes, small greys and transparency chunks
  png_set_strip_16(reading.png);
  png_set_gray_to_rgb(reading.png);
  png_set_add_alpha(reading.png, 0xff, PNG_FILLER_AFTER);  // only where there is none
  if (header.interlaced) (void)png_set_interlace_handling(reading.png);
  // Puts the transformations requested above into effect, so they must all come before it; the row
  // size checked next is the transformed one.
  png_read_update_info(reading.png, reading.info);
  // Callers allot exactly four bytes per pixel for a row, so a longer row would be written past
  // the end of their buffers.
  if (png_get_rowbytes(reading.png, reading.info) != std::size_t{header.width} * 4) {
    std::snprintf(reading.message, sizeof reading.message, "unexpected row layout");
    return false;
  }
  return true;
}

bool readWhole(PngReading& reading, png_bytepp rows) {
  // The jump target set in beginReading died when that function returned, so each later function
  // that calls into libpng has to set its own first.
  if (setjmp(png_jmpbuf(reading.png))) return false;
  png_read_image(reading.png, rows);
  return true;
}

bool readRow(PngReading& reading, png_bytep row) {
  if (setjmp(png_jmpbuf(reading.png))) return false;
  png_read_row(reading.png, row, nullptr);
  return true;
}

struct Reader {
  PngReading reading;
  PngHeader header;
  bool hasAlpha = false;
};

Status begin(Reader& reader, std::string_view png) {
  reader.reading.bytes = png;
  if (!beginReading(reader.reading, reader.header, reader.hasAlpha)) {
    return Fail(unreadable(reader.reading.message));
  }
  return {};
}

// The count is passed in 64 bits, multiplied that way by the callers, because the product of two
// 32-bit sides can wrap and slip under the limit.
Status refuseAbove(std::uint64_t pixels, std::uint32_t width, std::uint32_t height) {
  if (pixels <= kMaxHeldPixels) return {};
  return Fail("the picture is too large to read (" + std::to_string(width) + "x" +
              std::to_string(height) + " pixels)");
}

// The source pixels that one new pixel covers along one side: the first, and the share of the
// new pixel that each from there on covers (the shares add up to 1).
struct Span {
  std::uint32_t first = 0;
  std::vector<float> shares;
  // Needs at least one share, or the subtraction would wrap. spansOf provides it as long as `to`
  // is not above `from`.
  [[nodiscard]] std::uint32_t last() const {
    return first + static_cast<std::uint32_t>(shares.size()) - 1;
  }
};

// Needs 1 <= to <= from, which the callers ensure by clamping. For 5 pixels into 2 the ratio is
// 2.5: the first span starts at 0 with shares 0.4, 0.4, 0.2, and the second starts at 2 with
// shares 0.2, 0.4, 0.4. Pixel 2 is split between both.
std::vector<Span> spansOf(std::uint32_t from, std::uint32_t to) {
  const double ratio = static_cast<double>(from) / to;
  std::vector<Span> spans(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double start = i * ratio;
    const double end = std::min<double>(from, (i + 1) * ratio);
    spans[i].first = static_cast<std::uint32_t>(start);
    for (std::uint32_t column = spans[i].first; column < end; ++column) {
      const double left = column;
      spans[i].shares.push_back(
          static_cast<float>((std::min(end, left + 1) - std::max(start, left)) / ratio));
    }
  }
  return spans;
}

// Rounds to nearest, and clamps because float sums can end slightly above 255.
std::uint8_t toByte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Scales a picture down as its rows come, top to bottom. Since every new row covers at least
// one source row, a source row adds to at most two new rows: the one being summed and the next.
class RowScaler {
 public:
  RowScaler(std::uint32_t sourceWidth, std::uint32_t sourceRows, std::uint32_t width,
            std::uint32_t height, bool hasAlpha)
      : columns(spansOf(sourceWidth, width)),
        rows(spansOf(sourceRows, height)),
        out{width, height, hasAlpha, std::vector<std::uint8_t>(std::size_t{width} * height * 4)},
        across(std::size_t{width} * 4),
        current(across.size()),
        next(across.size()) {}

  // Must be called once per source row, in order, since `taken` is the row's index. With 5 rows
  // into 2, row 2 adds 0.2 of itself to `current` and 0.2 to `next`, then finishes new row 0,
  // which makes `next` the current sums.
  void Take(const std::uint8_t* row) {
    scaleAcross(row);
    for (std::uint32_t target : {done, done + 1}) {
      if (target >= rows.size()) break;
      const Span& span = rows[target];
      // Also guards the index below: `taken - span.first` is unsigned and would wrap for a row
      // above the span.
      if (taken < span.first || taken > span.last()) continue;
      std::vector<float>& sums = target == done ? current : next;
      const float share = span.shares[taken - span.first];
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += share * across[i];
    }
    while (done < rows.size() && rows[done].last() <= taken) finishRow();
    ++taken;
  }

  RgbaImage Finish() {
    while (done < rows.size()) finishRow();
    // Moves the picture out, so the scaler cannot be used again.
    return std::move(out);
  }

 private:
  // One source row scaled across: per new pixel the alpha-weighted colour sums and alpha.
  void scaleAcross(const std::uint8_t* row) {
    for (std::size_t x = 0; x < columns.size(); ++x) {
      float sums[4] = {0, 0, 0, 0};
      const std::uint8_t* pixel = row + std::size_t{columns[x].first} * 4;
      for (float share : columns[x].shares) {
        // Colours are weighted by alpha so that the hidden colour of transparent pixels does not
        // bleed in. Half opaque red (255,0,0,255) and half transparent black give alpha 127.5 and
        // a red sum of 127.5 x 255; finishRow divides that back to red 255 with alpha 128, where a
        // plain average would darken the red to 128.
        const float alpha = share * static_cast<float>(pixel[3]);
        for (int c = 0; c < 3; ++c) sums[c] += alpha * static_cast<float>(pixel[c]);
        sums[3] += alpha;
        pixel += 4;
      }
      std::copy(sums, sums + 4, across.begin() + static_cast<std::ptrdiff_t>(x * 4));
    }
  }

  void finishRow() {
    std::uint8_t* pixel = out.pixels.data() + std::size_t{done} * out.width * 4;
    for (std::size_t i = 0; i < current.size(); i += 4, pixel += 4) {
      const float alpha = current[i + 3];
      // A wholly transparent pixel has no colour to recover, and dividing would be by zero; it is
      // written as black.
      for (std::size_t c = 0; c < 3; ++c) pixel[c] = alpha > 0 ? toByte(current[i + c] / alpha) : 0;
      pixel[3] = toByte(alpha);
    }
    // The next row may already hold its share of the source row just taken, so its sums are
    // carried over; the old buffer is cleared for reuse.
    std::swap(current, next);
    std::fill(next.begin(), next.end(), 0.0F);
    ++done;
  }

  std::vector<Span> columns;
  std::vector<Span> rows;
  RgbaImage out;
  // Must stay declared before `current` and `next`: members are initialised in declaration order,
  // and both take their size from this one.
  std::vector<float> across;
  std::vector<float> current;  // sums of new row `done`
  std::vector<float> next;     // and of the one after it
  std::uint32_t done = 0;      // new rows finished
  std::uint32_t taken = 0;     // source rows taken
};

bool fillRows(PngWriting& writing, const RgbaImage& image, png_const_bytep pixels) {
  if (setjmp(png_jmpbuf(writing.png))) return false;
  png_set_write_fn(writing.png, &writing, &writeBytes, &flushNothing);
  png_set_IHDR(writing.png, writing.info, image.width, image.height, 8,
               image.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writing.png, writing.info);
  // Opaque pixels are written without their fourth byte, straight from the RGBA rows.
  if (!image.hasAlpha) png_set_filler(writing.png, 0, PNG_FILLER_AFTER);
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(writing.png, pixels + y * stride);
  }
  png_write_end(writing.png, nullptr);
  return true;
}

}  // namespace

Result<PngHeader> ReadPngHeader(std::string_view png) {
  Reader reader;
  if (auto begun = begin(reader, png); !begun) return Fail(begun.error());
  return reader.header;
}

Result<RgbaImage> ReadPng(std::string_view png) {
  Reader reader;
  if (auto begun = begin(reader, png); !begun) return Fail(begun.error());
  const PngHeader& header = reader.header;
  if (auto within =
          refuseAbove(std::uint64_t{header.width} * header.height, header.width, header.height);
      !within) {
    return Fail(within.error());
  }
  RgbaImage out{header.width, header.height, reader.hasAlpha,
                std::vector<std::uint8_t>(std::size_t{header.width} * header.height * 4)};
  std::vector<png_bytep> rows(header.height);
  for (std::uint32_t y = 0; y < header.height; ++y) {
    rows[y] = out.pixels.data() + std::size_t{y} * header.width * 4;
  }
  if (!readWhole(reader.reading, rows.data())) return Fail(unreadable(reader.reading.message));
  return out;
}

Result<RgbaImage> ReadPngScaled(std::string_view png, std::uint32_t rows, std::uint32_t width,
                                std::uint32_t height) {
  Reader reader;
  if (auto begun = begin(reader, png); !begun) return Fail(begun.error());
  const PngHeader& header = reader.header;
  // `rows` is clamped first because it bounds `height`: the scaler can only shrink, so the kept
  // rows must be at least as many as the new ones.
  rows = std::clamp<std::uint32_t>(rows, 1, header.height);
  width = std::clamp<std::uint32_t>(width, 1, header.width);
  height = std::clamp<std::uint32_t>(height, 1, rows);
  // Checks the new size, not the source's, since only one source row is held beside the result.
  if (auto within = refuseAbove(std::uint64_t{width} * height, width, height); !within) {
    return Fail(within.error());
  }
  // An interlaced file spreads its rows over several passes, so none is complete until nearly all
  // is decoded. ReadPng starts again from the first byte with its own reader and applies the pixel
  // limit to the full source size.
  if (header.interlaced) {
    auto whole = ReadPng(png);
    if (!whole) return Fail(whole.error());
    whole->height = rows;
    // Rows are stored top to bottom without gaps, so shortening the buffer drops exactly the rows
    // below the kept part.
    whole->pixels.resize(std::size_t{rows} * whole->width * 4);
    return ScaledDown(*whole, width, height);
  }
  RowScaler scaler(header.width, rows, width, height, reader.hasAlpha);
  std::vector<std::uint8_t> row(std::size_t{header.width} * 4);
  // Stops after the kept rows; the rest of a tall picture is never decoded.
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (!readRow(reader.reading, row.data())) return Fail(unreadable(reader.reading.message));
    scaler.Take(row.data());
  }
  return scaler.Finish();
}

Result<std::string> WritePng(const RgbaImage& image) {
  PngWriting writing;
  writing.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &writing, &onError<PngWriting>, &onWarning);
  if (writing.png != nullptr) writing.info = png_create_info_struct(writing.png);
  // Covers both failures: `info` also stays null when the png struct could not be made.
  if (writing.info == nullptr) return Fail("cannot encode the picture as PNG: out of memory");
  if (!fillRows(writing, image, image.pixels.data())) {
    return Fail(std::string("cannot encode the picture as PNG: ") + writing.message);
  }
  return std::move(writing.bytes);
}

RgbaImage ScaledDown(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  width = std::clamp<std::uint32_t>(width, 1, source.width);
  height = std::clamp<std::uint32_t>(height, 1, source.height);
  RowScaler scaler(source.width, source.height, width, height, source.hasAlpha);
  const std::size_t stride = std::size_t{source.width} * 4;
  for (std::uint32_t y = 0; y < source.height; ++y) scaler.Take(source.pixels.data() + y * stride);
  return scaler.Finish();
}

}  // namespace solvane::mcp
