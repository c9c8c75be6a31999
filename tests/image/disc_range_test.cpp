// SPDX-License-Identifier: MIT
// The disc and ring primitives over the whole int range of centres and
// radii. Where the walk as first written keeps its int arithmetic defined,
// they must give exactly its result; elsewhere the shape's definition, with
// a column beyond the int range stored as the nearest int. Huge radii must
// also come back at once (the walk would take up to 1.5 billion rounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc_model.h"
#include "raster_image.h"

namespace {

constexpr int64_t kMin = INT_MIN, kMax = INT_MAX;

// A row's extent as traceDiscExtents must leave it; `covered` false for a
// row the disc misses (its entries stay untouched).
struct Extent {
  bool covered = false;
  int64_t left = 0, right = 0;
  bool operator==(const Extent& o) const {
    return covered == o.covered && (!covered || (left == o.left && right == o.right));
  }
};

using disc_model::saturate;
using disc_model::walkDefined;

// The walk as first written, storing at every visit in int arithmetic (so
// only for walkDefined discs), stopped once no row of the image can be
// visited again.
std::vector<Extent> oldWalk(int cx, int cy, int n, int height) {
  std::vector<Extent> rows(height);
  disc_model::walkDisc(cx, cy, n,
                       [&](int row, int l, int r) {
                         if (row >= 0 && row < height) rows[row] = {true, l, r};
                       },
                       {height});
  return rows;
}

std::vector<Extent> definedTrace(int cx, int cy, int n, int height) {
  std::vector<Extent> rows(height);
  for (int row = 0; row < height; ++row) {
    int64_t w = disc_model::halfWidth(n, std::abs(int64_t{row} - cy));
    if (w >= 0) rows[row] = {true, saturate(int64_t{cx} - w), saturate(int64_t{cx} + w)};
  }
  return rows;
}

// What traceDiscExtents must write for any radius.
std::vector<Extent> expectedTrace(int cx, int cy, int n, int height) {
  if (n <= 0) {
    std::vector<Extent> rows(height);
    if (cy >= 0 && cy < height) rows[cy] = {true, cx, cx};
    return rows;
  }
  return walkDefined(cx, cy, n) ? oldWalk(cx, cy, n, height) : definedTrace(cx, cy, n, height);
}

// Pixel bytes as the image lays them out, drawn from expected extents.
struct Pixels {
  int width, height, stride;
  std::vector<unsigned char> bytes;
  Pixels(int w, int h, int s) : width(w), height(h), stride(s), bytes(static_cast<size_t>(s) * h) {}
  void run(int64_t x1, int64_t x2, int64_t y, int b, bool add) {
    if (y < 0 || y >= height) return;
    for (int64_t x = std::max<int64_t>(std::min(x1, x2), 0);
         x <= std::min<int64_t>(std::max(x1, x2), width - 1); ++x) {
      unsigned char& p = bytes[(height - 1 - y) * stride + 3 * x];
      p = static_cast<unsigned char>(add ? std::min(p + b, 255) : b);
    }
  }
  void disc(int cx, int cy, int n, int b) {
    std::vector<Extent> rows = expectedTrace(cx, cy, n, height);
    for (int y = 0; y < height; ++y)
      if (rows[y].covered) run(rows[y].left, rows[y].right, y, b, false);
  }
  // The ring as addRing was first written: the outer disc's rows in the
  // image, two runs on those of the inner disc, one on the others.
  void ring(int cx, int cy, int r1, int r2, int b) {
    if (r1 == r2) return disc(cx, cy, r1, b);
    const int inner = std::min(r1, r2), outer = std::max(r1, r2);
    std::vector<Extent> in = expectedTrace(cx, cy, inner, height);
    std::vector<Extent> out = expectedTrace(cx, cy, outer, height);
    for (int64_t y = std::max<int64_t>(int64_t{cy} - outer, 0);
         y <= std::min<int64_t>(int64_t{cy} + outer, height - 1); ++y) {
      if (y < int64_t{cy} - inner || y > int64_t{cy} + inner) {
        run(out[y].left, out[y].right, y, b, true);
      } else {
        run(out[y].left, in[y].left, y, b, true);
        run(in[y].right, out[y].right, y, b, true);
      }
    }
  }
};

struct Case {
  const char* name;
  int width, height, cx, cy, n;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const int kHalf = (1 << 30) - 1;  // the largest radius whose 2n - 1 is an int

const Case kCases[] = {
    {"largest radius about the image", 16, 12, 8, 6, INT_MAX},
    {"largest radius from the lowest corner", 16, 12, INT_MIN, INT_MIN, INT_MAX},
    {"largest radius from the highest corner", 16, 12, INT_MAX, INT_MAX, INT_MAX},
    {"largest radius, centre row reaching column 4", 16, 12, INT_MIN + 5, 6, INT_MAX},
    {"largest radius, its top row is row 0", 16, 12, 8, INT_MIN + 1, INT_MAX},
    {"largest radius, one row short of the image", 16, 12, 8, INT_MIN, INT_MAX},
    {"radius near the largest, its top row is row 10", 16, 12, 8, INT_MAX - 1, INT_MAX - 11},
    {"largest radius, centre far right", 16, 12, INT_MAX, 6, INT_MAX},
    {"radius 2^30 about the image", 16, 12, 8, 6, 1 << 30},
    {"radius 2^30 - 1 about the image", 16, 12, 8, 6, kHalf},
    {"radius 2^30 - 1, the image at its top rows", 16, 12, 8, kHalf + 3, kHalf},
    {"radius 2^30 - 1, the image at its bottom rows", 16, 12, 3, -kHalf + 5, kHalf},
    {"radius 2^30 - 1, right column just an int", 16, 12, INT_MAX - kHalf, 6, kHalf},
    {"radius 2^30 - 1, right column one past the ints", 16, 12, INT_MAX - kHalf + 1, 6, kHalf},
    {"radius 10^6 across its diagonal", 16, 12, -707100, 707107 + 6, 1000000},
    {"walk's last radius, right column at the last int", 16, 12, INT_MAX - 4096, 6, 4096},
    {"walk's last radius, right column past the ints", 16, 12, INT_MAX - 4095, 6, 4096},
    {"walk's last radius, left column past the ints", 16, 12, INT_MIN + 4095, 6, 4096},
    {"walk's last radius, lowest row past the ints", 16, 12, 8, INT_MIN + 4095, 4096},
    {"first radius past the walk's", 16, 12, 8, 4096 + 4, 4097},
    {"small radius at the highest centre", 16, 12, INT_MAX, INT_MAX, 5},
    {"small radius at the lowest centre", 16, 12, INT_MIN, INT_MIN, 5},
    {"small radius, right column past the ints", 16, 12, INT_MAX - 2, 6, 5},
    {"radius 0 at the lowest centre", 16, 12, INT_MIN, 3, 0},
    {"radius -1", 16, 12, 4, 3, -1},
    {"lowest radius", 16, 12, 4, 3, INT_MIN},
    {"lowest radius, centre at the highest column", 16, 12, INT_MAX, 3, INT_MIN},
    {"largest radius into one pixel", 1, 1, 0, 0, INT_MAX},
    {"largest radius into one row", 40, 1, -3, INT_MIN + 2, INT_MAX},
    {"largest radius into one column", 1, 40, INT_MAX, 20, INT_MAX},
};

class DiscRangeTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    ASSERT_EQ(image.create(c.width, c.height, 24), 1);
  }
  void expectPixels(const Pixels& want, const std::string& what) {
    ASSERT_EQ(std::memcmp(image.pixels(), want.bytes.data(), want.bytes.size()), 0) << what;
  }
  RasterImage image;
};

