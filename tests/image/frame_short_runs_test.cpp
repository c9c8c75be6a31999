// SPDX-License-Identifier: MIT
// The frame pass's own loop for the rows inside a ring's inner disc, where
// a row's two runs of 6 to 17 pixels each lie in one block or two and are
// added as whole vectors (with AVX2, one 32-byte window from a run's first
// pixel): in each compilation of the loops, rings placed at every column of
// a block, against the image's right edge, its top row (the last in
// memory) and its bottom row, with the radii that give short, medium and
// long runs and runs that meet at the centre, against addRing ring by ring
// (which takes none of these loops), pixels and extents alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "raster_image.h"
#include "row_loops.h"

namespace {

using Ring = RasterImage::Ring;

std::string describe(const Ring& r) {
  return "ring at (" + std::to_string(r.cx) + ", " + std::to_string(r.cy) + ") radii " +
         std::to_string(r.inner) + " to " + std::to_string(r.outer);
}

// The first byte or extent word in which two images differ, or "".
std::string firstDifference(const RasterImage& got, const RasterImage& want) {
  const size_t bytes = static_cast<size_t>(got.stride()) * got.height();
  const bool same = std::memcmp(got.pixels(), want.pixels(), bytes) == 0;
  for (size_t i = 0; !same && i < bytes; ++i)
    if (got.pixels()[i] != want.pixels()[i])
      return "row " + std::to_string(got.height() - 1 - static_cast<int>(i / got.stride())) +
             " byte " + std::to_string(i % got.stride()) + ": " + std::to_string(got.pixels()[i]) +
             " instead of " + std::to_string(want.pixels()[i]);
  const RasterImage::ExtentRecord a = RasterImage::extentRecordOf(got.pixels());
  const RasterImage::ExtentRecord b = RasterImage::extentRecordOf(want.pixels());
  for (int i = 0; i < got.height() * a.wordsPerRow; ++i)
    if (a.words[i] != b.words[i])
      return "extent word " + std::to_string(i % a.wordsPerRow) + " of row " +
             std::to_string(i / a.wordsPerRow);
  return "";
}

// Inner and outer radii: the animation's bands (runs of 6 to 10 pixels but
// for the rows about the inner disc's top and bottom), wider bands (runs of
// 11 to 17 pixels, and longer), and inner radii of 0 and 1, whose rows next
// to the centre have runs that meet or overlap.
const int kRadii[][2] = {{1, 6},  {2, 7},  {10, 15}, {50, 55}, {5, 16},
                         {9, 21}, {3, 20}, {0, 6},   {0, 11}};

// The rings of one image width: one at each column of 32 from a block's
// first, with each pair of radii; and with each pair, ends 0 to 12
// columns from the right edge (where a 32-byte window from the last run's
// first pixel would pass the row's end), on the top, middle and bottom rows.
std::vector<Ring> ringsFor(int width, int height) {
  std::vector<Ring> rings;
  for (const auto& radii : kRadii) {
    const int inner = radii[0], outer = radii[1];
    for (int k = 0; k < 32; ++k)
      rings.push_back({512 + k, height / 2 + k % 3 - 1, inner, outer, 90, 60, 30});
    for (int gap = 0; gap <= 12; ++gap)
      for (int cy : {0, outer, height / 2, height - 1 - outer, height - 1})
        rings.push_back({width - 1 - outer - gap, cy, inner, outer, 200, 100, 255});
  }
  return rings;
}

class FrameShortRunsTest : public ::testing::TestWithParam<std::tuple<RowLoops, int>> {
 protected:
  void TearDown() override { chooseRowLoops(RowLoops::kBest); }
};

// One ring a frame, then all of a block's columns at once: the saturating
// sums where the windows of neighbouring rings overlap.
TEST_P(FrameShortRunsTest, RowsInsideTheInnerDiscEqualAddRing) {
  chooseRowLoops(std::get<0>(GetParam()));
  const int width = std::get<1>(GetParam()), height = 120;
  RasterImage pass, byRing;
  ASSERT_EQ(pass.create(width, height, 24), 1);
  ASSERT_EQ(byRing.create(width, height, 24), 1);
  const std::vector<Ring> rings = ringsFor(width, height);
  for (const Ring& ring : rings) {
    pass.clearAndAddRings(&ring, 1);
    byRing.fillRect(0, 0, width - 1, height - 1, 0, 0, 0);
    byRing.addRing(ring.cx, ring.cy, ring.inner, ring.outer, ring.red, ring.green, ring.blue);
    ASSERT_EQ(firstDifference(pass, byRing), "") << describe(ring);
  }
  for (size_t first = 0; first + 32 <= rings.size(); first += 32 + 65) {
    pass.clearAndAddRings(&rings[first], 32);
    byRing.fillRect(0, 0, width - 1, height - 1, 0, 0, 0);
    for (size_t k = first; k < first + 32; ++k)
      byRing.addRing(rings[k].cx, rings[k].cy, rings[k].inner, rings[k].outer, rings[k].red,
                     rings[k].green, rings[k].blue);
    ASSERT_EQ(firstDifference(pass, byRing), "") << "32 rings from " << describe(rings[first]);
  }
}

const char* loopsName(RowLoops loops) {
  switch (loops) {
    case RowLoops::kPlain:
      return "Plain";
    case RowLoops::kBmi2:
      return "Bmi2";
    case RowLoops::kBest:
      break;
  }
  return "Best";
}

// Blocks of 8 columns (where runs of 10 pixels can span three blocks, so
// the pass takes its general loop), 16 with a byte of padding a row and
// with none, and 32.
INSTANTIATE_TEST_SUITE_P(Widths, FrameShortRunsTest,
                         ::testing::Combine(::testing::Values(RowLoops::kPlain, RowLoops::kBmi2,
                                                              RowLoops::kBest),
                                            ::testing::Values(1000, 1025, 1500, 2049, 3000)),
                         [](const ::testing::TestParamInfo<std::tuple<RowLoops, int>>& info) {
                           return std::string(loopsName(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
