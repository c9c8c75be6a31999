// SPDX-License-Identifier: MIT
// What must hold of the rectangles of a frame's changed chunks at every grain
// the displays use: they cover every changed chunk, stay inside the frame,
// never overlap, and each holds a change.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "display/change_grains.h"
#include "display/row_convert.h"

namespace {

using posix_layer::chunkWords;
using posix_layer::kChunkPixels;

// Filled by position from the four callback arguments in `rects`, so the fields must stay in this
// order.
struct ChangedRect {
  int x, y, width, height;
};

// The grains the displays use, x11's puts and Wayland's damage, and two
// odd ones.
using Grain = posix_layer::ChangeGrain;
const Grain kGrains[] = {
    posix_layer::kX11PutGrain, posix_layer::kWaylandDamageGrain, {1, 0}, {5, 100}};

struct Masks {
  int width, height, words;
  std::vector<uint64_t> now, shown;
  Masks(int w, int h)
      : width(w),
        height(h),
        words(chunkWords(w)),
        now((size_t)h * words),
        shown((size_t)h * words) {}
  void set(std::vector<uint64_t>& m, int row, int chunk) {
    m[(size_t)row * words + chunk / 64] |= uint64_t{1} << (chunk % 64);
  }
  bool changed(int row, int chunk) const {
    size_t at = (size_t)row * words + chunk / 64;
    return ((now[at] | shown[at]) >> (chunk % 64)) & 1;
  }
  // The callback appends each rectangle as the walk reports it, so the list keeps the walk's
  // order. The masks are only read, which lets one `Masks` be asked at several grains.
  std::vector<ChangedRect> rects(const Grain& grain) const {
    std::vector<ChangedRect> out;
    posix_layer::forEachChangedRun(now.data(), shown.data(), width, height, grain.bandRows,
                                   grain.gapPixels, [&](int x, int y, int w, int h) {
                                     out.push_back({x, y, w, h});
                                   });
    return out;
  }
};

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
  std::vector<int> cover((size_t)m.width * m.height, 0);
  for (const ChangedRect& r : rects) {
    // Checked before any pixel is counted, since a rectangle outside the frame would index past
    // `cover`.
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
      // 0 is allowed for unchanged pixels and 1 for any; how many rectangles there are is not
      // judged, so grains that join more or less pass alike.
      int n = cover[(size_t)y * m.width + x];
      ASSERT_LE(n, 1) << "overlap at " << x << "," << y << ": " << describe(rects);
      if (m.changed(y, x / kChunkPixels)) {
        ASSERT_EQ(n, 1) << "uncovered " << x << "," << y << ": " << describe(rects);
      }
    }
}

TEST(ChangedRunsSoundTest, NothingChangedIsNoRectangleAtAnyGrain) {
  // Twenty rows make a full band and a short one at 16 rows to a band, so both kinds are seen
  // empty.
  Masks m(40, 20);
  for (const Grain& grain : kGrains) EXPECT_EQ(describe(m.rects(grain)), "");
}

TEST(ChangedRunsSoundTest, RandomMasksAreCoveredExactlyOnce) {
  std::mt19937 random(7);
  const std::pair<int, int> sizes[] = {{1, 1},    {15, 17},   {16, 16},  {17, 33},
                                       {203, 97}, {1100, 40}, {2049, 20}};
  for (auto [width, height] : sizes) {
    for (int density : {1, 5, 30, 90}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " +
                   std::to_string(density) + "%");
      Masks m(width, height);
      // Rounded up so that a partial last chunk can be set too: 17 pixels are 2 chunks, the second
      // one pixel wide.
      const int chunks = (width + kChunkPixels - 1) / kChunkPixels;
      for (int r = 0; r < height; ++r)
        for (int c = 0; c < chunks; ++c) {
          if ((int)(random() % 100) < density) m.set(m.now, r, c);
          if ((int)(random() % 100) < density) m.set(m.shown, r, c);
        }
      // Every grain gets the same masks, so a failure at one grain alone points to its banding or
      // joining rather than to the random data.
      for (const Grain& grain : kGrains) {
        SCOPED_TRACE("bands of " + std::to_string(grain.bandRows) + ", gap " +
                     std::to_string(grain.gapPixels));
        expectSound(m, m.rects(grain));
      }
    }
  }
}

}  // namespace

namespace {

// Joined down the bands (as the x11 display puts them): still inside the
// frame and covering every changed chunk, never more of them, and only as
// much more area as the joins may add.
TEST(ChangedRunsSoundTest, RectanglesJoinedDownStillCoverEveryChange) {
  std::mt19937 random(11);
  const std::pair<int, int> sizes[] = {{17, 33}, {203, 97}, {1100, 40}};
  for (auto [width, height] : sizes) {
    for (int density : {1, 5, 30}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " +
                   std::to_string(density) + "%");
      Masks m(width, height);
      const int chunks = (width + kChunkPixels - 1) / kChunkPixels;
      for (int r = 0; r < height; ++r)
        for (int c = 0; c < chunks; ++c)
          if ((int)(random() % 100) < density) m.set(random() % 2 ? m.now : m.shown, r, c);
      for (const Grain& grain : kGrains) {
        std::vector<posix_layer::FrameRect> rects, joined;
        std::vector<size_t> above, band;
        long area = 0;
        for (const ChangedRect& r : m.rects(grain)) {
          rects.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
          area += (long)r.width * r.height;
        }
        posix_layer::joinDown(rects, grain.gapPixels, &joined, &above, &band);
        EXPECT_LE(joined.size(), rects.size());
        std::vector<int> cover((size_t)width * height, 0);
        long joinedArea = 0;
        for (const posix_layer::FrameRect& r : joined) {
          ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
                      r.right <= width && r.bottom <= height);
          joinedArea += (long)(r.right - r.left) * (r.bottom - r.top);
          for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) cover[(size_t)y * width + x] = 1;
        }
        // Each join adds less than the gap.
        EXPECT_LE(joinedArea - area, (long)(rects.size() - joined.size()) * grain.gapPixels);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            if (m.changed(y, x / kChunkPixels)) {
              ASSERT_TRUE(cover[(size_t)y * width + x]) << "uncovered " << x << "," << y;
            }
      }
    }
  }
}

}  // namespace
