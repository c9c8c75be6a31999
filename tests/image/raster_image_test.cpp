// SPDX-License-Identifier: MIT
#include "raster_image.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image_test_util.h"

namespace {

using Rgb = std::array<int, 3>;

// Checks creation, release and the basic drawing calls of RasterImage, mostly on images 13 pixels
// wide, whose 39 bytes of colour and one padding byte make a 40-byte row. Tests draw with clipped
// or refused input, then read the bytes back through pixelAt, countBlue or rowPointer and compare
// them with literal expectations or with a plain model. Images are local to a test or rebuilt by
// the fixture's SetUp, so no state passes between tests. Table-driven cases carry their expected
// columns and rows beside the input, and an inverted range there means that nothing may be drawn.
void expectEmpty(const RasterImage& image) {
  EXPECT_EQ(image.pixels(), nullptr);
  EXPECT_EQ(image.outerLeft(), nullptr);
  EXPECT_EQ(image.outerRight(), nullptr);
  EXPECT_EQ(image.innerLeft(), nullptr);
  EXPECT_EQ(image.innerRight(), nullptr);
  EXPECT_EQ(image.width(), 0);
  EXPECT_EQ(image.height(), 0);
  EXPECT_EQ(image.stride(), 0);
  EXPECT_EQ(image.depth(), 0);
}

// Rows are padded to a multiple of 4 bytes: 13 pixels at depth 24 take 39 bytes and get 40, and 33
// pixels at depth 1 take 5 bytes and get 8. Depth 3 is three 1-bit rows, each padded by itself, so
// 5 pixels give 3 * 4 = 12 and 33 give 3 * 8 = 24.
struct StrideCase {
  int width, depth, stride;
};

TEST(RasterImageCreate, StrideFollowsWidthAndDepth) {
  const StrideCase cases[] = {
      {640, 24, 1920}, {13, 24, 40}, {1, 24, 4}, {1920, 24, 5760}, {1024, 24, 3072},
      {1, 1, 4},       {32, 1, 4},   {33, 1, 8}, {5, 3, 12},       {33, 3, 24},
      {10, 4, 8},      {3, 8, 4},    {3, 16, 8}, {10, 48, 60},
  };
  for (const StrideCase& c : cases) {
    RasterImage image;
    ASSERT_EQ(image.create(c.width, 2, c.depth), 1) << c.width << "x2@" << c.depth;
    EXPECT_EQ(image.stride(), c.stride) << c.width << "@" << c.depth;
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(image.depth(), c.depth);
    // Both rows are read to the full stride, so the padding has to start at zero as well as the
    // pixels.
    for (int i = 0; i < c.stride * 2; ++i) ASSERT_EQ(image.pixels()[i], 0);
    ASSERT_NE(image.innerRight(), nullptr);
  }
}

// A depth that create does not know is refused before the old image is released: pointer, size and
// pixel all survive. A refused size behaves differently and leaves the image empty.
TEST(RasterImageCreate, UnknownDepthLeavesImageUntouched) {
  RasterImage image;
  ASSERT_EQ(image.create(7, 3, 24), 1);
  image.setPixel(1, 1, 9, 8, 7);
  const unsigned char* before = image.pixels();
  for (int depth : {0, 2, 5, 32, -24, 25}) {
    EXPECT_EQ(image.create(100, 100, depth), 0) << depth;
    EXPECT_EQ(image.pixels(), before);
    EXPECT_EQ(image.width(), 7);
    EXPECT_EQ(pixelAt(image, 1, 1), (Rgb{9, 8, 7}));
  }
}

struct BadSize {
  int width, height, depth;
};

// With a known depth, a size that cannot be used returns 0 and also drops the previous image. On a
// 32-bit build, 65536 columns give a stride of 196608, and 196608 * 21846 is 2^32 + 131072, which
// would wrap to a block of only 131072 bytes.
TEST(RasterImageCreate, RefusedSizeLeavesImageEmpty) {
  const BadSize cases[] = {
    {0, 10, 24},
    {10, 0, 24},
    {-5, 10, 24},
    {10, -1, 24},
    {-40, 10, 3},
    // Byte counts that do not fit the address space or the stride field.
    {1 << 30, 1, 24},
    {INT_MAX, 1, 48},
    {INT_MAX, INT_MAX, 24},
#if SIZE_MAX <= UINT32_MAX
    // stride * height wraps in 32 bits to a small block.
    {65536, 21846, 24},
    {32767, 32767, 24},
#endif
  };
  for (const BadSize& c : cases) {
    RasterImage image;
    // A valid image comes first, so that expectEmpty proves the failed create let go of it and did
    // not merely start out empty.
    ASSERT_EQ(image.create(4, 4, 24), 1);
    EXPECT_EQ(image.create(c.width, c.height, c.depth), 0)
        << c.width << "x" << c.height << "@" << c.depth;
    expectEmpty(image);
    // Drawing on an empty image must do nothing. These calls return no result to check, so the
    // test is that they come back without touching the null pixel pointer.
    image.fillRect(0, 0, 10, 10, 1, 2, 3);
    image.addRing(2, 2, 1, 6, 1, 2, 3);
    EXPECT_EQ(image.rowPointer(0), nullptr);
  }
}

// destroy has to work before any create and twice in a row.
TEST(RasterImageCreate, DestroyIsRepeatableAndCreateGivesBlackAgain) {
  RasterImage image;
  image.destroy();
  expectEmpty(image);
  ASSERT_EQ(image.create(13, 5, 24), 1);
  image.fillRect(0, 0, 12, 4, 200, 100, 50);
  image.destroy();
  image.destroy();
  expectEmpty(image);
  // Same size as the painted image, so an allocator may well hand back the same block; the bytes
  // must be cleared and not inherited.
  ASSERT_EQ(image.create(13, 5, 24), 1);
  for (int i = 0; i < image.stride() * image.height(); ++i) ASSERT_EQ(image.pixels()[i], 0) << i;
}

// Row y starts at (height - 1 - y) * stride: with 5 rows of 40 bytes, row 4 is at offset 0 and row
// 0 at 160. Rows outside 0..4 give null.
TEST(RasterImageRows, RowsAreBottomUp) {
  RasterImage image;
  ASSERT_EQ(image.create(13, 5, 24), 1);
  EXPECT_EQ(image.rowPointer(4), image.pixels());
  EXPECT_EQ(image.rowPointer(0), image.pixels() + 4 * 40);
  EXPECT_EQ(image.rowPointer(2), image.pixels() + 2 * 40);
  EXPECT_EQ(image.rowPointer(-1), nullptr);
  EXPECT_EQ(image.rowPointer(5), nullptr);
  RasterImage empty;
  EXPECT_EQ(empty.rowPointer(0), nullptr);
}

TEST(RasterImagePixel, WritesBlueGreenRedInsideOnly) {
  RasterImage image;
  ASSERT_EQ(image.create(13, 5, 24), 1);
  EXPECT_EQ(image.setPixel(3, 1, 10, 20, 30), 1);
  // Column 3 starts at byte 3 * 3 = 9.
  const unsigned char* p = image.rowPointer(1) + 9;
  EXPECT_EQ(p[0], 30);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);
  EXPECT_EQ(image.setPixel(0, 0, 1, 1, 1), 1);
  EXPECT_EQ(image.setPixel(12, 4, 1, 1, 1), 1);
  // Column 13 is one past the end: its first byte would be the padding byte 39, and the next two
  // would fall outside the row.
  const int outside[][2] = {{-1, 0}, {13, 0}, {0, -1}, {0, 5}, {INT_MIN, INT_MAX}};
  for (const auto& xy : outside) EXPECT_EQ(image.setPixel(xy[0], xy[1], 1, 1, 1), 0);
  // Only the two corner pixels have blue 1, as the pixel at (3, 1) has blue 30. A refused call
  // that still wrote to another pixel would raise the count.
  EXPECT_EQ(countBlue(image, 1), 2);
}

