// SPDX-License-Identifier: MIT
// The rows' extents: where the image keeps the columns that may hold a
// colour, so that a black fill writes only there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "raster_image.h"

namespace {

// Row y's extent as column ranges, e.g. "3-7,10-10"; "" when it is empty.
std::string extentOf(const RasterImage& image, int y) {
  // Built from inExtent alone, so the ranges show whole blocks where a block spans several
  // columns: a pixel at column 101 of a 200-wide image reads "100-101".
  std::string text;
  for (int x = 0; x < image.width(); ++x) {
    // Only a column that starts a range passes: it is in the extent and its left neighbour is not.
    if (!image.inExtent(x, y) || (x > 0 && image.inExtent(x - 1, y))) continue;
    int last = x;
    while (last + 1 < image.width() && image.inExtent(last + 1, y)) ++last;
    if (!text.empty()) text += ",";
    text += std::to_string(x) + "-" + std::to_string(last);
  }
  return text;
}

// The three colour bytes are joined with OR, so a single nonzero channel is enough.
bool nonBlack(const RasterImage& image, int x, int y) {
  const unsigned char* p = image.rowPointer(y) + 3 * x;
  return p[0] | p[1] | p[2];
}

// Every pixel that holds a colour lies in its row's extent.
void expectColourInsideExtents(const RasterImage& image, const std::string& context) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // The check runs one way only. An extent may hold black columns, as when part of a block is
      // blacked out, but a colour outside it would be missed by a black fill.
      if (!nonBlack(image, x, y)) continue;
      ASSERT_TRUE(image.inExtent(x, y)) << context << ": colour at " << x << "," << y
                                        << " outside the extent " << extentOf(image, y);
    }
}

// draw runs on a new image of 5 rows. Only row 2 is compared with an exact extent; the other rows
// are checked for colour outside theirs and for being empty after a clear.
struct ExtentCase {
  const char* name;
  int width;
  std::function<void(RasterImage&)> draw;
  const char* row2;  // expected extent of row 2
};

