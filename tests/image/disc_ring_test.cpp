// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "disc_model.h"
#include "image_test_util.h"
#include "raster_image.h"

namespace {

using Rgb = std::array<int, 3>;
// An extent whose left end lies right of its right end, which no row of a disc can have.
// TraceCentreTest checks that a row the disc reaches holds neither value.
constexpr int kEmptyLeft = 2147483647;
constexpr int kEmptyRight = -2147483647;

using disc_model::inDisc;

// A traced disc's half-width on row offset dy (either sign); radius 0 or
// less is the centre alone.
int halfWidth(int dy, int n) {
  // The sign of dy is dropped because the disc is symmetric about its centre row. Callers read a
  // negative result as a row the disc does not reach.
  return static_cast<int>(disc_model::discHalfWidth(n, std::abs(dy)));
}

TEST(DiscShape, HalfWidthsOfTheFirstRadii) {
  // expected[n - 1][dy] is the half-width of radius n at row offset dy. Radius 2 is {2, 2, 1}:
  // rows of 5 pixels at offsets 0 and 1 either way, and of 3 pixels at offset 2.
  const std::vector<std::vector<int>> expected = {
      {1, 0},
      {2, 2, 1},
      {3, 3, 3, 2},
      {4, 4, 4, 3, 2},
      {5, 5, 5, 4, 3, 2},
      {6, 6, 6, 6, 5, 4, 3},
      {7, 7, 7, 7, 6, 5, 4, 3},
      {8, 8, 8, 8, 7, 7, 6, 5, 3},
  };
  // Radius 8 about (20, 20) spans rows and columns 12 to 28, so no disc here is clipped by the 40
  // x 40 image.
  RasterImage image;
  ASSERT_EQ(image.create(40, 40, 24), 1);
  std::vector<int> left(40), right(40);
  for (int n = 1; n <= 8; ++n) {
    ASSERT_EQ(image.traceDiscExtents(20, 20, n, left.data(), right.data()), 1);
    std::vector<int> widths;
    for (int dy = 0; dy <= n; ++dy) {
      // The left end must mirror the right one about column 20; with that shown, the right table
      // alone gives the widths.
      EXPECT_EQ(left[20 + dy], 20 - (right[20 + dy] - 20)) << "symmetric, n " << n;
      EXPECT_EQ(right[20 - dy], right[20 + dy]) << "n " << n << " dy " << dy;
      widths.push_back(right[20 + dy] - 20);
    }
    EXPECT_EQ(widths, expected[n - 1]) << "radius " << n;
    for (int dy = 0; dy <= n; ++dy) EXPECT_EQ(halfWidth(dy, n), expected[n - 1][dy]);
  }
}

// Both the traced extents and the filled disc equal the formula's set, radius by radius.
TEST(DiscShape, WalkEqualsFormulaUpToRadius320) {
  // Radius 320 about 321 covers 1 to 641 of the 643 rows and columns. The spare row on each side
  // lets the loop below look at offsets -n - 1 and n + 1, where nothing may be drawn.
  const int size = 2 * 320 + 3, c = 321;
  RasterImage image;
  ASSERT_EQ(image.create(size, size, 24), 1);
  std::vector<int> left(size), right(size);
  for (int n = 1; n <= 320; ++n) {
    ASSERT_EQ(image.traceDiscExtents(c, c, n, left.data(), right.data()), 1);
    // Clearing these rows is enough to remove the previous disc, since radius n - 1 lies inside
    // them. Without it the old pixels would be counted as part of the new disc.
    image.fillRect(0, c - n - 1, size - 1, c + n + 1, 0, 0, 0);
    image.fillDisc(c, c, n, 0, 0, 1);
    for (int dy = -n - 1; dy <= n + 1; ++dy) {
      const int row = c + dy;
      const int w = halfWidth(dy, n);
      // The trace stores nothing for rows beyond the disc, so the tables are compared only where
      // the formula gives a width.
      if (w >= 0) {
        ASSERT_EQ(left[row], c - w) << "radius " << n << " dy " << dy;
        ASSERT_EQ(right[row], c + w) << "radius " << n << " dy " << dy;
      }
      // The filled row is exactly the run [c - w, c + w].
      const unsigned char* p = image.rowPointer(row);
      // The two ends and the count together prove a run without gaps: with w = 2 the ends are c -
      // 2 and c + 2, and only 5 set pixels fill that range.
      int first = -1, last = -1, count = 0;
      for (int x = 0; x < size; ++x)
        if (p[3 * x]) {
          if (first < 0) first = x;
          last = x;
          ++count;
        }
      if (w < 0) {
        ASSERT_EQ(count, 0) << "radius " << n << " dy " << dy;
      } else {
        ASSERT_EQ(first, c - w) << "radius " << n << " dy " << dy;
        ASSERT_EQ(last, c + w) << "radius " << n << " dy " << dy;
        ASSERT_EQ(count, 2 * w + 1) << "radius " << n << " dy " << dy;
      }
    }
  }
}

// The walk of the algorithm as written, storing at every visit to its end;
// the image's own trace may skip visits whose stores a later visit replaces.
void plainWalk(int cx, int cy, int n, std::vector<int>& left, std::vector<int>& right) {
  // The walk may visit a row more than once. Each store replaces the one before, so the last visit
  // decides the row's extent. Rows outside the tables are dropped, while columns are kept as they
  // come.
  disc_model::walkDisc(cx, cy, n, [&](int row, int l, int r) {
    if (row >= 0 && row < static_cast<int>(left.size())) {
      left[row] = l;
      right[row] = r;
    }
  });
}

TEST(DiscShape, TraceEqualsThePlainWalkUpToRadius4000) {
  // Radius 4000 about row 4000 fills rows 0 to 8000 exactly. One column is enough, because the
  // trace writes only the tables and does not clip columns; the centre column -5 is itself off the
  // image.
  const int height = 2 * 4000 + 1;
  RasterImage image;
  ASSERT_EQ(image.create(1, height, 24), 1);
  std::vector<int> left(height), right(height), plainLeft(height), plainRight(height);
  for (int n = 1; n <= 4000; ++n) {
    // Centred, and with the top part off the image.
    for (int cy : {4000, n / 3}) {
      ASSERT_EQ(image.traceDiscExtents(-5, cy, n, left.data(), right.data()), 1);
      plainWalk(-5, cy, n, plainLeft, plainRight);
      // The tables are reused from radius to radius, so rows outside the current disc may still
      // hold extents of earlier ones and are left out of the comparison.
      for (int row = std::max(cy - n, 0); row <= std::min(cy + n, height - 1); ++row) {
        ASSERT_EQ(left[row], plainLeft[row])
            << "radius " << n << " centre row " << cy << " row " << row;
        ASSERT_EQ(right[row], plainRight[row]) << "radius " << n << " row " << row;
      }
    }
  }
}

// The second disc is drawn over the first, so the centre pixel turns from 1 to 2 and is among the
// 5 counted: 3 on the centre row, 1 above and 1 below.
TEST(FillDisc, RadiusZeroAndOne) {
  RasterImage image;
  ASSERT_EQ(image.create(9, 9, 24), 1);
  image.fillDisc(4, 4, 0, 1, 1, 1);
  EXPECT_EQ(countBlue(image, 1), 1);
  EXPECT_EQ(pixelAt(image, 4, 4), (Rgb{1, 1, 1}));
  image.fillDisc(4, 4, 1, 2, 2, 2);
  EXPECT_EQ(countBlue(image, 2), 5);
  for (auto xy : {std::array<int, 2>{4, 4}, {3, 4}, {5, 4}, {4, 3}, {4, 5}})
    EXPECT_EQ(pixelAt(image, xy[0], xy[1]), (Rgb{2, 2, 2}));
}

// Guard zones around the tables catch any store outside rows 0..height-1.
class TraceTest : public ::testing::Test {
 protected:
  // Each table has 8 + 10 + 8 entries, with image row 0 at index 8. The sentinel is a column that
  // no disc in these tests stores, so finding it means that the entry was not written.
  static constexpr int kHeight = 10, kGuard = 8, kSentinel = 12345;
  void SetUp() override {
    ASSERT_EQ(image.create(10, kHeight, 24), 1);
    left.assign(kHeight + 2 * kGuard, kSentinel);
    right.assign(kHeight + 2 * kGuard, kSentinel);
  }
  // Points at image row 0, past the leading guard, so tests index it by row and a store to row -1
  // lands in the guard.
  int* l() { return left.data() + kGuard; }
  int* r() { return right.data() + kGuard; }
  // The trailing guard starts at index kGuard + kHeight = 18, the entry for row 10, which is the
  // first row below the image.
  void expectGuardsIntact() {
    for (int i = 0; i < kGuard; ++i) {
      EXPECT_EQ(left[i], kSentinel);
      EXPECT_EQ(right[i], kSentinel);
      EXPECT_EQ(left[kGuard + kHeight + i], kSentinel);
      EXPECT_EQ(right[kGuard + kHeight + i], kSentinel);
    }
  }
  RasterImage image;
  std::vector<int> left, right;
};

// Half-widths 1 and 0: columns 4 to 6 on the centre row, column 5 alone on the rows beside it. Row
// 3 is out of reach and must keep its sentinel.
TEST_F(TraceTest, RadiusOne) {
  ASSERT_EQ(image.traceDiscExtents(5, 5, 1, l(), r()), 1);
  EXPECT_EQ(l()[4], 5);
  EXPECT_EQ(r()[4], 5);
  EXPECT_EQ(l()[6], 5);
  EXPECT_EQ(r()[6], 5);
  EXPECT_EQ(l()[5], 4);
  EXPECT_EQ(r()[5], 6);
  EXPECT_EQ(l()[3], kSentinel);
}

// With half-widths 2, 2, 1 the rows 4 to 6 are equally wide and only rows 3 and 7 are narrower.
// Rows 2 and 8 lie just beyond the disc.
TEST_F(TraceTest, RadiusTwo) {
  ASSERT_EQ(image.traceDiscExtents(5, 5, 2, l(), r()), 1);
  for (int row : {3, 7}) {
    EXPECT_EQ(l()[row], 4) << row;
    EXPECT_EQ(r()[row], 6) << row;
  }
  for (int row : {4, 5, 6}) {
    EXPECT_EQ(l()[row], 3) << row;
    EXPECT_EQ(r()[row], 7) << row;
  }
  EXPECT_EQ(l()[2], kSentinel);
  EXPECT_EQ(l()[8], kSentinel);
}

class TraceNoRadiusTest : public TraceTest, public ::testing::WithParamInterface<int> {};

// Column -7 is left of the image but is stored as it is, at both ends, since the extent is a
// single column and only rows are clipped.
TEST_P(TraceNoRadiusTest, WritesTheCentreRowOnly) {
  ASSERT_EQ(image.traceDiscExtents(-7, 2, GetParam(), l(), r()), 1);
  EXPECT_EQ(l()[2], -7);
  EXPECT_EQ(r()[2], -7);
  for (int row = 0; row < kHeight; ++row) {
    if (row != 2) {
      EXPECT_EQ(l()[row], kSentinel) << "row " << row;
    }
  }
  expectGuardsIntact();
}

INSTANTIATE_TEST_SUITE_P(Radii, TraceNoRadiusTest, ::testing::Values(0, -3));

// Rows -1 and 10 are the nearest ones outside. Having nothing to store still counts as success, so
// both calls return 1.
TEST_F(TraceTest, RadiusZeroWithTheCentreRowOutsideWritesNothing) {
  ASSERT_EQ(image.traceDiscExtents(3, -1, 0, l(), r()), 1);
  ASSERT_EQ(image.traceDiscExtents(3, kHeight, 0, l(), r()), 1);
  expectGuardsIntact();
  for (int row = 0; row < kHeight; ++row) EXPECT_EQ(l()[row], kSentinel);
}

// A missing table gives 0 whatever the radius. The first call does pass a right table, and the
// sentinels show that it was refused before anything was stored there.
TEST_F(TraceTest, NullTableIsRefused) {
  EXPECT_EQ(image.traceDiscExtents(5, 5, 3, nullptr, r()), 0);
  EXPECT_EQ(image.traceDiscExtents(5, 5, 3, l(), nullptr), 0);
  EXPECT_EQ(image.traceDiscExtents(5, 5, 0, nullptr, nullptr), 0);
  for (int row = 0; row < kHeight; ++row) EXPECT_EQ(r()[row], kSentinel);
}

// Wrapped in a type of its own so that PrintTo can make GoogleTest show the parameter as "x,y" in
// its messages.
struct Centre {
  int x, y;
};

void PrintTo(const Centre& c, std::ostream* out) {
  *out << c.x << "," << c.y;
}

class TraceCentreTest : public TraceTest, public ::testing::WithParamInterface<Centre> {};

// With radius 7, a centre on row -3 covers rows -10 to 4, so only rows 0 to 4 may be stored. A
// centre at column 40 gives extents such as 33 to 47, wholly right of the 10 columns, and they
// must still be stored unchanged.
TEST_P(TraceCentreTest, StoresOnlyInImageRowsWithColumnsUnclipped) {
  const int cx = GetParam().x, cy = GetParam().y, n = 7;
  ASSERT_EQ(image.traceDiscExtents(cx, cy, n, l(), r()), 1);
  expectGuardsIntact();
  for (int row = 0; row < kHeight; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    int w = halfWidth(row - cy, n);
    if (w < 0) {
      EXPECT_EQ(l()[row], kSentinel);
    } else {
      EXPECT_EQ(l()[row], cx - w);
      EXPECT_EQ(r()[row], cx + w);
      EXPECT_NE(l()[row], kEmptyLeft);
      EXPECT_NE(r()[row], kEmptyRight);
    }
  }
}

// Centres above, below, left and right with part of the disc's rows on the image, one inside, and
// two so far above or below that every row must keep its sentinel.
INSTANTIATE_TEST_SUITE_P(Centres, TraceCentreTest,
                         ::testing::Values(Centre{5, -3}, Centre{5, 12}, Centre{-20, 5},
                                           Centre{40, 5}, Centre{5, 5}, Centre{5, -30},
                                           Centre{5, 100}));

// Adds (0, 0, 1) so that each pixel's blue byte counts the adds it received.
class RingCountTest : public ::testing::Test {
 protected:
  // Every ring in these tests has an outer radius of at most 9 about (20, 20), so the 41 x 41
  // image clips none of them.
  void SetUp() override { ASSERT_EQ(image.create(41, 41, 24), 1); }
  // Blue is the first of a pixel's three bytes, so byte 3 * x is the count for column x.
  int adds(int x, int y) const { return image.rowPointer(y)[3 * x]; }
  RasterImage image;
};

// A ring row is two runs, each including the inner circle's edge. On rows 19 and 21 the inner
// half-width is 0, so both runs contain column 20 and add to it twice. The disc of radius 6 has
// 145 pixels; without the centre 144 remain, 142 added once and 2 twice.
TEST_F(RingCountTest, InnerRadiusOne) {
  image.addRing(20, 20, 1, 6, 0, 0, 1);
  EXPECT_EQ(adds(20, 20), 0);
  EXPECT_EQ(adds(19, 20), 1);
  EXPECT_EQ(adds(21, 20), 1);
  EXPECT_EQ(adds(20, 19), 2);
  EXPECT_EQ(adds(20, 21), 2);
  EXPECT_EQ(countBlue(image, 1), 142);
  EXPECT_EQ(countBlue(image, 2), 2);
  EXPECT_EQ(countBlue(image, 3), 0);
}

// Here the inner circle is the centre pixel alone, and both runs of its row end on it. Of the 97
// pixels of radius 5, 96 are added once and the centre twice.
TEST_F(RingCountTest, InnerRadiusZero) {
  image.addRing(20, 20, 0, 5, 0, 0, 1);
  EXPECT_EQ(adds(20, 20), 2);
  EXPECT_EQ(countBlue(image, 1), 96);
  EXPECT_EQ(countBlue(image, 2), 1);
}

// pixels is the size of the whole band. For 2/7 the outer disc has 185 pixels and the inside of
// the inner one 11, which leaves 174.
struct BandCase {
  int inner, outer, pixels;
};

void PrintTo(const BandCase& c, std::ostream* out) {
  *out << c.inner << "/" << c.outer;
}

// Each band with its radii given in order and swapped.
class RingBandTest : public RingCountTest,
                     public ::testing::WithParamInterface<std::tuple<BandCase, bool>> {};

// From inner radius 2 up, the inner half-width is at least 1 on every row of the inner circle, so
// the two runs never share a column. Swapped radii must give the same band.
TEST_P(RingBandTest, WiderInnerRadiiAddEveryBandPixelOnce) {
  const BandCase& c = std::get<0>(GetParam());
  if (std::get<1>(GetParam())) {
    image.addRing(20, 20, c.outer, c.inner, 0, 0, 1);
  } else {
    image.addRing(20, 20, c.inner, c.outer, 0, 0, 1);
  }
  EXPECT_EQ(countBlue(image, 1), c.pixels);
  EXPECT_EQ(countBlue(image, 0), 41 * 41 - c.pixels);
  // The band is exactly the outer disc minus the inside of the inner one.
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) {
      int dx = x - 20, dy = y - 20;
      int w = halfWidth(dy, c.inner);
      // The comparison with w is strict because the inner circle's own edge pixels belong to the
      // band.
      bool band = inDisc(dx, dy, c.outer) && !(w >= 0 && std::abs(dx) < w);
      ASSERT_EQ(adds(x, y), band ? 1 : 0) << "at " << dx << "," << dy;
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, RingBandTest,
                         ::testing::Combine(::testing::Values(BandCase{2, 7, 174},
                                                              BandCase{3, 8, 210},
                                                              BandCase{4, 9, 250}),
                                            ::testing::Bool()));

// Equal radii leave no band and draw a filled disc that replaces colour. The grey background tells
// the two apart: adding would give blue 51, overwriting gives 1.
TEST_F(RingCountTest, EqualRadiiOverwriteASolidDisc) {
  image.fillRect(0, 0, 40, 40, 50, 50, 50);
  image.addRing(20, 20, 4, 4, 0, 0, 1);
  int disc = 0;
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) {
      bool inside = inDisc(x - 20, y - 20, 4);
      disc += inside;
      ASSERT_EQ(pixelAt(image, x, y), inside ? (Rgb{0, 0, 1}) : (Rgb{50, 50, 50}));
    }
  EXPECT_EQ(countBlue(image, 1), disc);
}