// Other depths can be created but not drawn on. Of these calls only setPixel has its result
// checked, so the rest are judged by every byte staying zero.
TEST(RasterImagePixel, OnlyDepth24Draws) {
  for (int depth : {1, 3, 4, 8, 16, 48}) {
    RasterImage image;
    ASSERT_EQ(image.create(16, 8, depth), 1);
    EXPECT_EQ(image.setPixel(1, 1, 255, 255, 255), 0);
    image.fillSpan(0, 15, 2, 255, 255, 255);
    image.addSpan(0, 15, 3, 255, 255, 255);
    image.fillRect(0, 0, 15, 7, 255, 255, 255);
    image.fillDisc(8, 4, 3, 255, 255, 255);
    image.addRing(8, 4, 1, 6, 255, 255, 255);
    for (int i = 0; i < image.stride() * image.height(); ++i)
      ASSERT_EQ(image.pixels()[i], 0) << "depth " << depth;
  }
}

// A 13-pixel-wide image has one byte of row padding, which must never be written.
class SpanTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so the tests can use the
  // image without checking it again.
  void SetUp() override { ASSERT_EQ(image.create(13, 3, 24), 1); }

  // Columns of row 1 whose blue byte is non-zero.
  std::vector<int> touched() const {
    // Looks at the blue byte alone, so a test that relies on it must draw with a non-zero blue.
    std::vector<int> columns;
    for (int x = 0; x < 13; ++x)
      if (image.rowPointer(1)[3 * x]) columns.push_back(x);
    return columns;
  }
  // Rows 0 and 2 guard both sides of the drawn row in memory, and byte 39 is the padding of each
  // row.
  void expectOnlyRow1AndNoPadding() const {
    for (int y : {0, 2})
      for (int i = 0; i < image.stride(); ++i) ASSERT_EQ(image.rowPointer(y)[i], 0);
    for (int y = 0; y < 3; ++y) ASSERT_EQ(image.rowPointer(y)[39], 0) << "padding of row " << y;
  }

  RasterImage image;
};

