// SPDX-License-Identifier: MIT
// What the Wayland yardsticks share (hamon-full-damage, hamon-floor-wayland):
// an overlay layer surface on one output, as the saver makes it, XRGB8888
// wl_shm buffers, and a 64 Hz tick that draws a frame under the saver's own
// rules: a buffer the compositor holds is never written, and there is at
// most one commit per frame callback. Ends on SIGTERM or SIGINT.
#ifndef HAMON_BENCH_LAYER_CLIENT_H
#define HAMON_BENCH_LAYER_CLIENT_H

#include <cstdint>

namespace layerclient {

struct Frame {
  uint32_t* pixels;  // the buffer to draw into, `width` pixels a row
  int width, height;
};
struct Damage {
  int x, y, width, height;
};

// Draws a frame into a free buffer (black when new, else holding what it
// was last given) and says which part of the surface changed since the last
// frame; the first frame is damaged whole, whatever it says.
using Paint = Damage (*)(const Frame& frame, void* data);

// Runs the client on the output called `output` (the first output when
// null), its surface WxH from the output's top left (the whole output when
// 0x0), until a signal ends it. Returns the exit status, having said why
// when it is not 0.
int run(const char* program, const char* output, int width, int height, Paint paint, void* data);

}  // namespace layerclient

#endif