const ExtentCase kExtentCases[] = {
    {"fresh image", 40, [](RasterImage&) {}, ""},
    {"one pixel", 40, [](RasterImage& i) { i.setPixel(9, 2, 1, 0, 0); }, "9-9"},
    {"black pixel on black", 40, [](RasterImage& i) { i.setPixel(9, 2, 0, 0, 0); }, ""},
    {"span, ends swapped and clipped", 40, [](RasterImage& i) { i.fillSpan(50, 35, 2, 0, 9, 0); },
     "35-39"},
    {"added span", 40, [](RasterImage& i) { i.addSpan(-4, 3, 2, 0, 0, 1); }, "0-3"},
    {"adding black draws nothing", 40, [](RasterImage& i) { i.addSpan(0, 39, 2, 0, 0, 0); }, ""},
    {"spans apart and touching", 40,
     [](RasterImage& i) {
       // The spans 3-5 and 20-22 stay apart, so the gap between them is not covered. The added
       // span 6-8 touches the first and joins it to 3-8.
       i.fillSpan(3, 5, 2, 7, 7, 7);
       i.fillSpan(20, 22, 2, 7, 7, 7);
       i.addSpan(6, 8, 2, 1, 2, 3);
     },
     "3-8,20-22"},
    {"black over the whole extent empties it", 40,
     [](RasterImage& i) {
       // The black span covers all the columns held, so nothing of the extent may remain.
       i.fillSpan(3, 30, 2, 5, 5, 5);
       i.fillSpan(3, 30, 2, 0, 0, 0);
     },
     ""},
    {"black over its left part", 40,
     [](RasterImage& i) {
       // The black starts left of the extent and ends inside it: columns 3 to 10 go, 11 to 30
       // stay.
       i.fillSpan(3, 30, 2, 5, 5, 5);
       i.fillSpan(0, 10, 2, 0, 0, 0);
     },
     "11-30"},
    {"black inside leaves both sides", 40,
     [](RasterImage& i) {
       // A hole in the middle splits the extent in two, which a single pair of first and last
       // columns could not express.
       i.fillSpan(3, 30, 2, 5, 5, 5);
       i.fillSpan(10, 12, 2, 0, 0, 0);
     },
     "3-9,13-30"},
    {"black pixel at its end", 40,
     [](RasterImage& i) {
       // One black pixel is enough to shorten the extent where a block is a single column.
       i.fillSpan(3, 6, 2, 5, 5, 5);
       i.setPixel(6, 2, 0, 0, 0);
     },
     "3-5"},
    {"black on another row", 40,
     [](RasterImage& i) {
       // The black span is as wide as the image but lies on row 1, so row 2 must keep its extent.
       i.fillSpan(3, 6, 2, 5, 5, 5);
       i.fillSpan(0, 39, 1, 0, 0, 0);
     },
     "3-6"},
    {"coloured rectangle", 40, [](RasterImage& i) { i.fillRect(38, 0, 4, 4, 1, 2, 3); }, "4-38"},
    {"grey rows over the whole width, then a black clear", 40,
     [](RasterImage& i) {
       i.fillRect(0, 0, 39, 4, 9, 9, 9);
       i.fillRect(0, 0, 39, 4, 0, 0, 0);
     },
     ""},
    {"black rectangle over part of the rows' extents", 40,
     [](RasterImage& i) {
       // The rectangle covers rows 1 to 3, row 2 among them, and removes only columns 0 to 20 of
       // the full-width extent.
       i.fillRect(0, 0, 39, 4, 9, 9, 9);
       i.fillRect(0, 1, 20, 3, 0, 0, 0);
     },
     "21-39"},
    {"disc", 40, [](RasterImage& i) { i.fillDisc(20, 2, 3, 4, 4, 4); }, "17-23"},
    {"black disc inside a span", 40,
     [](RasterImage& i) {
       // On its centre row a disc of radius 3 reaches 3 columns each way, so the black takes out
       // 17 to 23.
       i.fillSpan(0, 39, 2, 4, 4, 4);
       i.fillDisc(20, 2, 3, 0, 0, 0);
     },
     "0-16,24-39"},
    // Radii 2 and 7 about (20, 2): on row 2 the band's runs are 13..18 and 22..27.
    {"ring", 40, [](RasterImage& i) { i.addRing(20, 2, 2, 7, 0, 0, 1); }, "13-18,22-27"},
    {"ring of black", 40, [](RasterImage& i) { i.addRing(20, 2, 2, 7, 0, 0, 0); }, ""},
    {"ring clipped at the left edge", 40, [](RasterImage& i) { i.addRing(-3, 2, 2, 7, 9, 0, 0); },
     "0-4"},
    // Wider than 128 columns: the extent is kept in blocks of 2 columns here.
    {"pixel in a block", 200, [](RasterImage& i) { i.setPixel(101, 2, 1, 1, 1); }, "100-101"},
    {"black over part of a block leaves it", 200,
     [](RasterImage& i) {
       // The coloured span touches blocks 100-101, 102-103 and 104-105. The black from 103 covers
       // the last one wholly and drops it, but only half of 102-103, where column 102 still holds
       // colour, so that block has to stay.
       i.fillSpan(101, 104, 2, 1, 1, 1);
       i.fillSpan(103, 150, 2, 0, 0, 0);
     },
     "100-103"},
    {"last block of an odd width", 201, [](RasterImage& i) { i.setPixel(200, 2, 1, 1, 1); },
     "200-200"},
};

// Each case ends with a clear of the whole image. Since a black fill writes only inside the
// extents, a colour that a draw failed to record would survive the clear and show up in the last
// loop.
TEST(RowExtents, DrawsWidenThemAndBlackCutsThemBack) {
  for (const ExtentCase& c : kExtentCases) {
    SCOPED_TRACE(c.name);
    RasterImage image;
    ASSERT_EQ(image.create(c.width, 5, 24), 1);
    c.draw(image);
    EXPECT_EQ(extentOf(image, 2), c.row2);
    expectColourInsideExtents(image, c.name);
    // The clear of the whole image leaves it black with no extent anywhere.
    image.fillRect(0, 0, c.width - 1, 4, 0, 0, 0);
    for (int y = 0; y < 5; ++y) {
      EXPECT_EQ(extentOf(image, y), "") << "row " << y;
      for (int x = 0; x < c.width; ++x) ASSERT_FALSE(nonBlack(image, x, y)) << x << "," << y;
    }
  }
}

