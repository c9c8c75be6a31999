// SPDX-License-Identifier: MIT
// The damage rectangles of a frame: the chunks coloured now or before, in
// bands of rows, runs close together joined.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "display/row_convert.h"

namespace {

using posix_layer::chunkWords;
using posix_layer::forEachChangedRun;
// A tuple already has == and gtest can print it, so whole vectors of rectangles can go straight
// into EXPECT_EQ.
typedef std::tuple<int, int, int, int> Rect;  // left, top, width, height

// Two bit masks of the same shape, stored row after row with `words` 64-bit words to a row and one
// bit per chunk of 16 pixels.
struct Masks {
  int width, height, words;
  std::vector<uint64_t> now, before;
  Masks(int w, int h) : width(w), height(h), words(chunkWords(w)) {
    now.assign((size_t)h * words, 0);
    before = now;
  }
  // Nothing is range-checked: `m` must be this object's `now` or `before`, `row` below `height`,
  // and `chunk` within the row, or the bit lands in another row or outside the vector.
  void set(std::vector<uint64_t>& m, int row, int chunk) {
    // Chunk 100 is bit 36 of its row's second word.
    m[(size_t)row * words + chunk / 64] |= uint64_t{1} << (chunk % 64);
  }
  std::vector<Rect> rects(int bandRows, long gapPixels) const {
    std::vector<Rect> out;
    forEachChangedRun(now.data(), before.data(), width, height, bandRows, gapPixels,
                      [&](int l, int t, int w, int h) { out.emplace_back(l, t, w, h); });
    return out;
  }
};

TEST(ChangedRunsTest, NothingChangedIsNoRectangle) {
  Masks m(1920, 100);
  EXPECT_TRUE(m.rects(64, 65536).empty());
}

TEST(ChangedRunsTest, ABandsRowsFromItsFirstToItsLastChangedOne) {
  Masks m(1920, 200);
  m.set(m.now, 10, 3);     // chunk 3: pixels 48..63
  m.set(m.before, 20, 3);  // what the surface showed counts too
  m.set(m.now, 70, 100);   // the next band of 64 rows
  // Rows 10 and 20 share the band 0..63, so its rectangle starts at 10 and is 20 - 10 + 1 = 11
  // rows high. Row 70 falls in band 64..127, and chunk 100 starts at pixel 1600.
  EXPECT_EQ(m.rects(64, 65536), (std::vector<Rect>{Rect(48, 10, 16, 11), Rect(1600, 70, 16, 1)}));
}

TEST(ChangedRunsTest, RunsAreJoinedOnlyAcrossAGapSmallerThanTheLimit) {
  Masks m(1920, 64);
  for (int r = 0; r < 64; ++r) {
    m.set(m.now, r, 0);    // 0..15
    m.set(m.now, r, 5);    // 80..95: 64 pixels away, 64 rows: 4096 between
    m.set(m.now, r, 100);  // 1600..1615: far
  }
  EXPECT_EQ(m.rects(64, 4097), (std::vector<Rect>{Rect(0, 0, 96, 64), Rect(1600, 0, 16, 64)}));
  // The limit itself is excluded: a gap of exactly 4096 pixels stays open.
  EXPECT_EQ(m.rects(64, 4096),
            (std::vector<Rect>{Rect(0, 0, 16, 64), Rect(80, 0, 16, 64), Rect(1600, 0, 16, 64)}));
  // The second gap runs from 96 to 1600, 1504 * 64 = 96256 pixels, so it takes a far larger limit
  // to close it.
  EXPECT_EQ(m.rects(64, 1L << 40), (std::vector<Rect>{Rect(0, 0, 1616, 64)}));
}

TEST(ChangedRunsTest, TheLastChunkEndsAtTheRowsEndAndRunsCrossWords) {
  Masks m(1030, 4);  // 65 chunks, the last of 6 pixels, in two words
  m.set(m.now, 1, 63);
  m.set(m.now, 1, 64);
  // Chunks 63 and 64 touch, so they are one run even with a gap limit of 0: from 63 * 16 = 1008,
  // 16 + 6 = 22 pixels wide.
  EXPECT_EQ(m.rects(4, 0), (std::vector<Rect>{Rect(1008, 1, 22, 1)}));
}

}  // namespace

// joinDown: a band's rectangles joined to those of the band above.
struct JoinCase {
  const char* name;
  std::vector<posix_layer::FrameRect> rects;  // band by band, left to right
  long gapPixels;
  // Order counts, since the lists are compared as text.
  std::vector<posix_layer::FrameRect> joined;
};

std::string describe(const std::vector<posix_layer::FrameRect>& rects) {
  std::string s;
  for (const posix_layer::FrameRect& r : rects)
    s += "[" + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
  return s;
}

TEST(ChangedRunsTest, RectanglesAreJoinedDownTheBandsWhereThatAddsLittle) {
  // What a join adds is the area of the enclosing rectangle less the two areas. For the 16x16 pair
  // that is 48 * 32 - 256 - 256 = 1024, refused at a gap of 1024 and made at 1025. With two
  // candidates above, joining the left one would add 1536 and the right one 256, both under 2048,
  // so the right one is taken.
  const JoinCase cases[] = {
      {"a ring's side down two bands is one",
       {{96, 4, 128, 16}, {96, 16, 128, 30}},
       1024,
       {{96, 4, 128, 30}}},
      {"down three bands, the joined one joins again",
       {{96, 4, 128, 16}, {96, 16, 144, 32}, {112, 32, 144, 40}},
       1024,
       {{96, 4, 144, 40}}},
      {"a join that adds just the gap is not made",
       {{0, 0, 16, 16}, {32, 16, 48, 32}},
       1024,
       {{0, 0, 16, 16}, {32, 16, 48, 32}}},
      {"and one more is", {{0, 0, 16, 16}, {32, 16, 48, 32}}, 1025, {{0, 0, 48, 32}}},
      {"rows between the bands count too",
       {{0, 0, 32, 2}, {0, 30, 32, 32}},
       512,
       {{0, 0, 32, 2}, {0, 30, 32, 32}}},
      {"only the band above is looked at, not the one above that",
       {{0, 0, 32, 16}, {500, 16, 516, 32}, {0, 32, 32, 48}},
       1024,
       {{0, 0, 32, 16}, {500, 16, 516, 32}, {0, 32, 32, 48}}},
      {"of two above, the one that adds less",
       {{0, 0, 64, 16}, {80, 0, 96, 16}, {64, 16, 96, 32}},
       2048,
       {{0, 0, 64, 16}, {64, 0, 96, 32}}},
      {"two of a band may join the same one above",
       {{0, 0, 96, 16}, {0, 16, 16, 32}, {80, 16, 96, 32}},
       2048,
       {{0, 0, 96, 32}}},
      {"far apart, nothing joins",
       {{0, 0, 16, 16}, {1000, 0, 1016, 16}, {500, 16, 516, 32}},
       1024,
       {{0, 0, 16, 16}, {1000, 0, 1016, 16}, {500, 16, 516, 32}}},
      {"nothing in, nothing out", {}, 1024, {}},
  };
  for (const JoinCase& c : cases) {
    std::vector<posix_layer::FrameRect> joined;
    std::vector<size_t> above, band;
    posix_layer::joinDown(c.rects, c.gapPixels, &joined, &above, &band);
    // A failed case is reported by name and the remaining ones still run.
    EXPECT_EQ(describe(joined), describe(c.joined)) << c.name;
  }
}