TEST_P(DiscRangeTest, TraceWritesTheRowsOfTheDiscAndNothingElse) {
  const Case& c = GetParam();
  const int guard = 4, untouched = 0x5A5A5A5A;
  std::vector<int> left(c.height + 2 * guard, untouched), right(left);
  ASSERT_EQ(image.traceDiscExtents(c.cx, c.cy, c.n, left.data() + guard, right.data() + guard), 1);
  const std::vector<Extent> want = expectedTrace(c.cx, c.cy, c.n, c.height);
  // Where the first walk is defined, the definition agrees with it.
  if (walkDefined(c.cx, c.cy, c.n)) {
    ASSERT_TRUE(want == definedTrace(c.cx, c.cy, c.n, c.height));
  }
  for (int i = 0; i < static_cast<int>(left.size()); ++i) {
    const int row = i - guard;
    const bool inImage = row >= 0 && row < c.height;
    if (inImage && want[row].covered) {
      EXPECT_EQ(left[i], want[row].left) << "row " << row;
      EXPECT_EQ(right[i], want[row].right) << "row " << row;
    } else {
      EXPECT_EQ(left[i], untouched) << "row " << row;
      EXPECT_EQ(right[i], untouched) << "row " << row;
    }
  }
}

TEST_P(DiscRangeTest, FillDiscDrawsTheClippedDisc) {
  const Case& c = GetParam();
  Pixels want(c.width, c.height, image.stride());
  image.fillDisc(c.cx, c.cy, c.n, 0, 0, 7);
  want.disc(c.cx, c.cy, c.n, 7);
  expectPixels(want, "fillDisc");
}

