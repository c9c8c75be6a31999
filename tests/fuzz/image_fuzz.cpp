// SPDX-License-Identifier: MIT
// The image's public primitives, clearAndAddRings's frame of rings too, with
// fuzzed sizes, depths, coordinates and radii (anywhere in the int range,
// negative radii included), each call checked against a plain model of what
// it must draw: every byte of the pixel block after every call, the row
// padding still zero, and traceDiscExtents writing exactly the rows of the
// disc inside the image into arrays of exactly `height` entries (so a write
// past them is an AddressSanitizer report), with a column beyond the int
// range stored as the nearest int, and equal to the disc walk as first
// written wherever that walk's int arithmetic is defined. A huge radius must
// cost no more than a small one: a call that walked its radius would time
// the target out.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "disc_model.h"
#include "raster_image.h"

namespace {

const char* currentCall = "";

#define CHECK(condition)                                                                         \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      std::fprintf(stderr, "image_fuzz: %s: %s (line %d)\n", currentCall, #condition, __LINE__); \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)

using disc_model::halfWidth;
using disc_model::saturate;

// The disc walk as first written, storing into rows 0..height-1 at every
// visit until no row of the image can be visited again; false when that
// takes more than `rounds` rounds.
bool oldWalk(int cx, int cy, int n, int height, long rounds, int* left, int* right) {
  return disc_model::walkDisc(cx, cy, n,
                              [&](int row, int l, int r) {
                                if (row >= 0 && row < height) {
                                  left[row] = l;
                                  right[row] = r;
                                }
                              },
                              {height, rounds});
}

// What the image must hold: top-down rows of 3 * width bytes, blue, green, red.
struct Model {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;

  uint8_t* at(int x, int y) { return &bytes[(static_cast<size_t>(y) * width + x) * 3]; }

  void span(int64_t x1, int64_t x2, int64_t y, int r, int g, int b, bool add) {
    if (y < 0 || y >= height) return;
    int64_t lo = std::max<int64_t>(std::min(x1, x2), 0);
    int64_t hi = std::min<int64_t>(std::max(x1, x2), width - 1);
    for (int64_t x = lo; x <= hi; ++x) {
      uint8_t* p = at(static_cast<int>(x), static_cast<int>(y));
      const int c[3] = {b, g, r};
      for (int k = 0; k < 3; ++k) p[k] = add ? std::min(p[k] + c[k], 255) : c[k];
    }
  }

  void disc(int64_t cx, int64_t cy, int64_t n, int r, int g, int b) {
    if (n <= 0) {
      span(cx, cx, cy, r, g, b, false);
      return;
    }
    for (int64_t y = std::max<int64_t>(cy - n, 0); y <= std::min<int64_t>(cy + n, height - 1);
         ++y) {
      int64_t w = halfWidth(n, y > cy ? y - cy : cy - y);
      span(cx - w, cx + w, y, r, g, b, false);
    }
  }

  // A radius of 0 or less is the centre alone; rows within the inner radius
  // take two runs (none when it is negative), the others one.
  void ring(int64_t cx, int64_t cy, int64_t r1, int64_t r2, int r, int g, int b) {
    if (r1 == r2) {
      disc(cx, cy, r1, r, g, b);
      return;
    }
    int64_t inner = std::min(r1, r2), outer = std::max(r1, r2);
    for (int64_t y = std::max<int64_t>(cy - outer, 0);
         y <= std::min<int64_t>(cy + outer, height - 1); ++y) {
      int64_t dy = y > cy ? y - cy : cy - y;
      int64_t wo = halfWidth(outer, dy);
      if (dy > inner) {
        span(cx - wo, cx + wo, y, r, g, b, true);
      } else {
        // Both runs take the inner circle's boundary column.
        int64_t wi = halfWidth(inner, dy);
        span(cx - wo, cx - wi, y, r, g, b, true);
        span(cx + wi, cx + wo, y, r, g, b, true);
      }
    }
  }
};

void compare(const RasterImage& image, Model& model) {
  CHECK(image.rowPointer(-1) == nullptr);
  CHECK(image.rowPointer(model.height) == nullptr);
  for (int y = 0; y < model.height; ++y) {
    const unsigned char* row = image.rowPointer(y);
    CHECK(row == image.pixels() + static_cast<ptrdiff_t>(model.height - y - 1) * image.stride());
    CHECK(std::memcmp(row, model.at(0, y), 3 * static_cast<size_t>(model.width)) == 0);
    for (int k = 3 * model.width; k < image.stride(); ++k) CHECK(row[k] == 0);
  }
}

int expectedStride(int width, int depth) {
  int words = depth == 3 ? (width + 31) / 32 * 3 : (width * depth + 31) / 32;
  return words * 4;
}

struct Input {
  FuzzedDataProvider& data;
  int width, height;