// The grain is the smallest power of two that gives at most 128 blocks, a partial last block
// included. Width 256 makes 128 blocks of 2, while 257 would need 129 and so moves to a grain of
// 4.
TEST(RowExtents, GrainKeepsARowToAtMost128Blocks) {
  const int cases[][2] = {{1, 1},   {13, 1},  {128, 1},   {129, 2},   {256, 2},
                          {257, 4}, {640, 8}, {1920, 16}, {3840, 32}, {32767, 256}};
  for (const auto& c : cases) {
    RasterImage image;
    ASSERT_EQ(image.create(c[0], 2, 24), 1);
    EXPECT_EQ(image.extentGrain(), c[1]) << "width " << c[0];
  }
}

TEST(RowExtents, RecreatedImageStartsWithoutExtents) {
  RasterImage image;
  ASSERT_EQ(image.create(40, 6, 24), 1);
  image.fillRect(0, 0, 39, 5, 1, 2, 3);
  // Created again without a destroy in between, with a new width, height and grain, so neither the
  // old bits nor the old layout may carry over.
  ASSERT_EQ(image.create(300, 3, 24), 1);
  EXPECT_EQ(image.extentGrain(), 4);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(extentOf(image, y), "") << y;
  // The old rows' blocks must not linger: a pixel lands in its own block only.
  image.setPixel(299, 1, 5, 5, 5);
  // With a grain of 4, column 299 lies in block 74, which is columns 296 to 299.
  EXPECT_EQ(extentOf(image, 1), "296-299");
  image.destroy();
  // Asking a destroyed image about an extent must be answered with false even for column 0 of row
  // 0.
  EXPECT_FALSE(image.inExtent(0, 0));
  ASSERT_EQ(image.create(40, 6, 24), 1);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(extentOf(image, y), "") << y;
}

// The image is filled completely, so each false comes from the bounds check and not from an empty
// row. The four points are the first ones past each side.
TEST(RowExtents, OutsideTheImageIsNeverInside) {
  RasterImage image;
  ASSERT_EQ(image.create(10, 4, 24), 1);
  image.fillRect(0, 0, 9, 3, 1, 1, 1);
  for (auto xy : {std::array<int, 2>{-1, 0}, {10, 0}, {0, -1}, {0, 4}})
    EXPECT_FALSE(image.inExtent(xy[0], xy[1])) << xy[0] << "," << xy[1];
  EXPECT_TRUE(image.inExtent(9, 3));
}

// Random draws against a plain model of the pixels: the black fills, which
// write only inside the extents, must give exactly the model's pixels, and
// colour must never lie outside an extent. Widths with a grain of 1, 2 and 16.
TEST(RowExtents, RandomDrawsMatchAPlainModel) {
  for (int width : {13, 97, 200, 1920}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const int height = 6;
    RasterImage image;
    ASSERT_EQ(image.create(width, height, 24), 1);
    const int stride = image.stride();
    // The model has the image's exact layout, padding included, so that the two can be compared as
    // whole blocks. Padding stays 0 in it, which also catches draws that run past a row's last
    // pixel.
    std::vector<unsigned char> model(static_cast<size_t>(stride) * height, 0);
    // Rows are stored bottom row first: with height 6, row 0 starts at 5 * stride. Bytes run blue,
    // green, red, which is why the writes below take rgb[2 - k].
    auto pixel = [&](int x, int y) { return &model[(height - 1 - y) * stride + 3 * x]; };
    // Seeded with the width, so each run repeats the same draws and a failing round can be
    // reproduced.
    std::mt19937 random(width);
    for (int round = 0; round < 1500; ++round) {
      // Rows run from -1 to 6 for a height of 6, one beyond each edge, so draws wholly off the
      // image occur too.
      int y = random() % (height + 2) - 1;
      int x1 = static_cast<int>(random() % (width + 40)) - 20;
      // x2 lies between x1 - 10 and x1 + 49, so some spans arrive with their ends swapped. Every
      // fifth round may instead be up to twice the width long, to cover whole rows.
      int x2 = x1 + static_cast<int>(random() % 60) - 10;
      if (round % 5 == 0) x2 = x1 + static_cast<int>(random() % (2 * width));
      bool black = random() % 2;
      int rgb[3] = {0, 0, 0};
      if (!black)
        for (int& c : rgb) c = static_cast<int>(random() % 200);
      // The model's own ordering and clipping of the ends. A span wholly outside gives lo > hi,
      // and the loops below then do nothing.
      int lo = std::max(std::min(x1, x2), 0), hi = std::min(std::max(x1, x2), width - 1);
      switch (random() % 4) {
        case 0:
          image.setPixel(x1, y, rgb[0], rgb[1], rgb[2]);
          if (y >= 0 && y < height && x1 >= 0 && x1 < width)
            for (int k = 0; k < 3; ++k) pixel(x1, y)[k] = rgb[2 - k];
          break;
        case 1:
          image.fillSpan(x1, x2, y, rgb[0], rgb[1], rgb[2]);
          if (y >= 0 && y < height)
            for (int x = lo; x <= hi; ++x)
              for (int k = 0; k < 3; ++k) pixel(x, y)[k] = rgb[2 - k];
          break;
        case 2:
          // The model adds with a limit of 255 per channel, so overlapping spans must saturate
          // rather than wrap.
          image.addSpan(x1, x2, y, rgb[0], rgb[1], rgb[2]);
          if (y >= 0 && y < height)
            for (int x = lo; x <= hi; ++x)
              for (int k = 0; k < 3; ++k)
                pixel(x, y)[k] = std::min(255, pixel(x, y)[k] + rgb[2 - k]);
          break;
        default: {
          int y2 = y + static_cast<int>(random() % 4);
          image.fillRect(x1, y, x2, y2, rgb[0], rgb[1], rgb[2]);
          for (int row = std::max(y, 0); row <= std::min(y2, height - 1); ++row)
            for (int x = lo; x <= hi; ++x)
              for (int k = 0; k < 3; ++k) pixel(x, row)[k] = rgb[2 - k];
        }
      }
      // Comparing after every draw names the round that first differs. The extents need a look at
      // each pixel and are checked every 50 rounds.
      ASSERT_EQ(std::memcmp(image.pixels(), model.data(), model.size()), 0) << "round " << round;
      if (round % 50 == 0) expectColourInsideExtents(image, "round " + std::to_string(round));
    }
  }
}

