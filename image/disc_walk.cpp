// The integer disc walk and what is built on it: the solid disc, the disc's
// per-row extents, and the ring added through the two discs' extents.
#include <cstdint>

#include "pixel_runs.h"
#include "raster_image.h"

namespace {

// Extent of a disc row not yet written by the walk.
constexpr int kEmptyLeft = 2147483647;
constexpr int kEmptyRight = -2147483647;

// The integer disc walk: calls visit(row, left, right) four times a round,
// covering every row of the disc; a row's last visit carries its widest extent.
template <class Visit>
inline void walkDisc(int cx, int cy, int n, Visit visit) {
  int i = 0, ry = n, p = 2 * n - 1, q = 1, s = 2 * n - 3;
  for (;;) {
    visit(cy + ry, cx - i, cx + i);
    visit(cy - ry, cx - i, cx + i);
    visit(cy + i, cx - ry, cx + ry);
    visit(cy - i, cx - ry, cx + ry);
    p -= q;
    if (p <= 0) {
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

void RasterImage::fillDisc(int cx, int cy, int n, int r, int g, int b) {
  if (n <= 0) {
    setPixel(cx, cy, r, g, b);
    return;
  }
  walkDisc(cx, cy, n, [&](int row, int left, int right) { fillSpan(left, right, row, r, g, b); });
}

int RasterImage::traceDiscExtents(int cx, int cy, int n, int* left, int* right) const {
  if (!left || !right) return 0;
  if (n <= 0) {
    if (cy >= 0 && cy <= height_ - 1) left[cy] = right[cy] = cx;
    return 1;
  }
  if (static_cast<int64_t>(cy) + n < 0 || static_cast<int64_t>(cy) - n >= height_) return 1;
  int first = cy - n < 0 ? 0 : cy - n;
  int last = cy + n > height_ - 1 ? height_ - 1 : cy + n;
  for (int row = first; row <= last; ++row) {
    left[row] = kEmptyLeft;
    right[row] = kEmptyRight;
  }
  traceRows(cx, cy, n, left, right);
  return 1;
}

// The walk's stores for a disc of radius n > 0 that reaches the image. It
// visits every row from cy - n to cy + n, so every in-image row of the disc
// is written without first being marked empty.
//
// Of the visits of rows cy + ry and cy - ry, only those of the round in which
// ry steps are made: the rounds before it visit the same two rows with
// narrower extents, which the walk's later visits replace anyway.
void RasterImage::traceRows(int cx, int cy, int n, int* left, int* right) const {
  const unsigned rows = static_cast<unsigned>(height_);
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

void RasterImage::addRing(int cx, int cy, int r1, int r2, int r, int g, int b) {
  if (r1 == r2) {
    fillDisc(cx, cy, r1, r, g, b);
    return;
  }
  int inner = r1 < r2 ? r1 : r2;
  int outer = r1 < r2 ? r2 : r1;
  if (static_cast<int64_t>(cy) - outer >= height_) return;
  int top = cy - outer < 0 ? 0 : cy - outer;
  int64_t bottom64 = static_cast<int64_t>(cy) + outer;
  if (bottom64 < 0) return;
  int bottom = bottom64 >= height_ ? height_ - 1 : static_cast<int>(bottom64);
  if (!innerLeft_ || !innerRight_ || !outerLeft_ || !outerRight_) return;
  // The outer disc reaches the image (rows top..bottom), so it is traced
  // whole; the inner disc only when it reaches the image too.
  if (inner <= 0) {
    if (cy >= 0 && cy <= height_ - 1) innerLeft_[cy] = innerRight_[cy] = cx;
  } else if (static_cast<int64_t>(cy) + inner >= 0 && static_cast<int64_t>(cy) - inner < height_) {
    traceRows(cx, cy, inner, innerLeft_, innerRight_);
  }
  if (outer <= 0) {
    if (cy >= 0 && cy <= height_ - 1) outerLeft_[cy] = outerRight_[cy] = cx;
  } else {
    traceRows(cx, cy, outer, outerLeft_, outerRight_);
  }
  if (!drawable() || (r <= 0 && g <= 0 && b <= 0)) return;
  const raster::RowsView view{row(0), stride_, extents_, grainShift_, width_};
  const raster::RingRows ring{outerLeft_, outerRight_, innerLeft_, innerRight_,
                              top,        bottom,      cy,         inner};
  // Unclipped, every run lies inside the image's columns (the ring does).
  const bool clipped =
      static_cast<int64_t>(cx) - outer < 0 || static_cast<int64_t>(cx) + outer >= width_;
  raster::addRingRows(view, ring, raster::AddPattern(r, g, b), clipped);
}
