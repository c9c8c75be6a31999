// SPDX-License-Identifier: MIT
// The integer disc walk and what is built on it: the solid disc, the disc's
// per-row extents, and the ring added through the two discs' extents.
//
// Any int centre and radius is taken. A disc of a small radius whose columns
// and rows stay in the int range is traced by the walk; any other by each
// in-image row's half-width in closed form, with 64-bit arithmetic, so that
// a call costs at most the image's rows, never the radius's rounds.
#include <climits>
#include <cstdint>

#include "pixel_runs.h"
#include "raster_image.h"

namespace raster {

uint64_t squareRoot(uint64_t x) {
  if (x < 2) return x;
  // Newton's iteration from above: 2^ceil(bits / 2) exceeds the root, and
  // each step lowers the guess until it reaches floor(sqrt(x)).
  const int bits = 64 - __builtin_clzll(x);
  uint64_t guess = uint64_t{1} << ((bits + 1) / 2);
  for (;;) {
    const uint64_t next = (guess + x / guess) / 2;
    if (next >= guess) return guess;
    guess = next;
  }
}

int64_t discHalfWidth(int64_t n, int64_t d) {
  if (d == 0) return n;
  // Pixel (k, d) is in the disc when (max(k, d) - 1)^2 + min(k, d)^2 < n^2,
  // which grows with k. If k = d is in, the widest k >= d has (k - 1)^2 <
  // n^2 - d^2; else the widest k < d has k^2 < n^2 - (d - 1)^2. Below 2^63.
  const uint64_t nn = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
  const uint64_t dd = static_cast<uint64_t>(d) * static_cast<uint64_t>(d);
  const uint64_t below = static_cast<uint64_t>(d - 1) * static_cast<uint64_t>(d - 1);
  if (below + dd < nn) return static_cast<int64_t>(squareRoot(nn - dd - 1)) + 1;
  return static_cast<int64_t>(squareRoot(nn - below - 1));
}

}  // namespace raster

namespace {

// The walk takes radii up to this (at most 2900 rounds); larger ones the
// closed form.
constexpr int kWalkRadius = 4096;

int saturate(int64_t v) {
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Rows max(cy - n, 0)..min(cy + n, height - 1): false when none.
bool discRows(int64_t cy, int64_t n, int height, int& top, int& bottom) {
  if (cy + n < 0 || cy - n >= height) return false;
  top = cy - n < 0 ? 0 : static_cast<int>(cy - n);
  bottom = cy + n >= height ? height - 1 : static_cast<int>(cy + n);
  return top <= bottom;
}

// Whether every row and column the walk computes for radius n > 0 is an int.
bool walkable(int cx, int cy, int n) {
  return n <= kWalkRadius && cx >= INT_MIN + n && cx <= INT_MAX - n && cy >= INT_MIN + n &&
         cy <= INT_MAX - n;
}

// The walk's stores for a walkable disc, in rows 0..height-1. It visits
// every row from cy - n to cy + n, so every in-image row of the disc is
// written.
//
// Of the visits of rows cy + ry and cy - ry, only those of the round in which
// ry steps are made: the rounds before it visit the same two rows with
// narrower extents, which the walk's later visits replace anyway.
void walkRows(int cx, int cy, int n, int height, int* left, int* right) {
  const unsigned rows = static_cast<unsigned>(height);
  auto store = [&](int row, int l, int r) {
    if (static_cast<unsigned>(row) < rows) {
      left[row] = l;
      right[row] = r;
    }
  };
  int i = 0, ry = n, p = 2 * n - 1, q = 1, s = 2 * n - 3;
  for (;;) {
    store(cy + i, cx - ry, cx + ry);
    store(cy - i, cx - ry, cx + ry);
    p -= q;
    if (p <= 0) {
      store(cy + ry, cx - i, cx + i);
      store(cy - ry, cx - i, cx + i);
      p += s;
      s -= 2;
      --ry;
      if (i >= ry) return;
    }
    q += 2;
    ++i;
  }
}

}  // namespace

void RasterImage::traceRows(int cx, int cy, int n, int* left, int* right) const {
  if (walkable(cx, cy, n)) {
    walkRows(cx, cy, n, height_, left, right);
    return;
  }
  int top, bottom;
  if (!discRows(cy, n, height_, top, bottom)) return;
  for (int row = top; row <= bottom; ++row) {
    const int64_t dy = static_cast<int64_t>(row) - cy;
    const int64_t w = raster::discHalfWidth(n, dy < 0 ? -dy : dy);
    left[row] = saturate(cx - w);
    right[row] = saturate(cx + w);
  }
}

void RasterImage::fillDisc(int cx, int cy, int n, int r, int g, int b) {
  if (n <= 0) {
    setPixel(cx, cy, r, g, b);
    return;
  }
  int top, bottom;
  if (!drawable() || !discRows(cy, n, height_, top, bottom)) return;
  // Each row once, with its whole extent: what the walk's overlapping
  // visits leave.
  traceRows(cx, cy, n, outerLeft_, outerRight_);
  for (int row = top; row <= bottom; ++row)
    fillSpan(outerLeft_[row], outerRight_[row], row, r, g, b);
}

int RasterImage::traceDiscExtents(int cx, int cy, int n, int* left, int* right) const {
  if (!left || !right) return 0;
  if (n <= 0) {
    if (cy >= 0 && cy <= height_ - 1) left[cy] = right[cy] = cx;
    return 1;
  }
  traceRows(cx, cy, n, left, right);
  return 1;
}

void RasterImage::addRing(int cx, int cy, int r1, int r2, int r, int g, int b) {
  if (r1 == r2) {
    fillDisc(cx, cy, r1, r, g, b);
    return;
  }
  const int inner = r1 < r2 ? r1 : r2;
  const int outer = r1 < r2 ? r2 : r1;
  // Rows top..bottom of the outer disc lie in the image; a negative outer
  // radius leaves none.
  int top, bottom;
  if (!discRows(cy, outer, height_, top, bottom)) return;
  if (!drawable() || (r <= 0 && g <= 0 && b <= 0)) return;
  // A radius of 0 or less traces the centre alone.
  if (inner <= 0) {
    if (cy >= 0 && cy <= height_ - 1) innerLeft_[cy] = innerRight_[cy] = cx;
  } else {
    traceRows(cx, cy, inner, innerLeft_, innerRight_);
  }
  if (outer <= 0) {
    outerLeft_[cy] = outerRight_[cy] = cx;
  } else {
    traceRows(cx, cy, outer, outerLeft_, outerRight_);
  }
  // The rows cy - inner..cy + inner take two runs, clamped to top - 1..bottom
  // + 1 so that they stay ints; a negative inner radius gives no such row.
  auto clampRow = [&](int64_t row) {
    return static_cast<int>(row < top - 1 ? top - 1 : row > bottom + 1 ? bottom + 1 : row);
  };
  const raster::RowsView view{row(0), stride_, extents_, grainShift_, width_};
  const raster::RingRows ring{outerLeft_,
                              outerRight_,
                              innerLeft_,
                              innerRight_,
                              top,
                              bottom,
                              clampRow(static_cast<int64_t>(cy) - inner),
                              clampRow(static_cast<int64_t>(cy) + inner)};
  // Unclipped, every run lies inside the image's columns (the ring does).
  const bool clipped =
      static_cast<int64_t>(cx) - outer < 0 || static_cast<int64_t>(cx) + outer >= width_;
  raster::addRingRows(view, ring, raster::AddPattern(r, g, b), clipped);
}
