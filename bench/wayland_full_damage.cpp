// SPDX-License-Identifier: MIT
// hamon-full-damage: the compositor's yardstick for a client without damage
// tracking. It covers the first output with a layer surface as the saver
// does and, 64 times a second, fills a whole XRGB8888 buffer with a new
// colour and damages all of it, under the saver's own rules (a buffer the
// compositor holds is never written, at most one commit per frame callback).
// What the compositor spends on it is what a saver that redrew the whole
// screen would cost it; scripts/saver-cpu measures both. Ends on SIGTERM or
// SIGINT.
#include <algorithm>
#include <cstdint>

#include "layer_client.h"

namespace {

// One frame: the whole buffer in a new colour, all of it damaged.
layerclient::Damage paint(const layerclient::Frame& frame, void* data) {
  uint32_t& colour = *static_cast<uint32_t*>(data);
  colour = (colour + 0x010203) & 0xFFFFFF;
  std::fill(frame.pixels, frame.pixels + (size_t)frame.width * frame.height, colour);
  return {0, 0, frame.width, frame.height};
}

}  // namespace

int main() {
  uint32_t colour = 0;
  return layerclient::run("hamon-full-damage", nullptr, 0, 0, paint, &colour);
}