// Both ends belong to the span and may come in either order: 2 and -3 are ordered to -3..2, then
// clipped to 0..2.
struct SpanCase {
  int x1, x2;
  int first, last;  // expected columns, first > last for none
};

// The extreme ends matter because INT_MAX - INT_MIN does not fit an int: a span's length can only
// be taken after clipping.
const SpanCase kSpanCases[] = {
    {2, 5, 2, 5},        {5, 2, 2, 5},        {4, 4, 4, 4},       {-3, 2, 0, 2},
    {2, -3, 0, 2},       {10, 20, 10, 12},    {-100, 100, 0, 12}, {-5, -1, 1, 0},
    {13, 20, 1, 0},      {12, 12, 12, 12},    {0, 0, 0, 0},       {INT_MIN, INT_MAX, 0, 12},
    {INT_MAX, 13, 1, 0}, {-1, INT_MIN, 1, 0},
};

std::vector<int> expectedColumns(const SpanCase& c) {
  std::vector<int> columns;
  for (int x = c.first; x <= c.last; ++x) columns.push_back(x);
  return columns;
}

// The test framework finds this by argument-dependent lookup, so it has to stay in the namespace
// of SpanCase; otherwise a failure prints raw bytes.
void PrintTo(const SpanCase& c, std::ostream* out) {
  *out << c.x1 << ".." << c.x2;
}