  // One of the values where the arithmetic changes (the ends of the int
  // range, 2^30, the walk's last radius 4096), give or take a few.
  int edge() {
    static const int64_t edges[] = {INT_MIN, INT_MAX, 1 << 30, -(1 << 30), 4096, -4096, 0};
    int64_t base = edges[data.ConsumeIntegralInRange<size_t>(0, sizeof edges / sizeof *edges - 1)];
    return saturate(base + data.ConsumeIntegralInRange<int>(-6, 6));
  }
  // Mostly near the image, sometimes anywhere in the int range.
  int coordinate(int size) {
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        return data.ConsumeIntegral<int>();
      case 1:
        return edge();
      case 2:
        return data.ConsumeIntegralInRange<int>(-1000000, 1000000);
      default:
        return data.ConsumeIntegralInRange<int>(-12, size + 12);
    }
  }
  int x() { return coordinate(width); }
  int y() { return coordinate(height); }
  // Mostly small; sometimes just reaching the image from a far centre, or
  // anything in the int range, negative included.
  int radius(int cx, int cy) {
    switch (data.ConsumeIntegralInRange<int>(0, 15)) {
      case 0:
        return data.ConsumeIntegral<int>();
      case 1:
        return edge();
      case 2:
        return data.ConsumeIntegralInRange<int>(0, 100000);
      case 3:
      case 4: {
        int64_t reach = std::max<int64_t>(
            {-int64_t{cx}, int64_t{cx} - width, -int64_t{cy}, int64_t{cy} - height, 0});
        return saturate(reach + data.ConsumeIntegralInRange<int>(-3, 3));
      }
      case 5:
        return -data.ConsumeIntegralInRange<int>(0, 3);
      default:
        return data.ConsumeIntegralInRange<int>(0, 40);
    }
  }
  int component() { return data.ConsumeIntegral<uint8_t>(); }
};

