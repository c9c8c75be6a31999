// The rectangles of a frame's changed chunks: they cover every changed chunk,
// stay inside the frame, never overlap, and join what lies close together.
#include "display/changed_rects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "display/row_convert.h"

namespace {

using posix_layer::ChangedRect;
using posix_layer::chunkWords;
using posix_layer::kBandRows;
using posix_layer::kBridgeChunks;
using posix_layer::kChunkPixels;

// Two bit masks over one frame, a bit per chunk, stored row after row with `words` words to a row.
// Both start all clear because a vector built from a size zeroes its elements. The order of the
// fields matters: `words` is declared before the vectors, so it is already set when their sizes
// are computed from it.
struct Masks {
  int width, height, words;
  std::vector<uint64_t> now, shown;
  Masks(int w, int h)
      : width(w),
        height(h),
        words(chunkWords(w)),
        now((size_t)h * words),
        shown((size_t)h * words) {}
  // `m` has to be this object's own `now` or `shown`, since the row stride comes from `words`. At
  // width 1100 a row has 69 chunks and so two words: chunk 65 of row 3 lands in word 3 * 2 + 1 =
  // 7, bit 1.
  void set(std::vector<uint64_t>& m, int row, int chunk) {
    m[(size_t)row * words + chunk / 64] |= uint64_t{1} << (chunk % 64);
  }
  // Either mask is enough: a chunk set only in `shown` still has to be covered.
  bool changed(int row, int chunk) const {
    size_t at = (size_t)row * words + chunk / 64;
    return ((now[at] | shown[at]) >> (chunk % 64)) & 1;
  }
  std::vector<ChangedRect> rects() const {
    std::vector<ChangedRect> out;
    posix_layer::changedRects(now.data(), shown.data(), width, height, &out);
    return out;
  }
};

// An empty list gives an empty string. Comparing these strings also compares the number and the
// order of the rectangles, so the expected texts below fix the order of the answer.
std::string describe(const std::vector<ChangedRect>& rects) {
  std::string s;
  for (const ChangedRect& r : rects)
    s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
         "x" + std::to_string(r.height) + ")";
  return s;
}

// What must hold of any answer: inside the frame, no overlap, every changed
// chunk's pixels covered, and no rectangle without a changed chunk in it.
void expectSound(const Masks& m, const std::vector<ChangedRect>& rects) {
  // One counter per pixel rather than per chunk, so a rectangle that stops short inside a partial
  // last chunk is noticed as well.
  std::vector<int> cover((size_t)m.width * m.height, 0);
  for (const ChangedRect& r : rects) {
    // This has to be fatal, because the loops below index `cover` with these coordinates. A failed
    // ASSERT leaves only this function; the calling test goes on with its next case.
    ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= m.width &&
                r.y + r.height <= m.height)
        << describe(rects);
    bool holdsAChange = false;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) {
        ++cover[(size_t)y * m.width + x];
        holdsAChange |= m.changed(y, x / kChunkPixels);
      }
    EXPECT_TRUE(holdsAChange) << describe(rects);
  }
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      int n = cover[(size_t)y * m.width + x];
      ASSERT_LE(n, 1) << "overlap at " << x << "," << y << ": " << describe(rects);
      // Pixels of unchanged chunks may be covered or not, since joining across a gap takes in
      // chunks that did not change.
      if (m.changed(y, x / kChunkPixels)) {
        ASSERT_EQ(n, 1) << "uncovered " << x << "," << y << ": " << describe(rects);
      }
    }
}