// Rings and discs anywhere, partly or wholly off the image: their colour
// always lies inside the extents, so the clear leaves nothing behind.
TEST(RowExtents, RingsAndDiscsStayInsideTheirExtents) {
  // Width 50 has a grain of 1 and width 300 a grain of 4, so both single columns and wider blocks
  // are tried.
  for (int width : {50, 300}) {
    RasterImage image;
    ASSERT_EQ(image.create(width, 40, 24), 1);
    std::mt19937 random(7);
    for (int frame = 0; frame < 30; ++frame) {
      // The clear relies on the previous frame's extents. Colour it failed to reach would still be
      // there when this frame's extents are checked.
      image.fillRect(0, 0, width - 1, 39, 0, 0, 0);
      for (int ring = 0; ring < 12; ++ring) {
        int cx = static_cast<int>(random() % (width + 80)) - 40;
        int cy = static_cast<int>(random() % 120) - 40;
        int inner = random() % 40;
        // Every fourth shape is a disc. For the rest the outer radius is 1 to 8 above the inner
        // one, so addRing always gets a true band and not the equal-radii disc.
        if (ring % 4 == 3) {
          image.fillDisc(cx, cy, inner, 1, 2, 3);
        } else {
          image.addRing(cx, cy, inner, inner + 1 + random() % 8, 9, 0, 40);
        }
      }
      expectColourInsideExtents(image, "frame " + std::to_string(frame));
    }
    image.fillRect(0, 0, width - 1, 39, 0, 0, 0);
    EXPECT_EQ(countBlue(image, 0), width * 40);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < width; ++x) ASSERT_FALSE(nonBlack(image, x, y));
  }
}

}  // namespace

