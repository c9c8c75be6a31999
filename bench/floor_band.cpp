// SPDX-License-Identifier: MIT
#include "floor_band.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
// The SSSE3 converter is built through a target attribute, so a build for a plainer x86 can hold
// it; convert asks the processor before calling it.
#define FLOOR_SSSE3 1
#endif

namespace floorband {

namespace {

// The first character must be a digit, which refuses the empty string and the blanks and signs
// strtol would skip or accept. errno catches a number too large for a long.
bool number(const char* text, long low, long high, long& value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *end == '\0' && errno == 0 && value >= low && value <= high;
}

bool fail(const char* program, const std::string& message, bool outputs) {
  std::fprintf(stderr, "%s: %s\nusage: %s [--size WxH] --share PERCENT%s\n", program,
               message.c_str(), program, outputs ? " [--output NAME]" : "");
  return false;
}

// Four pixels from 12 bytes: the whole-vector load reads 4 bytes on.
#ifdef FLOOR_SSSE3
__attribute__((target("ssse3"))) void convertRowSsse3(const unsigned char* in, uint32_t* out,
                                                      int width) {
  // An index of -1 makes the shuffle write a zero byte, which becomes the top byte of each pixel.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  // The last load can end 4 bytes past the row's pixels; on the band's last row the spare bytes at
  // the end of bytes_ take that.
  for (; x + 4 <= width; x += 4)
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + x),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x)), spread));
  for (; x < width; ++x)
    out[x] = in[3 * x] | in[3 * x + 1] << 8 | static_cast<uint32_t>(in[3 * x + 2]) << 16;
}
#endif

void convertRowPlain(const unsigned char* in, uint32_t* out, int width) {
  for (int x = 0; x < width; ++x)
    out[x] = in[3 * x] | in[3 * x + 1] << 8 | static_cast<uint32_t>(in[3 * x + 2]) << 16;
}

}  // namespace

bool parseOptions(int argc, char** argv, const char* program, bool outputs, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option != "--size" && option != "--share" && (!outputs || option != "--output"))
      return fail(program, "unknown argument '" + option + "'", outputs);
    if (i + 1 >= argc) return fail(program, option + " needs a value", outputs);
    const char* value = argv[++i];
    if (option == "--size") {
      const char* x = std::strchr(value, 'x');
      long w = 0, h = 0;
      // For "640x480" the parts are "640" and "480"; "640x480x2" fails because "480x2" does not
      // end after its digits.
      if (!x || !number(std::string(value, x).c_str(), 1, 32767, w) || !number(x + 1, 1, 32767, h))
        return fail(program, "--size '" + std::string(value) + "' is not WxH from 1 to 32767",
                    outputs);
      options.width = static_cast<int>(w);
      options.height = static_cast<int>(h);
    } else if (option == "--share") {
      char* end = nullptr;
      errno = 0;
      const double p = std::strtod(value, &end);
      // Written as a negated range so that NaN, which strtod accepts, fails too.
      if (*value == '\0' || *end != '\0' || errno != 0 || !(p > 0 && p <= 100))
        return fail(program, "--share '" + std::string(value) + "' is not a percent above 0",
                    outputs);
      options.percent = p;
    } else {
      // This points into argv and is not a copy.
      options.output = value;
    }
  }
  // Accepted shares are above 0, so a negative one can only be the default.
  if (options.percent < 0) return fail(program, "--share is missing", outputs);
  return true;
}

int bandRows(double percent, int height) {
  // 10 percent of 1080 rows gives 108; 0.01 percent gives 0.108, which rounds to 0 and is raised
  // to 1.
  const long rows = std::lround(percent / 100 * height);
  return rows < 1 ? 1 : rows > height ? height : static_cast<int>(rows);
}

// A row's bits are rounded up to whole 32-bit words: width 5 is 120 bits, so 4 words or 16 bytes.
// bytes_ is sized from stride_, so stride_ must stay declared before it.
Band::Band(int width, int rows)
    : width_(width),
      rows_(rows),
      stride_((24 * static_cast<std::ptrdiff_t>(width) + 31) / 32 * 4),
      bytes_(static_cast<size_t>(stride_) * rows + 16) {}

void Band::write(unsigned char value) {
  std::memset(bytes_.data(), value, static_cast<size_t>(stride_) * rows_);
}

// The two strides are separate: rows are read at the block's own padded stride and written at the
// caller's, which must hold 4 bytes for each pixel of the width.
void Band::convert(void* out, std::ptrdiff_t stride) const {
#ifdef FLOOR_SSSE3
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
#endif
  for (int y = 0; y < rows_; ++y) {
    const unsigned char* in = bytes_.data() + y * stride_;
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(out) + y * stride);
#ifdef FLOOR_SSSE3
    if (ssse3) {
      convertRowSsse3(in, row, width_);
      continue;
    }
#endif
    convertRowPlain(in, row, width_);
  }
}

}  // namespace floorband
