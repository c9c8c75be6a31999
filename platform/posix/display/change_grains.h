// SPDX-License-Identifier: MIT
// How finely each pixel display cuts a frame's changed chunks into
// rectangles (forEachChangedRun): bands of rows, and the gap in pixels below
// which two runs of a band go as one. Kept here, apart from the displays,
// so that the tests of the rectangles check the grains in use.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_CHANGE_GRAINS_H
#define HAMON_PLATFORM_POSIX_DISPLAY_CHANGE_GRAINS_H

namespace posix_layer {

struct ChangeGrain {
  int bandRows;
  long gapPixels;
};

// x11's puts; the gap also bounds what joinDown may add to join a band's
// rectangle to one in the band above.
constexpr ChangeGrain kX11PutGrain = {16, 1024};

// Wayland's damage. Every rectangle costs a compositor a pass of its own
// over what lies beneath it, so runs closer than about a 256 x 256 square go
// as one, in bands of 64 rows: of the grains tried, what cost sway 1.7's
// pixman renderer least.
constexpr ChangeGrain kWaylandDamageGrain = {64, 65536};

}  // namespace posix_layer

#endif