void checkTrace(RasterImage& image, Input& in, int height) {
  int cx = in.x(), cy = in.y(), n = in.radius(cx, cy);
  int nullArray = in.data.ConsumeIntegralInRange<int>(0, 7);  // 1: left, 2: right, else none
  const int32_t untouched = 0x5A5A5A5A;
  // Exactly height entries each (new of zero entries is still an allocation).
  std::unique_ptr<int[]> left(new int[height]), right(new int[height]);
  std::fill(left.get(), left.get() + height, untouched);
  std::fill(right.get(), right.get() + height, untouched);
  currentCall = "traceDiscExtents";
  int result = image.traceDiscExtents(cx, cy, n, nullArray == 1 ? nullptr : left.get(),
                                      nullArray == 2 ? nullptr : right.get());
  CHECK(result == (nullArray == 1 || nullArray == 2 ? 0 : 1));
  for (int row = 0; row < height; ++row) {
    int64_t wantLeft = untouched, wantRight = untouched;
    if (result == 1) {
      if (n <= 0) {
        if (row == cy) wantLeft = wantRight = cx;
      } else if (row >= static_cast<int64_t>(cy) - n && row <= static_cast<int64_t>(cy) + n) {
        int64_t w = halfWidth(n, row > cy ? int64_t{row} - cy : int64_t{cy} - row);
        wantLeft = saturate(cx - w);
        wantRight = saturate(cx + w);
      }
    }
    CHECK(left[row] == wantLeft);
    CHECK(right[row] == wantRight);
  }
  // The first walk, where it is defined and short enough here, left the same.
  if (result == 1 && disc_model::walkDefined(cx, cy, n)) {
    std::unique_ptr<int[]> oldLeft(new int[height]), oldRight(new int[height]);
    std::copy(left.get(), left.get() + height, oldLeft.get());
    std::copy(right.get(), right.get() + height, oldRight.get());
    if (oldWalk(cx, cy, n, height, 20000, oldLeft.get(), oldRight.get()))
      for (int row = 0; row < height; ++row)
        CHECK(left[row] == oldLeft[row] && right[row] == oldRight[row]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  static const int depths[] = {24, 24, 24, 24, 24, 1, 3, 4, 8, 16, 48, 0, 2, 32, -24};
  int width = data.ConsumeIntegralInRange<int>(-2, 200);
  int height = data.ConsumeIntegralInRange<int>(-2, 64);
  int depth = depths[data.ConsumeIntegralInRange<size_t>(0, sizeof depths / sizeof *depths - 1)];
  bool known = depth == 1 || depth == 3 || depth == 4 || depth == 8 || depth == 16 || depth == 24 ||
               depth == 48;

  RasterImage image;
  currentCall = "create";
  int created = image.create(width, height, depth);
  CHECK(created == (known && width >= 1 && height >= 1 ? 1 : 0));
  if (created) {
    CHECK(image.width() == width && image.height() == height && image.depth() == depth);
    CHECK(image.stride() == expectedStride(width, depth));
    CHECK(image.pixels() != nullptr && image.outerLeft() && image.outerRight() &&
          image.innerLeft() && image.innerRight());
  } else {
    CHECK(image.pixels() == nullptr && image.height() == 0 && image.width() == 0 &&
          image.stride() == 0 && image.depth() == 0 && image.outerLeft() == nullptr);
  }
  // Only a 24-bit image is drawn into; the model of any other stays black.
  bool drawn = created && depth == 24;
  Model model;
  if (drawn) {
    model.width = width;
    model.height = height;
    model.bytes.assign(static_cast<size_t>(width) * height * 3, 0);
  }
  std::vector<uint8_t> black(created ? static_cast<size_t>(image.stride()) * image.height() : 0);
  Input in{data, width, height};

  for (int call = 0; call < 32 && data.remaining_bytes() > 0; ++call) {
    switch (data.ConsumeIntegralInRange<int>(0, 8)) {
      case 0: {
        int x = in.x(), y = in.y(), r = in.component(), g = in.component(), b = in.component();
        currentCall = "setPixel";
        int written = image.setPixel(x, y, r, g, b);
        bool inside = drawn && x >= 0 && x < width && y >= 0 && y < height;
        CHECK(written == (inside ? 1 : 0));
        if (inside) model.span(x, x, y, r, g, b, false);
        break;
      }
      case 1:
      case 2: {
        bool add = data.ConsumeBool();
        int x1 = in.x(), x2 = in.x(), y = in.y(), r = in.component(), g = in.component(),
            b = in.component();
        currentCall = add ? "addSpan" : "fillSpan";
        if (add)
          image.addSpan(x1, x2, y, r, g, b);
        else
          image.fillSpan(x1, x2, y, r, g, b);
        if (drawn) model.span(x1, x2, y, r, g, b, add);
        break;
      }
      case 3: {
        int x1 = in.x(), y1 = in.y(), x2 = in.x(), y2 = in.y(), r = in.component(),
            g = in.component(), b = in.component();
        currentCall = "fillRect";
        image.fillRect(x1, y1, x2, y2, r, g, b);
        if (drawn)
          for (int64_t y = std::max(std::min(y1, y2), 0); y <= std::max(y1, y2) && y < height; ++y)
            model.span(x1, x2, y, r, g, b, false);
        break;
      }
      case 4: {
        int cx = in.x(), cy = in.y(), n = in.radius(cx, cy), r = in.component(), g = in.component(),
            b = in.component();
        currentCall = "fillDisc";
        image.fillDisc(cx, cy, n, r, g, b);
        if (drawn) model.disc(cx, cy, n, r, g, b);
        break;
      }
      case 5:
        if (created) checkTrace(image, in, height);
        break;
      case 6: {
        int cx = in.x(), cy = in.y(), r1 = in.radius(cx, cy), r2 = in.radius(cx, cy);
        if (data.ConsumeBool())
          r2 = saturate(int64_t{r1} + data.ConsumeIntegralInRange<int>(-6, 6));
        int r = in.component(), g = in.component(), b = in.component();
        currentCall = "addRing";
        image.addRing(cx, cy, r1, r2, r, g, b);
        if (drawn) model.ring(cx, cy, r1, r2, r, g, b);
        break;
      }
      case 7:
        // The same size again: black, whatever was drawn before.
        currentCall = "destroy and create";
        image.destroy();
        CHECK(image.pixels() == nullptr && image.height() == 0);
        CHECK(image.create(width, height, depth) == created);
        if (drawn) std::fill(model.bytes.begin(), model.bytes.end(), 0);
        break;
      case 8: {
        // A frame of rings: the image black, then each ring's band added (a
        // ring whose inner radius is not below its outer draws nothing).
        std::vector<RasterImage::Ring> rings(data.ConsumeIntegralInRange<size_t>(0, 80));
        for (RasterImage::Ring& ring : rings) {
          ring.cx = in.x();
          ring.cy = in.y();
          ring.inner = in.radius(ring.cx, ring.cy);
          ring.outer = data.ConsumeBool()
                           ? saturate(int64_t{ring.inner} + data.ConsumeIntegralInRange<int>(-1, 8))
                           : in.radius(ring.cx, ring.cy);
          ring.red = in.component();
          ring.green = in.component();
          ring.blue = in.component();
        }
        currentCall = "clearAndAddRings";
        image.clearAndAddRings(rings.data(), static_cast<int>(rings.size()));
        if (drawn) {
          std::fill(model.bytes.begin(), model.bytes.end(), 0);
          for (const RasterImage::Ring& r : rings)
            if (r.inner < r.outer) model.ring(r.cx, r.cy, r.inner, r.outer, r.red, r.green, r.blue);
        }
        break;
      }
    }
    if (drawn)
      compare(image, model);
    else if (created)
      CHECK(std::memcmp(image.pixels(), black.data(), black.size()) == 0);
    else
      CHECK(image.pixels() == nullptr && image.rowPointer(0) == nullptr);
  }
  return 0;
}
