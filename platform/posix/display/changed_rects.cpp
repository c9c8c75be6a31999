#include "display/changed_rects.h"

#include <algorithm>

#include "display/row_convert.h"

namespace posix_layer {
namespace {

// The widest row a frame has (32767 pixels) in chunk-mask words.
constexpr int kMaxWords = (32767 + 64 * kChunkPixels - 1) / (64 * kChunkPixels);
// Rectangles a band can end with: its runs are at least one chunk apart.
constexpr int kMaxRuns = (32767 / kChunkPixels + 2) / 2 + 1;

// Whether the changed chunks of row r include one of chunks first..last.
bool rowChanged(const uint64_t* now, const uint64_t* shown, int words, int r, int first, int last) {
  const uint64_t* a = now + (size_t)r * words;
  const uint64_t* b = shown + (size_t)r * words;
  for (int w = first / 64; w <= last / 64; ++w) {
    uint64_t bits = a[w] | b[w];
    if (w == first / 64) bits &= ~uint64_t{0} << (first % 64);
    if (w == last / 64 && last % 64 != 63) bits &= (uint64_t{1} << (last % 64 + 1)) - 1;
    if (bits) return true;
  }
  return false;
}

}  // namespace

void changedRects(const uint64_t* now, const uint64_t* shown, int width, int height,
                  std::vector<ChangedRect>* rects) {
  rects->clear();
  const int words = chunkWords(width);
  if (width <= 0 || height <= 0 || words > kMaxWords) return;
  const int chunks = (width + kChunkPixels - 1) / kChunkPixels;
  // The rectangles that end on the last row of the band above, which a
  // rectangle of the same columns starting on the next row extends.
  int open[kMaxRuns], opened = 0;
  int next[kMaxRuns], nexts = 0;
  for (int top = 0; top < height; top += kBandRows) {
    const int bottom = std::min(height, top + kBandRows) - 1;
    uint64_t band[kMaxWords] = {};
    for (int r = top; r <= bottom; ++r)
      for (int w = 0; w < words; ++w)
        band[w] |= now[(size_t)r * words + w] | shown[(size_t)r * words + w];
    nexts = 0;
    auto addRun = [&](int first, int last) {
      int y0 = top, y1 = bottom;
      while (!rowChanged(now, shown, words, y0, first, last)) ++y0;
      while (!rowChanged(now, shown, words, y1, first, last)) --y1;
      const int x = first * kChunkPixels;
      const int w = std::min(width, (last + 1) * kChunkPixels) - x;
      for (int k = 0; k < opened; ++k) {
        ChangedRect& above = (*rects)[(size_t)open[k]];
        if (above.x == x && above.width == w && above.y + above.height == y0) {
          above.height = y1 - above.y + 1;
          if (y1 == bottom) next[nexts++] = open[k];
          return;
        }
      }
      if (y1 == bottom) next[nexts++] = (int)rects->size();
      rects->push_back({x, y0, w, y1 - y0 + 1});
    };
    int first = -1, last = -1;
    for (int c = 0; c < chunks; ++c) {
      if (!(band[c / 64] >> (c % 64) & 1)) continue;
      if (first >= 0 && c - last - 1 > kBridgeChunks) {
        addRun(first, last);
        first = -1;
      }
      if (first < 0) first = c;
      last = c;
    }
    if (first >= 0) addRun(first, last);
    std::copy(next, next + nexts, open);
    opened = nexts;
  }
}

}  // namespace posix_layer
