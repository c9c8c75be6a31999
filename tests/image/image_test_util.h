// SPDX-License-Identifier: MIT
// Helpers shared by the image tests.
#ifndef HAMON_TESTS_IMAGE_TEST_UTIL_H
#define HAMON_TESTS_IMAGE_TEST_UTIL_H

#include <array>

#include "raster_image.h"

// Red, green, blue of the pixel at top-down (x, y).
inline std::array<int, 3> pixelAt(const RasterImage& image, int x, int y) {
  const unsigned char* p = image.rowPointer(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

// Number of pixels whose blue byte is exactly `value`.
inline int countBlue(const RasterImage& image, int value) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.rowPointer(y)[3 * x] == value;
  return count;
}

#endif