// Adds only the parameter interface, since SpanTest already derives from ::testing::Test and
// TestWithParam would bring in a second copy of that base.
class SpanClipTest : public SpanTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(SpanClipTest, FillSpanClipsAndOrdersEnds) {
  const SpanCase& c = GetParam();
  image.fillSpan(c.x1, c.x2, 1, 7, 8, 9);
  EXPECT_EQ(touched(), expectedColumns(c));
  for (int x : touched()) EXPECT_EQ(pixelAt(image, x, 1), (Rgb{7, 8, 9}));
  expectOnlyRow1AndNoPadding();
}

TEST_P(SpanClipTest, AddSpanClipsAndOrdersEnds) {
  const SpanCase& c = GetParam();
  image.addSpan(c.x1, c.x2, 1, 7, 8, 9);
  // The second add tells adding from overwriting: blue must reach 9 + 9 = 18, where a fill would
  // leave 9.
  image.addSpan(c.x1, c.x2, 1, 7, 8, 9);
  EXPECT_EQ(touched(), expectedColumns(c));
  for (int x : touched()) EXPECT_EQ(pixelAt(image, x, 1), (Rgb{14, 16, 18}));
  expectOnlyRow1AndNoPadding();
}

INSTANTIATE_TEST_SUITE_P(Ends, SpanClipTest, ::testing::ValuesIn(kSpanCases));

TEST_F(SpanTest, RowsOutsideDrawNothing) {
  for (int y : {-1, 3, INT_MIN, INT_MAX}) {
    image.fillSpan(0, 12, y, 5, 5, 5);
    image.addSpan(0, 12, y, 5, 5, 5);
  }
  // All 13 * 3 = 39 pixels are still black in blue.
  EXPECT_EQ(countBlue(image, 0), 39);
}

TEST_F(SpanTest, AddSaturatesEachComponentOnItsOwn) {
  image.fillSpan(0, 12, 1, 200, 10, 250);
  // Red 200 + 100 stops at 255 while green becomes 30 and blue 253, so no carry may pass into a
  // neighbouring byte. Column 5, just past the span, keeps its fill.
  image.addSpan(3, 4, 1, 100, 20, 3);
  EXPECT_EQ(pixelAt(image, 3, 1), (Rgb{255, 30, 253}));
  EXPECT_EQ(pixelAt(image, 4, 1), (Rgb{255, 30, 253}));
  EXPECT_EQ(pixelAt(image, 5, 1), (Rgb{200, 10, 250}));
  image.addSpan(0, 12, 1, 255, 255, 255);
  for (int x = 0; x < 13; ++x) EXPECT_EQ(pixelAt(image, x, 1), (Rgb{255, 255, 255}));
}

// The vectorised add must equal a plain per-byte saturating add for every
// span length, start column and colour, including near the block's end.
TEST(AddSpanModel, MatchesPlainSaturatingAdd) {
  // 97 pixels take 291 bytes in a stride of 292, so the comparison also covers one padding byte a
  // row, which stays zero in the model.
  const int width = 97, height = 4;
  RasterImage image;
  ASSERT_EQ(image.create(width, height, 24), 1);
  const int bytes = image.stride() * height;
  std::vector<unsigned char> model(bytes);
  // A fixed seed gives the same rounds on each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = model.data() + (height - y - 1) * image.stride() + 3 * x;
      for (int k = 0; k < 3; ++k) p[k] = random() % 256;
      ASSERT_EQ(image.setPixel(x, y, p[2], p[1], p[0]), 1);
    }
  for (int round = 0; round < 3000; ++round) {
    int y = random() % height;
    // Starts run from -10 to 106 and lengths from 1 to 70 columns, so spans cross either edge or
    // miss the image altogether.
    int lo = static_cast<int>(random() % (width + 20)) - 10;
    int hi = lo + static_cast<int>(random() % 70);
    int rgb[3] = {static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                  static_cast<int>(random() % 256)};
    // Every seventh round has one component at 0, whose bytes must stay as they are while the
    // others grow.
    if (round % 7 == 0) rgb[round % 3] = 0;
    image.addSpan(lo, hi, y, rgb[0], rgb[1], rgb[2]);
    unsigned char* row = model.data() + (height - y - 1) * image.stride();
    for (int x = lo < 0 ? 0 : lo; x <= hi && x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        // rgb is in red, green, blue order and the bytes are blue first, hence 2 - k. The sum is
        // taken in int, where 255 + 255 = 510 still fits before the cap.
        int sum = row[3 * x + k] + rgb[2 - k];
        row[3 * x + k] = sum > 255 ? 255 : sum;
      }
    // Compares the whole block, so a write outside the span's row or columns shows in the round
    // that made it.
    ASSERT_EQ(std::memcmp(image.pixels(), model.data(), bytes), 0)
        << "round " << round << " span " << lo << ".." << hi << " row " << y;
  }
}

