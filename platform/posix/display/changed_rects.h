// The rectangles a pixel display sends (x11) or damages (Wayland) for one
// frame: every chunk that is coloured now, or may still be coloured on the
// screen from an earlier frame, covered by a few rectangles rather than one
// per row. The chunks are those of the row scan (row_convert.h).
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_CHANGED_RECTS_H
#define HAMON_PLATFORM_POSIX_DISPLAY_CHANGED_RECTS_H

#include <cstdint>
#include <vector>

namespace posix_layer {

struct ChangedRect {
  int x, y, width, height;
};

// Rows are taken in bands of kBandRows. In a band, the changed chunks of all
// its rows are joined into runs, and runs whose gap is at most kBridgeChunks
// become one rectangle, as tall as the rows of the band that hold changed
// chunks of it; a rectangle directly below one of the same columns extends
// it. Each put or damage costs a request as well as its pixels, so a few
// larger rectangles are cheaper than many that fit the rings exactly.
constexpr int kBandRows = 16;
constexpr int kBridgeChunks = 2;

// `now` and `shown` hold, per row of a frame of width x height, the
// chunkWords(width) words of a chunk mask: a chunk has changed where either
// has its bit (bits past the row's last chunk are ignored). Replaces `rects`
// with rectangles inside the frame that together cover every changed chunk
// and do not overlap. `rects` keeps its storage from frame to frame.
void changedRects(const uint64_t* now, const uint64_t* shown, int width, int height,
                  std::vector<ChangedRect>* rects);

}  // namespace posix_layer

#endif
