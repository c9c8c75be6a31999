// SPDX-License-Identifier: MIT
// The image's row loops, in each compilation this processor runs: the black
// clear of many rows and a ring's rows, against a plain model of the pixels.
#include "row_loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "image_test_util.h"
#include "raster_image.h"

namespace {

using Rgb = std::array<int, 3>;

std::string loopsName(RowLoops loops) {
  return loops == RowLoops::kPlain ? "Plain" : "Best";
}

// Runs each test with one choice of loops and restores the image's own choice.
class RowLoopsTest : public ::testing::Test {
 protected:
  void use(RowLoops loops) { chooseRowLoops(loops); }
  void TearDown() override { chooseRowLoops(RowLoops::kBest); }
};

// The pixels as bytes, laid out as the image lays them out.
class Model {
 public:
  Model(int width, int height, int stride)
      : width_(width), height_(height), stride_(stride), bytes_(stride * height, 0) {}
  void clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }
  // Saturating add over columns lo..hi of row y, clipped.
  void add(int lo, int hi, int y, int r, int g, int b) {
    if (y < 0 || y >= height_) return;
    const int rgb[3] = {b, g, r};
    for (int x = std::max(lo, 0); x <= std::min(hi, width_ - 1); ++x)
      for (int k = 0; k < 3; ++k) {
        unsigned char& p = bytes_[(height_ - 1 - y) * stride_ + 3 * x + k];
        p = static_cast<unsigned char>(std::min(255, p + rgb[k]));
      }
  }
  // The band of addRing(cx, cy, inner, outer) with inner < outer, from the
  // discs' traced extents: the outer disc's row less the inside of the inner
  // one, whose circle belongs to the band.
  void addRing(int cx, int cy, int inner, int outer, int r, int g, int b) {
    std::vector<int> oL(height_), oR(height_), iL(height_), iR(height_);
    RasterImage tracer;
    ASSERT_EQ(tracer.create(1, height_, 24), 1);
    ASSERT_EQ(tracer.traceDiscExtents(cx, cy, outer, oL.data(), oR.data()), 1);
    ASSERT_EQ(tracer.traceDiscExtents(cx, cy, inner, iL.data(), iR.data()), 1);
    for (int y = std::max(cy - outer, 0); y <= std::min(cy + outer, height_ - 1); ++y) {
      if (y < cy - inner || y > cy + inner) {
        add(oL[y], oR[y], y, r, g, b);
      } else {
        add(oL[y], iL[y], y, r, g, b);
        add(iR[y], oR[y], y, r, g, b);
      }
    }
  }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  int width_, height_, stride_;
  std::vector<unsigned char> bytes_;
};

bool nonBlack(const RasterImage& image, int x, int y) {
  const unsigned char* p = image.rowPointer(y) + 3 * x;
  return p[0] | p[1] | p[2];
}

// The first pixel that holds a colour outside its row's extent, or "".
std::string colourOutsideExtents(const RasterImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (nonBlack(image, x, y) && !image.inExtent(x, y))
        return std::to_string(x) + "," + std::to_string(y);
  return "";
}

// Widths with a grain of 2, of 16 whose last block is partial (1366 = 85
// blocks and 6 columns), of 16 filling both words of a row, and of 32.
class RingFramesTest : public RowLoopsTest,
                       public ::testing::WithParamInterface<std::tuple<RowLoops, int>> {};