TEST(RasterImageRect, ClipsRowsAndAcceptsCornersInAnyOrder) {
  struct RectCase {
    int x1, y1, x2, y2;
    int top, bottom, left, right;  // expected, top > bottom for none
  };
  const RectCase cases[] = {
      {1, 1, 3, 2, 1, 2, 1, 3},    {3, 2, 1, 1, 1, 2, 1, 3},    {-5, -5, 100, 100, 0, 4, 0, 12},
      {0, 3, 12, 10, 3, 4, 0, 12}, {0, -9, 12, -1, 1, 0, 0, 0}, {0, 5, 12, 9, 1, 0, 0, 0},
      {20, 0, 30, 4, 1, 0, 0, 0},  {2, 2, 2, 2, 2, 2, 2, 2},
  };
  for (const RectCase& c : cases) {
    // A new image for each case, so pixels of an earlier rectangle cannot hide a missing one.
    RasterImage image;
    ASSERT_EQ(image.create(13, 5, 24), 1);
    image.fillRect(c.x1, c.y1, c.x2, c.y2, 1, 2, 3);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) {
        bool inside = y >= c.top && y <= c.bottom && x >= c.left && x <= c.right;
        ASSERT_EQ(pixelAt(image, x, y), inside ? (Rgb{1, 2, 3}) : (Rgb{0, 0, 0}))
            << "rect case " << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2 << " at " << x
            << "," << y;
      }
    for (int y = 0; y < 5; ++y) ASSERT_EQ(image.rowPointer(y)[39], 0);
  }
}

// The clear of a whole padding-free image and of a padded one give the same pixels.
TEST(RasterImageRect, WholeImageClearMatchesRowByRow) {
  // 16 pixels fill 48 bytes with no padding, so the rows are contiguous; 13 pixels leave a byte
  // between rows that must stay zero.
  for (int width : {16, 13}) {
    RasterImage image;
    ASSERT_EQ(image.create(width, 6, 24), 1);
    image.fillRect(0, 0, width - 1, 5, 77, 77, 77);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < width; ++x) ASSERT_EQ(pixelAt(image, x, y), (Rgb{77, 77, 77}));
    // Clears full-width rows 1 to 4 only; rows 0 and 5 must keep 77, which catches a clear that
    // runs one row too far.
    image.fillRect(0, 1, width - 1, 4, 0, 0, 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(pixelAt(image, x, y)[0], (y >= 1 && y <= 4) ? 0 : 77) << width << ":" << y;
    if (width == 13) {
      for (int y = 0; y < 6; ++y) ASSERT_EQ(image.rowPointer(y)[39], 0);
    }
  }
}

// fillRect over a painted image: exactly the clipped rectangle changes, on an
// image whose rows have no padding (16 pixels, 48 bytes) and on one whose
// rows do (13 pixels, 1 padding byte), in black (the frame clear) and in a
// colour.
struct RectPin {
  const char* name;
  int x1, y1, x2, y2;
  int left, right, top, bottom;  // expected, left > right for none
};

// One rectangle on one width in one colour; rect.right is already cut to that width.
struct RectPinCase {
  RectPin rect;
  int width;
  Rgb colour;
};

