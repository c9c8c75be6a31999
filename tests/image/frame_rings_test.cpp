// SPDX-License-Identifier: MIT
// clearAndAddRings, the frame's rings in one pass over the rows: against a
// black fillRect followed by addRing ring by ring (pixels and extents alike),
// and against a byte model of the bands; in each compilation of the row
// loops. And the half-width tables the pass reads, against the disc walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "disc_model.h"
#include "image_test_util.h"
#include "pixel_runs.h"
#include "raster_image.h"
#include "row_loops.h"

namespace {

using Ring = RasterImage::Ring;

std::string loopsName(RowLoops loops) {
  return loops == RowLoops::kPlain ? "Plain" : "Best";
}

// The pixel block, padding included, and the extent words of every row.
void expectSameImage(const RasterImage& got, const RasterImage& want, const std::string& what) {
  ASSERT_EQ(got.stride(), want.stride());
  const size_t bytes = static_cast<size_t>(got.stride()) * got.height();
  for (int y = 0; y < got.height(); ++y) {
    const unsigned char* a = got.rowPointer(y);
    const unsigned char* b = want.rowPointer(y);
    for (int x = 0; x < got.stride(); ++x)
      ASSERT_EQ(a[x], b[x]) << what << ": row " << y << " byte " << x;
  }
  ASSERT_EQ(std::memcmp(got.pixels(), want.pixels(), bytes), 0) << what;
  const RasterImage::ExtentRecord a = RasterImage::extentRecordOf(got.pixels());
  const RasterImage::ExtentRecord b = RasterImage::extentRecordOf(want.pixels());
  ASSERT_NE(a.words, nullptr);
  ASSERT_NE(b.words, nullptr);
  for (int i = 0; i < got.height() * a.wordsPerRow; ++i)
    ASSERT_EQ(a.words[i], b.words[i])
        << what << ": extent word " << i % a.wordsPerRow << " of row " << i / a.wordsPerRow;
}

// The same earlier drawing in both images, for the pass to clear: spans,
// a rectangle, pixels and rings, wherever a seeded generator puts them.
void drawEarlierFrame(RasterImage& image, unsigned seed) {
  std::mt19937 random(seed);
  const int w = image.width(), h = image.height();
  for (int k = 0; k < 12; ++k) {
    const int x = static_cast<int>(random() % (w + 20)) - 10, y = static_cast<int>(random() % h);
    image.fillSpan(x, x + static_cast<int>(random() % 40), y, 9, 200, 3);
    image.setPixel(static_cast<int>(random() % w), y, 1, 2, 3);
    image.addRing(x, y, 2, 3 + static_cast<int>(random() % 30), 40, 0, 90);
  }
  image.fillRect(w / 3, h / 3, w / 2, h / 2, 7, 7, 7);
}

struct RingSet {
  const char* name;
  int width, height;
  std::vector<Ring> rings;
};

void PrintTo(const RingSet& c, std::ostream* out) {
  *out << c.name;
}

std::vector<Ring> concentric(int cx, int cy, int count) {
  std::vector<Ring> rings;
  for (int k = 0; k < count; ++k) rings.push_back({cx, cy, 1 + 4 * k, 6 + 4 * k, 90, 60 - k, k});
  return rings;
}

std::vector<Ring> scattered(int count, int width, int height) {
  std::vector<Ring> rings;
  for (int k = 0; k < count; ++k)
    rings.push_back({(k * 37) % (width + 20) - 10, (k * 23) % (height + 20) - 10, k % 9, k % 9 + 3,
                     20 + k, 30, 40});
  return rings;
}

const RingSet kRingSets[] = {
    {"one ring inside", 64, 48, {{32, 24, 5, 10, 100, 50, 25}}},
    // Rows cy - 1 and cy + 1 of inner radius 1 have a one-column inner
    // extent: that pixel takes the colour twice.
    {"newly spawned ring, inner radius 1", 64, 48, {{20, 20, 1, 6, 72, 63, 51}}},
    {"inner radius 0: the centre twice", 64, 48, {{20, 20, 0, 5, 10, 20, 30}}},
    {"negative inner radius: no hole",
     64,
     48,
     {{20, 20, -3, 5, 10, 20, 30}, {40, 30, INT_MIN, 7, 1, 1, 1}}},
    {"outer radius 0: the centre once", 64, 48, {{20, 20, -1, 0, 10, 20, 30}}},
    {"negative outer radius: nothing", 64, 48, {{20, 20, -9, -2, 90, 90, 90}}},
    {"overlapping rings saturate",
     64,
     48,
     {{32, 24, 6, 11, 100, 30, 0},
      {32, 24, 6, 11, 100, 30, 0},
      {32, 24, 6, 11, 100, 30, 0},
      {36, 26, 3, 9, 200, 200, 200}}},
    {"clipped at each edge",
     64,
     48,
     {{-3, 24, 8, 13, 50, 0, 0},
      {66, 24, 8, 13, 0, 50, 0},
      {32, -4, 8, 13, 0, 0, 50},
      {32, 51, 8, 13, 50, 50, 0}}},
    {"clipped at each corner",
     64,
     48,
     {{-5, -5, 9, 14, 1, 2, 3},
      {68, -5, 9, 14, 4, 5, 6},
      {-5, 52, 9, 14, 7, 8, 9},
      {68, 52, 9, 14, 10, 11, 12}}},
    // Outer radius 10 from 10 columns or rows off: the outer circle reaches
    // the image by one pixel; from 11 it misses.
    {"centres off the image, reaching it by a pixel",
     64,
     48,
     {{-10, 24, 5, 10, 9, 9, 9},
      {73, 24, 5, 10, 9, 9, 9},
      {32, -10, 5, 10, 9, 9, 9},
      {32, 57, 5, 10, 9, 9, 9}}},
    {"centres off the image, missing it by a pixel",
     64,
     48,
     {{-11, 24, 5, 10, 9, 9, 9},
      {74, 24, 5, 10, 9, 9, 9},
      {32, -11, 5, 10, 9, 9, 9},
      {32, 58, 5, 10, 9, 9, 9}}},
    {"rings wider than the image",
     40,
     30,
     {{20, 15, 100, 105, 3, 4, 5}, {-50, 40, 70, 120, 6, 0, 6}}},
    {"the largest tabled radius and the first beyond",
     40,
     30,
     {{20, 15, 250, 255, 1, 2, 3}, {20, 15, 251, 256, 4, 5, 6}, {-200, 15, 200, 300, 7, 8, 9}}},
    {"huge radii and centres at the ends of the int range",
     40,
     30,
     {{INT_MIN, INT_MIN, 3, 7, 50, 50, 50},
      {INT_MAX, INT_MAX, INT_MAX - 5, INT_MAX, 50, 50, 50},
      {INT_MIN + 10, 15, INT_MAX - 9, INT_MAX, 1, 2, 3},
      {20, 15, 0, INT_MAX, 4, 5, 6}}},
    {"colours beyond 0..255",
     64,
     48,
     {{20, 20, 3, 8, -5, 300, 40}, {40, 20, 3, 8, 0, 0, 0}, {40, 30, 3, 8, -9, -9, -9}}},
    {"the animation's rings about one centre", 1366, 500, concentric(700, 250, 55)},
    {"more rings than one pass takes", 200, 90, scattered(150, 200, 90)},
    {"one column per block", 13, 11, scattered(20, 13, 11)},
    {"blocks of 2 columns", 200, 40, scattered(40, 200, 40)},
    {"blocks of 16, the last one partial", 1366, 60, scattered(60, 1366, 60)},
    {"blocks of 32", 2100, 50, scattered(60, 2100, 50)},
    {"one row", 300, 1, scattered(30, 300, 1)},
    {"one column", 1, 300, scattered(30, 1, 300)},
    {"no rings", 64, 48, {}},
};

class FrameRingsTest : public ::testing::TestWithParam<std::tuple<RowLoops, RingSet>> {
 protected:
  void TearDown() override { chooseRowLoops(RowLoops::kBest); }
};

TEST_P(FrameRingsTest, EqualsTheClearAndAddRingRingByRing) {
  chooseRowLoops(std::get<0>(GetParam()));
  const RingSet& c = std::get<1>(GetParam());
  RasterImage pass, byRing;
  ASSERT_EQ(pass.create(c.width, c.height, 24), 1);
  ASSERT_EQ(byRing.create(c.width, c.height, 24), 1);
  // Twice: over an earlier drawing, then over the pass's own frame.
  drawEarlierFrame(pass, 5);
  drawEarlierFrame(byRing, 5);
  for (int frame = 0; frame < 2; ++frame) {
    pass.clearAndAddRings(c.rings.data(), static_cast<int>(c.rings.size()));
    byRing.fillRect(0, 0, c.width - 1, c.height - 1, 0, 0, 0);
    for (const Ring& r : c.rings)
      byRing.addRing(r.cx, r.cy, r.inner, r.outer, r.red, r.green, r.blue);
    expectSameImage(pass, byRing, "frame " + std::to_string(frame));
  }
}

INSTANTIATE_TEST_SUITE_P(RingSets, FrameRingsTest,
                         ::testing::Combine(::testing::Values(RowLoops::kPlain, RowLoops::kBest),
                                            ::testing::ValuesIn(kRingSets)),
                         [](const ::testing::TestParamInfo<std::tuple<RowLoops, RingSet>>& info) {
                           std::string name = loopsName(std::get<0>(info.param)) + "_" +
                                              std::get<1>(info.param).name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The bands as addRing defines them, added into bytes laid out as the image's.
class BandModel {
 public:
  BandModel(int width, int height, int stride)
      : width_(width),
        height_(height),
        stride_(stride),
        bytes_(static_cast<size_t>(stride) * height) {}
  void clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }
  void add(const Ring& r) {
    if (r.inner >= r.outer || r.outer < 0) return;
    const int rgb[3] = {std::clamp(r.blue, 0, 255), std::clamp(r.green, 0, 255),
                        std::clamp(r.red, 0, 255)};
    for (int y = 0; y < height_; ++y) {
      const int d = std::abs(y - r.cy);
      const int outer = static_cast<int>(disc_model::halfWidth(r.outer, d));
      if (outer < 0) continue;
      // A negative inner radius leaves no hole.
      const int inner = static_cast<int>(disc_model::halfWidth(r.inner, d));
      if (inner < 0) {
        run(r.cx - outer, r.cx + outer, y, rgb);
      } else {
        run(r.cx - outer, r.cx - inner, y, rgb);
        run(r.cx + inner, r.cx + outer, y, rgb);
      }
    }
  }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  void run(int a, int z, int y, const int* rgb) {
    for (int x = std::max(a, 0); x <= std::min(z, width_ - 1); ++x)
      for (int k = 0; k < 3; ++k) {
        unsigned char& p = bytes_[static_cast<size_t>(height_ - 1 - y) * stride_ + 3 * x + k];
        p = static_cast<unsigned char>(std::min(255, p + rgb[k]));
      }
  }
  int width_, height_, stride_;
  std::vector<unsigned char> bytes_;
};

// Whether every non-black pixel lies in a block its row's record holds.
std::string colourOutsideRecord(const RasterImage& image) {
  const RasterImage::ExtentRecord record = RasterImage::extentRecordOf(image.pixels());
  if (!record.words) return "no record";
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const unsigned char* p = image.rowPointer(y) + 3 * x;
      const int block = x / record.grain;
      const bool held = record.words[y * record.wordsPerRow + block / 64] >> (block % 64) & 1;
      if ((p[0] | p[1] | p[2]) && !held) return std::to_string(x) + "," + std::to_string(y);
    }
  return "";
}

class RandomRingSetsTest : public ::testing::TestWithParam<std::tuple<RowLoops, int>> {
 protected:
  void TearDown() override { chooseRowLoops(RowLoops::kBest); }
};

// Frames of random rings, many of them across the edges, some wider than
// the tables, as many as 80 a frame, against the byte model.
TEST_P(RandomRingSetsTest, FramesMatchTheBandModel) {
  chooseRowLoops(std::get<0>(GetParam()));
  const int width = std::get<1>(GetParam()), height = 57;
  RasterImage image;
  ASSERT_EQ(image.create(width, height, 24), 1);
  BandModel model(width, height, image.stride());
  std::mt19937 random(static_cast<unsigned>(width));
  std::vector<Ring> rings;
  for (int frame = 0; frame < 30; ++frame) {
    rings.clear();
    const int count = static_cast<int>(random() % 81);
    for (int k = 0; k < count; ++k) {
      Ring r;
      r.cx = static_cast<int>(random() % (width + 120)) - 60;
      r.cy = static_cast<int>(random() % (height + 120)) - 60;
      r.inner = static_cast<int>(random() % 40) - 2;
      r.outer = r.inner + 1 + static_cast<int>(random() % 8);
      if (k % 17 == 16) r.outer = 250 + static_cast<int>(random() % 20);
      r.red = static_cast<int>(random() % 256);
      r.green = static_cast<int>(random() % 256);
      r.blue = static_cast<int>(random() % 256);
      rings.push_back(r);
    }
    image.clearAndAddRings(rings.data(), count);
    model.clear();
    for (const Ring& r : rings) model.add(r);
    ASSERT_EQ(std::memcmp(image.pixels(), model.data(), model.size()), 0) << "frame " << frame;
    ASSERT_EQ(colourOutsideRecord(image), "") << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, RandomRingSetsTest,
                         ::testing::Combine(::testing::Values(RowLoops::kPlain, RowLoops::kBest),
                                            ::testing::Values(5, 13, 200, 640, 1366, 2100)),
                         [](const ::testing::TestParamInfo<std::tuple<RowLoops, int>>& info) {
                           return loopsName(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The pass's tables are the walk's shape, radius by radius.
TEST(HalfWidthTables, EqualTheTracedDiscs) {
  const int size = 2 * raster::kTableRadius + 1, c = raster::kTableRadius;
  RasterImage image;
  ASSERT_EQ(image.create(1, size, 24), 1);
  std::vector<int> left(size), right(size);
  EXPECT_EQ(raster::discHalfWidths(0)[0], 0);
  for (int n = 1; n <= raster::kTableRadius; ++n) {
    ASSERT_EQ(image.traceDiscExtents(0, c, n, left.data(), right.data()), 1);
    const uint8_t* widths = raster::discHalfWidths(n);
    for (int d = 0; d <= n; ++d) {
      ASSERT_EQ(widths[d], right[c + d]) << "radius " << n << " row offset " << d;
      ASSERT_EQ(widths[d], right[c - d]) << "radius " << n << " row offset " << d;
    }
  }
}

// A ring is a band from its inner circle out: one whose inner radius is not
// below its outer one (which addRing would draw swapped, or as a disc)
// draws nothing; the frame is then the clear alone.
TEST(FrameRings, RingsWithoutABandDrawNothing) {
  const Ring rings[] = {{20, 20, 5, 5, 90, 90, 90},
                        {30, 20, 7, 6, 90, 90, 90},
                        {30, 30, -1, -1, 9, 9, 9},
                        {10, 10, 0, 0, 9, 9, 9}};
  RasterImage image;
  ASSERT_EQ(image.create(64, 48, 24), 1);
  drawEarlierFrame(image, 3);
  image.clearAndAddRings(rings, 4);
  EXPECT_EQ(countBlue(image, 0), 64 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_FALSE(image.inExtent(x, y)) << x << "," << y;
}

// An image that is empty or not 24-bit draws nothing and keeps no record.
TEST(FrameRings, ImagesThatDrawNothing) {
  const Ring ring{5, 5, 1, 6, 99, 99, 99};
  RasterImage empty;
  empty.clearAndAddRings(&ring, 1);
  EXPECT_EQ(empty.pixels(), nullptr);
  RasterImage deep;
  ASSERT_EQ(deep.create(20, 10, 8), 1);
  deep.clearAndAddRings(&ring, 1);
  for (int i = 0; i < deep.stride() * deep.height(); ++i) ASSERT_EQ(deep.pixels()[i], 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_FALSE(deep.inExtent(x, y));
}

}  // namespace