namespace {

// The record a display reads, given only the pixel block it was handed.
TEST(ExtentRecord, ALiveImageAnswersItsOwnRecord) {
  // Widths 40 and 1366 give grains of 1 and 16. Both have 2 words per row, room for 128 blocks,
  // though they use only 40 and 86 of them.
  RasterImage small, wide;
  ASSERT_EQ(small.create(40, 6, 24), 1);
  ASSERT_EQ(wide.create(1366, 4, 24), 1);
  small.fillSpan(3, 9, 2, 5, 5, 5);
  wide.setPixel(1365, 3, 1, 1, 1);
  for (const RasterImage* image : {&small, &wide}) {
    const RasterImage::ExtentRecord record = RasterImage::extentRecordOf(image->pixels());
    ASSERT_NE(record.words, nullptr);
    EXPECT_EQ(record.grain, image->extentGrain());
    EXPECT_EQ(record.wordsPerRow, 2);
    EXPECT_EQ(record.width, image->width());
    EXPECT_EQ(record.height, image->height());
    EXPECT_EQ(record.stride, image->stride());
    for (int y = 0; y < image->height(); ++y)
      for (int x = 0; x < image->width(); ++x) {
        // A column's bit is found by block, then by word of 64 blocks, then by bit in the word.
        // Column 1365 with a grain of 16 is block 85: word 1 of its row, bit 21.
        const int block = x / record.grain;
        const bool held = record.words[y * record.wordsPerRow + block / 64] >> (block % 64) & 1;
        ASSERT_EQ(held, image->inExtent(x, y)) << x << "," << y;
      }
  }
  // Bits beyond the last block of a row stay clear.
  const RasterImage::ExtentRecord record = RasterImage::extentRecordOf(wide.pixels());
  // Word 3 * 2 + 1 is the second word of row 3. Comparing the whole word shows that bit 21 alone
  // is set, with none beyond the last block.
  EXPECT_EQ(record.words[3 * 2 + 1], uint64_t{1} << (1365 / 16 - 64));
}

TEST(ExtentRecord, AnyOtherBlockAnswersNone) {
  std::vector<unsigned char> foreign(4096);
  EXPECT_EQ(RasterImage::extentRecordOf(foreign.data()).words, nullptr);
  EXPECT_EQ(RasterImage::extentRecordOf(nullptr).words, nullptr);
  RasterImage image, other;
  EXPECT_EQ(RasterImage::extentRecordOf(image.pixels()).words, nullptr) << "empty image";
  ASSERT_EQ(image.create(30, 5, 24), 1);
  ASSERT_EQ(other.create(30, 5, 24), 1);
  // Inside the block is not the block.
  EXPECT_EQ(RasterImage::extentRecordOf(image.pixels() + 1).words, nullptr);
  // Row 0 is the last row stored, so its pointer lies inside the block and not at its start; only
  // the start identifies an image.
  EXPECT_EQ(RasterImage::extentRecordOf(image.rowPointer(0)).words, nullptr);
  // The address is kept so that it can be looked up after the destroy; the test itself does not
  // read through it.
  const unsigned char* gone = image.pixels();
  image.destroy();
  EXPECT_EQ(RasterImage::extentRecordOf(gone).words, nullptr) << "destroyed image";
  EXPECT_NE(RasterImage::extentRecordOf(other.pixels()).words, nullptr) << "the other stays";
  // A failed create leaves none; an image destroyed by its destructor neither.
  EXPECT_EQ(other.create(-1, 5, 24), 0);
  EXPECT_EQ(RasterImage::extentRecordOf(other.pixels()).words, nullptr);
  // Declared outside the inner block, so the address outlives the image and can be looked up once
  // the destructor has run.
  const unsigned char* scoped;
  {
    RasterImage local;
    ASSERT_EQ(local.create(8, 8, 24), 1);
    scoped = local.pixels();
    EXPECT_NE(RasterImage::extentRecordOf(scoped).words, nullptr);
  }
  EXPECT_EQ(RasterImage::extentRecordOf(scoped).words, nullptr);
}

// Images created and destroyed in any order each stay findable while they live.
TEST(ExtentRecord, ManyImagesInAnyOrder) {
  std::vector<RasterImage> images(6);
  for (RasterImage& image : images) ASSERT_EQ(image.create(16, 3, 24), 1);
  // One from the middle, the first and the last, so that removal is tried at different places in
  // the order of creation. Images 1, 2 and 4 must still be found.
  for (int k : {3, 0, 5}) images[k].destroy();
  for (int k = 0; k < 6; ++k) {
    const bool live = k == 1 || k == 2 || k == 4;
    const RasterImage::ExtentRecord record = RasterImage::extentRecordOf(images[k].pixels());
    EXPECT_EQ(record.words != nullptr, live) << k;
  }
  // An image destroyed earlier is registered again on its next create, here with another size.
  ASSERT_EQ(images[3].create(20, 2, 24), 1);
  EXPECT_NE(RasterImage::extentRecordOf(images[3].pixels()).words, nullptr);
}

}  // namespace