// A ring drawn into a small image equals the same window of a large image
// holding the whole ring, wherever the centre lies.
TEST(RingClipping, VisiblePartMatchesAWholeRing) {
  // The outer radius is 14, so a ring that reaches the small image has its centre at most 14
  // pixels outside it. A margin of 60 then holds the whole ring in the big image.
  const int w = 23, h = 17, margin = 60;
  const int centres[][2] = {{11, -8},   {11, 25},   {-8, 8},    {31, 8},
                            {-20, -20}, {40, 30},   {11, 8},    {0, 0},
                            {22, 16},   {-45, 8},   {11, -44},  {70, 8},
                            {11, 60},   {-1000, 8}, {11, 5000}, {-300000, -300000}};
  for (const auto& centre : centres) {
    RasterImage small, big;
    ASSERT_EQ(small.create(w, h, 24), 1);
    ASSERT_EQ(big.create(w + 2 * margin, h + 2 * margin, 24), 1);
    small.addRing(centre[0], centre[1], 9, 14, 3, 2, 1);
    big.addRing(centre[0] + margin, centre[1] + margin, 9, 14, 3, 2, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(pixelAt(small, x, y), pixelAt(big, x + margin, y + margin))
            << "centre " << centre[0] << "," << centre[1] << " at " << x << "," << y;
    // 23 columns of 3 bytes take bytes 0 to 68, so byte 69 is the first one after the last pixel
    // and must not be drawn on.
    for (int y = 0; y < h; ++y) ASSERT_EQ(small.rowPointer(y)[69], 0) << "padding";
  }
}

// Each centre is more than 12 pixels off the 30 x 20 image. The three calls cover the band, the
// equal-radii disc and the plain disc, and all 600 pixels must stay black.
TEST(RingClipping, EntirelyOutsideDrawsNothing) {
  RasterImage image;
  ASSERT_EQ(image.create(30, 20, 24), 1);
  const int centres[][2] = {{15, -30}, {15, 50}, {-30, 10}, {60, 10}, {-100, -100}, {200, 200}};
  for (const auto& centre : centres) {
    image.addRing(centre[0], centre[1], 3, 12, 255, 255, 255);
    image.addRing(centre[0], centre[1], 12, 12, 255, 255, 255);
    image.fillDisc(centre[0], centre[1], 12, 255, 255, 255);
  }
  EXPECT_EQ(countBlue(image, 0), 600);
}

// Three adds of 100 would make 300 and must stop at 255 instead of wrapping round, while green
// reaches 3 * 30 = 90. Column 28 is 8 from the centre, between the radii 5 and 10, so each ring
// adds to it once.
TEST(RingSaturation, OverlappingRingsStopAtWhite) {
  RasterImage image;
  ASSERT_EQ(image.create(41, 41, 24), 1);
  for (int k = 0; k < 3; ++k) image.addRing(20, 20, 5, 10, 100, 30, 0);
  EXPECT_EQ(pixelAt(image, 28, 20), (Rgb{255, 90, 0}));
}

}  // namespace