// Frames as the animation draws them: a black clear of the whole image, then
// rings, some wholly inside, some across an edge (the clipped rows), some
// wider than the image, each frame equal to the model byte for byte.
TEST_P(RingFramesTest, FramesOfRingsMatchTheModel) {
  use(std::get<0>(GetParam()));
  const int width = std::get<1>(GetParam()), height = 70;
  RasterImage image;
  ASSERT_EQ(image.create(width, height, 24), 1);
  Model model(width, height, image.stride());
  std::mt19937 random(static_cast<unsigned>(width));
  for (int frame = 0; frame < 40; ++frame) {
    image.fillRect(0, 0, width - 1, height - 1, 0, 0, 0);
    model.clear();
    ASSERT_EQ(std::memcmp(image.pixels(), model.data(), model.size()), 0) << "clear " << frame;
    for (int ring = 0; ring < 14; ++ring) {
      int cx = static_cast<int>(random() % (width + 160)) - 80;
      int cy = static_cast<int>(random() % (height + 80)) - 40;
      if (ring % 3 == 0) cx = width - 1 - static_cast<int>(random() % 40);
      int inner = static_cast<int>(random() % 60);
      int outer = inner + 1 + static_cast<int>(random() % 12);
      if (ring == 13) outer = width / 2 + static_cast<int>(random() % width);
      int r = static_cast<int>(random() % 256), g = static_cast<int>(random() % 256),
          b = static_cast<int>(random() % 256);
      image.addRing(cx, cy, inner, outer, r, g, b);
      model.addRing(cx, cy, inner, outer, r, g, b);
      ASSERT_EQ(std::memcmp(image.pixels(), model.data(), model.size()), 0)
          << "frame " << frame << " ring " << ring << " at " << cx << "," << cy << " radii "
          << inner << ".." << outer;
    }
    ASSERT_EQ(colourOutsideExtents(image), "") << "frame " << frame;
  }
  image.fillRect(0, 0, width - 1, height - 1, 0, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ASSERT_FALSE(image.inExtent(x, y)) << x << "," << y;
  EXPECT_EQ(countBlue(image, 0), width * height);
}

INSTANTIATE_TEST_SUITE_P(Widths, RingFramesTest,
                         ::testing::Combine(::testing::Values(RowLoops::kPlain, RowLoops::kBest),
                                            ::testing::Values(200, 1366, 1920, 2100)),
                         [](const ::testing::TestParamInfo<std::tuple<RowLoops, int>>& info) {
                           return loopsName(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// One coloured pixel in one row of an otherwise black image, then a black
// rectangle: the clear passes over the rows without colour and must still
// reach the pixel wherever its block lies in the row's words.
struct LonePixel {
  int width, x;
  int lo, hi;       // the black rectangle's columns, over every row
  bool survives;    // whether the pixel lies outside them
  bool keepsBlock;  // whether its block stays in the extent: not covered whole
};

class LonePixelTest : public RowLoopsTest,
                      public ::testing::WithParamInterface<std::tuple<RowLoops, LonePixel>> {};

TEST_P(LonePixelTest, BlackRectangleClearsExactlyItsColumns) {
  use(std::get<0>(GetParam()));
  const LonePixel& c = std::get<1>(GetParam());
  const int height = 5;
  for (int y = 0; y < height; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    RasterImage image;
    ASSERT_EQ(image.create(c.width, height, 24), 1);
    ASSERT_EQ(image.setPixel(c.x, y, 9, 8, 7), 1);
    image.fillRect(c.lo, 0, c.hi, height - 1, 0, 0, 0);
    EXPECT_EQ(pixelAt(image, c.x, y), c.survives ? (Rgb{9, 8, 7}) : (Rgb{0, 0, 0}));
    EXPECT_EQ(image.inExtent(c.x, y), c.keepsBlock);
    EXPECT_EQ(countBlue(image, 0), c.width * height - (c.survives ? 1 : 0));
  }
}

const LonePixel kLonePixels[] = {
    // Grain 1: block k is column k; word 1 holds columns 64..99.
    {100, 0, 0, 99, false, false},
    {100, 63, 0, 99, false, false},
    {100, 64, 0, 99, false, false},
    {100, 99, 0, 99, false, false},
    {100, 64, 0, 63, true, true},
    {100, 63, 64, 99, true, true},
    // Grain 16: word 1 starts at column 1024; the last block has 6 columns.
    {1366, 1023, 0, 1365, false, false},
    {1366, 1024, 0, 1365, false, false},
    {1366, 1365, 0, 1365, false, false},
    {1366, 1360, 1361, 1365, true, true},
    {1366, 1365, 1360, 1364, true, true},
    {1366, 1030, 1025, 1040, false, true},
    // Grain 16, both words whole.
    {1920, 1919, 0, 1919, false, false},
    {1920, 1919, 1904, 1918, true, true},
};

INSTANTIATE_TEST_SUITE_P(Pixels, LonePixelTest,
                         ::testing::Combine(::testing::Values(RowLoops::kPlain, RowLoops::kBest),
                                            ::testing::ValuesIn(kLonePixels)),
                         [](const ::testing::TestParamInfo<std::tuple<RowLoops, LonePixel>>& info) {
                           const LonePixel& c = std::get<1>(info.param);
                           return loopsName(std::get<0>(info.param)) + "_" +
                                  std::to_string(c.width) + "_x" + std::to_string(c.x) + "_" +
                                  std::to_string(c.lo) + "to" + std::to_string(c.hi);
                         });

}  // namespace