TEST(ChangedRectsTest, ShapesOfChangedChunks) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<std::pair<int, int>> now, shown;  // (row, chunk)
    std::string rects;
  };
  // Chunks 0 and 1 + gap have exactly `gap` clear chunks between them and must join, even from
  // different rows of a band; chunks 0 and 2 + gap have one more between them and must stay apart.
  const int gap = kBridgeChunks;
  // Chunk c starts at pixel 16 * c. In a row of 203 pixels chunk 12 starts at 192 and has 11
  // pixels left. Changes in rows 3 and 9 give a height of 9 - 3 + 1 = 7, the clear rows between
  // them included.
  const Case cases[] = {
      {"nothing changed", 100, 40, {}, {}, ""},
      {"one chunk", 100, 40, {{5, 2}}, {}, "(32,5 16x1)"},
      {"one chunk only on screen before", 100, 40, {}, {{5, 2}}, "(32,5 16x1)"},
      {"the last chunk ends at the row's end", 203, 4, {{0, 12}}, {}, "(192,0 11x1)"},
      {"a one-pixel frame", 1, 1, {{0, 0}}, {}, "(0,0 1x1)"},
      {"chunks a bridgeable gap apart are one",
       400,
       4,
       {{1, 0}, {2, 1 + gap}},
       {},
       "(0,1 " + std::to_string(16 * (2 + gap)) + "x2)"},
      {"chunks further apart are two",
       400,
       4,
       {{1, 0}, {1, 2 + gap}},
       {},
       "(0,1 16x1)(" + std::to_string(16 * (2 + gap)) + ",1 16x1)"},
      {"a rectangle is as tall as its rows with changes",
       100,
       40,
       {{3, 1}, {9, 1}},
       {},
       "(16,3 16x7)"},
      {"a column of chunks across bands is one rectangle",
       100,
       3 * kBandRows,
       {{0, 1},
        {kBandRows - 1, 1},
        {kBandRows, 1},
        {2 * kBandRows - 1, 1},
        {2 * kBandRows, 1},
        {3 * kBandRows - 1, 1}},
       {},
       "(16,0 16x" + std::to_string(3 * kBandRows) + ")"},
      {"a band that ends early ends the column",
       100,
       3 * kBandRows,
       {{0, 1}, {kBandRows - 2, 1}, {kBandRows, 1}},
       {},
       "(16,0 16x" + std::to_string(kBandRows - 1) + ")(16," + std::to_string(kBandRows) +
           " 16x1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Masks m(c.width, c.height);
    for (auto [row, chunk] : c.now) m.set(m.now, row, chunk);
    for (auto [row, chunk] : c.shown) m.set(m.shown, row, chunk);
    std::vector<ChangedRect> rects = m.rects();
    EXPECT_EQ(describe(rects), c.rects);
    expectSound(m, rects);
  }
}

// A row of 40 pixels takes one word, so index 0 is row 0 and index 1 is row 1. The words are
// written directly because these bits stand for no chunk of the frame; an answer that read them
// would hold rectangles beyond its right edge.
TEST(ChangedRectsTest, BitsPastTheLastChunkAreIgnored) {
  Masks m(40, 2);  // three chunks: bits 3..63 mean nothing
  m.now[0] = ~uint64_t{0} << 3;
  m.shown[1] = uint64_t{1} << 63;
  EXPECT_EQ(describe(m.rects()), "");
}

TEST(ChangedRectsTest, RandomMasksAreCoveredExactlyOnce) {
  // The fixed seed makes a failure repeatable. One generator serves all the sizes, so adding a
  // size or a density changes the masks of those after it.
  std::mt19937 random(7);
  // Widths 15, 16 and 17 lie around one chunk. 1100 needs 69 chunks, so runs can cross a word's
  // end, and 2049 needs 129, which leaves a third word with a single chunk one pixel wide.
  const std::pair<int, int> sizes[] = {{1, 1},    {15, 17},   {16, 16},  {17, 33},
                                       {203, 97}, {1100, 40}, {2049, 20}};
  for (auto [width, height] : sizes) {
    for (int density : {1, 5, 30, 90}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " +
                   std::to_string(density) + "%");
      Masks m(width, height);
      const int chunks = (width + kChunkPixels - 1) / kChunkPixels;
      for (int r = 0; r < height; ++r)
        for (int c = 0; c < chunks; ++c) {
          // The masks are drawn independently, so more chunks change than `density` says: at 30
          // about 51% do, as 1 - 0.7 * 0.7 = 0.51.
          if ((int)(random() % 100) < density) m.set(m.now, r, c);
          if ((int)(random() % 100) < density) m.set(m.shown, r, c);
        }
      expectSound(m, m.rects());
    }
  }
}

TEST(ChangedRectsTest, AnswersReplaceTheLastOnes) {
  Masks m(64, 4);
  m.set(m.now, 0, 0);
  // Two stale entries, more than the one rectangle expected, so both appending to the vector and
  // overwriting only its front would show.
  std::vector<ChangedRect> out = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  posix_layer::changedRects(m.now.data(), m.shown.data(), m.width, m.height, &out);
  EXPECT_EQ(describe(out), "(0,0 16x1)");
}

}  // namespace