// Rings whose outer circle is the case's, and rings with the case's radius
// as one of two far-apart radii, radii of either sign.
TEST_P(DiscRangeTest, AddRingAddsTheClippedBand) {
  const Case& c = GetParam();
  const int64_t n = c.n;
  std::vector<std::pair<int64_t, int64_t>> radii = {{n - 5, n},   {n, n - 1},   {0, n}, {-1, n},
                                                    {INT_MIN, n}, {n, INT_MAX}, {n, n}};
  Pixels want(c.width, c.height, image.stride());
  for (const auto& [a, b] : radii) {
    if (a < kMin || a > kMax || b < kMin || b > kMax) continue;
    const int r1 = static_cast<int>(a), r2 = static_cast<int>(b);
    image.addRing(c.cx, c.cy, r1, r2, 0, 0, 3);
    want.ring(c.cx, c.cy, r1, r2, 3);
    expectPixels(want, "addRing radii " + std::to_string(r1) + ", " + std::to_string(r2));
  }
}

INSTANTIATE_TEST_SUITE_P(Extremes, DiscRangeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The closed form that takes over from the walk, against the walk as first
// written: every row of the radii about the switch, and windows of rows
// (about the centre row, across the diagonal, at the top) of larger radii.
TEST(DiscRange, LargeRadiiEqualTheFirstWalk) {
  RasterImage image;
  for (int n = 4090; n <= 4300; ++n) {
    const int height = 2 * n + 1;
    ASSERT_EQ(image.create(1, height, 24), 1);
    std::vector<int> left(height), right(height);
    ASSERT_EQ(image.traceDiscExtents(-5, n, n, left.data(), right.data()), 1);
    const std::vector<Extent> want = oldWalk(-5, n, n, height);
    for (int row = 0; row < height; ++row)
      ASSERT_TRUE((want[row] == Extent{true, left[row], right[row]}))
          << "radius " << n << " row " << row;
  }
  const int window = 64;
  ASSERT_EQ(image.create(1, window, 24), 1);
  std::vector<int> left(window), right(window);
  for (int n : {4097, 9999, 65535, 65536, 99991, 1000000, 4194305}) {
    const int diagonal = static_cast<int>(n * 0.7071);
    for (int first : {0, diagonal - window / 2, n - window + 1}) {
      // Rows first..first + window - 1 below the centre.
      const int cy = -first;
      ASSERT_EQ(image.traceDiscExtents(3, cy, n, left.data(), right.data()), 1);
      const std::vector<Extent> want = oldWalk(3, cy, n, window);
      for (int row = 0; row < window; ++row)
        ASSERT_TRUE((want[row] == Extent{true, left[row], right[row]}))
            << "radius " << n << " offset " << first + row;
    }
  }
}

}  // namespace