void PrintTo(const RectPinCase& c, std::ostream* out) {
  *out << c.rect.name << " on " << c.width << " columns in " << c.colour[0] << "," << c.colour[1]
       << "," << c.colour[2];
}

class FillRectPinTest : public ::testing::TestWithParam<RectPinCase> {};

// Every pixel gets a colour of its own, never black.
Rgb paint(int x, int y) {
  // With x up to 15 and y up to 5, red is 1 to 16 and green 1 to 6, so a pixel that was moved,
  // cleared or filled by mistake differs from its expected value.
  return Rgb{1 + x, 1 + y, 200};
}

TEST_P(FillRectPinTest, ChangesExactlyTheClippedRectangle) {
  const RectPinCase& c = GetParam();
  const int height = 6;
  RasterImage image;
  ASSERT_EQ(image.create(c.width, height, 24), 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < c.width; ++x) {
      Rgb p = paint(x, y);
      ASSERT_EQ(image.setPixel(x, y, p[0], p[1], p[2]), 1);
    }
  image.fillRect(c.rect.x1, c.rect.y1, c.rect.x2, c.rect.y2, c.colour[0], c.colour[1], c.colour[2]);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < c.width; ++x) {
      bool inside = x >= c.rect.left && x <= c.rect.right && y >= c.rect.top && y <= c.rect.bottom;
      ASSERT_EQ(pixelAt(image, x, y), inside ? c.colour : paint(x, y)) << "at " << x << "," << y;
    }
  // On the 16-pixel image 3 * 16 equals the stride and this loop has nothing to check; on the
  // 13-pixel one it reads byte 39.
  for (int y = 0; y < height; ++y)
    for (int i = 3 * c.width; i < image.stride(); ++i)
      ASSERT_EQ(image.rowPointer(y)[i], 0) << "padding of row " << y;
}

// The expected columns are those of the 16-pixel image; rectPinCases adapts them to the narrower
// one.
const RectPin kRectPins[] = {
    {"PartialColumns", 3, 1, 9, 4, 3, 9, 1, 4},
    {"PartialColumnsAllRows", 5, 0, 10, 5, 5, 10, 0, 5},
    {"BottomRowPastTheImage", 0, 2, 15, 9, 0, 15, 2, 5},
    {"BottomPastWithPartialColumns", 2, 3, 6, 40, 2, 6, 3, 5},
    {"TopAboveTheImage", 1, -4, 4, 1, 1, 4, 0, 1},
    {"RightPastTheImage", 7, 1, 99, 2, 7, 15, 1, 2},
    {"WholeImage", 0, 0, 15, 5, 0, 15, 0, 5},
    {"OneRowOneColumn", 4, 5, 4, 5, 4, 4, 5, 5},
    {"BelowTheImage", 0, 6, 15, 9, 1, 0, 1, 0},
};

std::vector<RectPinCase> rectPinCases() {
  std::vector<RectPinCase> cases;
  for (const RectPin& r : kRectPins)
    for (int width : {16, 13})
      for (Rgb colour : {Rgb{0, 0, 0}, Rgb{250, 40, 7}}) {
        RectPin clipped = r;
        // Only the expectation is cut, not x2: WholeImage on 13 columns still asks for column 15
        // and expects 12, so fillRect has to do the clipping itself.
        if (clipped.right > width - 1) clipped.right = width - 1;
        cases.push_back({clipped, width, colour});
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rects, FillRectPinTest, ::testing::ValuesIn(rectPinCases()),
                         [](const ::testing::TestParamInfo<RectPinCase>& info) {
                           // Test names must be unique and free of punctuation, so they join
                           // rectangle, width and colour. Red alone tells the two colours apart,
                           // being 0 for black and 250 for the other.
                           return std::string(info.param.rect.name) + "_" +
                                  std::to_string(info.param.width) +
                                  (info.param.colour[0] ? "_Colour" : "_Black");
                         });

}  // namespace
