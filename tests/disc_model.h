// SPDX-License-Identifier: MIT
// The disc as the tests model it, apart from the image's own code: its shape
// by formula, a row's half-width by bisection, and the walk the disc was
// first traced with, which the image must still agree with wherever that
// walk's int arithmetic is defined.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace disc_model {

// Offset (dx, dy) belongs to the disc of radius n >= 1 when
// (M - 1)^2 + m^2 < n^2, M and m the larger and smaller of |dx|, |dy|. The
// centre always belongs, also to a radius of 0 or less, which holds nothing
// else. For offsets and radii of int size the sums stay below 2^63.
inline bool inDisc(int64_t dx, int64_t dy, int64_t n) {
  if (dx == 0 && dy == 0) return true;
  if (n <= 0) return false;
  const uint64_t a = static_cast<uint64_t>(dx < 0 ? -dx : dx);
  const uint64_t b = static_cast<uint64_t>(dy < 0 ? -dy : dy);
  const uint64_t big = std::max(a, b), small = std::min(a, b);
  return (big - 1) * (big - 1) + small * small < static_cast<uint64_t>(n) * n;
}

// The half-width of the circle of radius n on the row d >= 0 from its
// centre: the widest k with (k, d) in the disc (which, once false, stays
// false as k grows, so found by bisection), or -1 when the row misses it.
// Radius 0 is the centre alone and a negative radius holds nothing: the
// circles of a ring's band, whose inner circle below 0 leaves no hole.
inline int64_t halfWidth(int64_t n, int64_t d) {
  if (d > n) return -1;
  if (d == 0) return n;
  int64_t lo = 0, hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo + 1) / 2;
    if (inDisc(mid, d, n))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// The same for a disc as traceDiscExtents and fillDisc draw it, where any
// radius of 0 or less is the centre alone.
inline int64_t discHalfWidth(int64_t n, int64_t d) {
  return halfWidth(std::max<int64_t>(n, 0), d);
}

// A column beyond the int range, stored as the nearest int.
inline int saturate(int64_t v) {
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX));
}

// Whether every int the first walk computes for this disc is defined: n >= 1,
// and 2n - 1 and the rows and columns cy +- n, cx +- n.
inline bool walkDefined(int64_t cx, int64_t cy, int64_t n) {
  return n >= 1 && n < (int64_t{1} << 30) && cx - n >= INT_MIN && cx + n <= INT_MAX &&
         cy - n >= INT_MIN && cy + n <= INT_MAX;
}

// What the walk may leave out. With a height of 0 or more it stops once no
// row 0..height-1 can be visited again (its later rounds visit only row
// offsets between i and ry); with rounds of 0 or more it gives up after that
// many rounds. By default it walks to its end.
struct WalkBounds {
  int height = -1;
  long rounds = -1;
};

// The walk as first written, in int arithmetic (so only for walkDefined
// discs): visit(row, left, right) at each of its stores, in its order, rows
// outside any image included. False when it gave up.
template <class Visit>
bool walkDisc(int cx, int cy, int n, Visit&& visit, WalkBounds bounds = {}) {
  int64_t dMin = 0, dMax = INT64_MAX;
  if (bounds.height >= 0) {
    const int64_t top = int64_t{bounds.height} - 1;
    dMin = cy < 0 ? -int64_t{cy} : cy > top ? cy - top : 0;
    dMax = std::max<int64_t>(cy < 0 ? -int64_t{cy} : cy, cy > top ? cy - top : top - cy);
  }
  int i = 0, ry = n, p = 2 * n - 1, q = 1, s = 2 * n - 3;
  for (long round = 0; bounds.rounds < 0 || round < bounds.rounds; ++round) {
    if (i > dMax || ry < dMin) return true;
    visit(cy + ry, cx - i, cx + i);
    visit(cy - ry, cx - i, cx + i);
    visit(cy + i, cx - ry, cx + ry);
    visit(cy - i, cx - ry, cx + ry);
    p -= q;
    if (p <= 0) {
      p += s;
      s -= 2;
      --ry;
      if (i >= ry) return true;
    }
    q += 2;
    ++i;
  }
  return false;
}

}  // namespace disc_model
