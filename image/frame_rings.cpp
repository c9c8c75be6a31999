// SPDX-License-Identifier: MIT
// A frame of rings in one pass over the rows: the half-widths of every disc
// up to kTableRadius, tabled once, stand in for the rings' traces, and the
// rings are made ready for the pass (raster::addFrameRows).
#include <cstdint>

#include "pixel_runs.h"
#include "raster_image.h"

namespace {

using raster::kPassRings;
using raster::kTableRadius;

// Radius n's half-widths by row offset 0..n, from entry n(n + 1) / 2 on.
struct HalfWidthTables {
  uint8_t widths[(kTableRadius + 1) * (kTableRadius + 2) / 2];
  HalfWidthTables() {
    widths[0] = 0;  // radius 0: the centre alone
    for (int n = 1; n <= kTableRadius; ++n)
      for (int d = 0; d <= n; ++d)
        widths[n * (n + 1) / 2 + d] = static_cast<uint8_t>(raster::discHalfWidth(n, d));
  }
};

// Whether the ring adds anything to a width x height image: a band (inner
// below outer, outer not negative) of a colour, whose outer disc's rows and
// columns reach the image.
bool reaches(const RasterImage::Ring& ring, int width, int height) {
  if (ring.inner >= ring.outer || ring.outer < 0 ||
      (ring.red <= 0 && ring.green <= 0 && ring.blue <= 0))
    return false;
  const int64_t cx = ring.cx, cy = ring.cy, outer = ring.outer;
  return cy + outer >= 0 && cy - outer < height && cx + outer >= 0 && cx - outer < width;
}

}  // namespace

namespace raster {

const uint8_t* discHalfWidths(int n) {
  static const HalfWidthTables tables;  // static storage, built on the first frame
  return tables.widths + n * (n + 1) / 2;
}

}  // namespace raster

void RasterImage::clearAndAddRings(const Ring* rings, int count) {
  if (!drawable()) return;
  raster::PassRing pass[kPassRings];
  int passed = 0;
  for (int k = 0; k < count && passed < kPassRings; ++k) {
    const Ring& ring = rings[k];
    if (!reaches(ring, width_, height_) || ring.outer > kTableRadius) continue;
    raster::PassRing& p = pass[passed++];
    p.pattern = raster::AddPattern(ring.red, ring.green, ring.blue);
    p.outerWidths = raster::discHalfWidths(ring.outer);
    p.innerWidths = ring.inner >= 0 ? raster::discHalfWidths(ring.inner) : nullptr;
    // The ring reaches the image: its centre's coordinates, plus or minus
    // its outer radius, are ints.
    p.cx = ring.cx;
    p.cy = ring.cy;
    p.inner = ring.inner;
    p.top = ring.cy - ring.outer < 0 ? 0 : ring.cy - ring.outer;
    p.bottom = ring.cy + ring.outer >= height_ ? height_ - 1 : ring.cy + ring.outer;
    p.clipped = ring.cx - ring.outer < 0 || ring.cx + ring.outer >= width_;
  }
  raster::addFrameRows({row(0), stride_, extents_, grainShift_, width_}, height_, pass, passed);
  // The rest, too wide for the tables or beyond the pass's number, ring by
  // ring: the saturating adds give the same pixels in any order.
  int tabled = 0;
  for (int k = 0; k < count; ++k) {
    const Ring& ring = rings[k];
    if (!reaches(ring, width_, height_)) continue;
    if (ring.outer <= kTableRadius && tabled++ < kPassRings) continue;
    addRing(ring.cx, ring.cy, ring.inner, ring.outer, ring.red, ring.green, ring.blue);
  }
}
