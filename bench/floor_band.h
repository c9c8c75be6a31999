// SPDX-License-Identifier: MIT
// What the floor clients (hamon-floor-x11, hamon-floor-wayland) share: their
// command line, and the band they draw each tick. A floor client does the
// least a saver that changes a given share of the screen each frame can do:
// it writes that share as one band of whole rows, in one byte value, into a
// 24-bit block, converts just the band to 32-bit pixels and sends it as one
// rectangle.
#ifndef HAMON_BENCH_FLOOR_BAND_H
#define HAMON_BENCH_FLOOR_BAND_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace floorband {

struct Options {
  int width = 0, height = 0;  // 0: the whole screen or output
  double percent = -1;        // the changed share, in percent of the pixels
  const char* output = nullptr;
};

// --size WxH, --share PERCENT (above 0, at most 100) and, where `outputs`
// is set, --output NAME. Says what is wrong and returns false on a bad
// command line.
bool parseOptions(int argc, char** argv, const char* program, bool outputs, Options& options);

// The rows of a band holding `percent` of a screen `height` rows high: the
// nearest whole number, at least 1.
int bandRows(double percent, int height);

// The 24-bit block of the band's rows (blue, green, red; rows padded to 4
// bytes as a device-independent bitmap's), with a little room after its end
// for the conversion's whole-vector loads.
class Band {
 public:
  Band(int width, int rows);
  int rows() const { return rows_; }
  // The band's pixels all become `value` in each of their three bytes.
  void write(unsigned char value);
  // The band as 32-bit pixels (blue, green, red, 0 in memory) into rows
  // `stride` bytes apart from `out`.
  void convert(void* out, std::ptrdiff_t stride) const;

 private:
  int width_, rows_;
  std::ptrdiff_t stride_;
  std::vector<unsigned char> bytes_;
};

}  // namespace floorband

#endif
