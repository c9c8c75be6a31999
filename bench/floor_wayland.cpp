// SPDX-License-Identifier: MIT
// hamon-floor-wayland: the Wayland yardstick for the saver, the least a
// saver that changes a given share of the screen each frame can cost.
//
//   hamon-floor-wayland [--size WxH] --share PERCENT [--output NAME]
//
// It covers the output (the first one unless NAME is given; or WxH of it,
// from the top left) with an overlay layer surface as the saver does, and
// at each 64 Hz tick writes a band of whole rows holding PERCENT of the
// surface's pixels, in a new byte value each frame, into a 24-bit block,
// converts just the band into a free XRGB8888 buffer and commits it with the
// band as its one damage rectangle: one commit per frame callback, and a
// buffer the compositor holds is never written. No rings are drawn and no
// record is kept. scripts/saver-cpu measures it beside the saver. Ends on
// SIGTERM or SIGINT.
#include <memory>

#include "floor_band.h"
#include "layer_client.h"

namespace {

struct Floor {
  double percent;
  std::unique_ptr<floorband::Band> band;
  unsigned char value = 0;
};

layerclient::Damage paint(const layerclient::Frame& frame, void* data) {
  Floor& floor = *static_cast<Floor*>(data);
  if (!floor.band)
    floor.band.reset(
        new floorband::Band(frame.width, floorband::bandRows(floor.percent, frame.height)));
  floor.band->write(++floor.value);
  floor.band->convert(frame.pixels, 4 * static_cast<std::ptrdiff_t>(frame.width));
  return {0, 0, frame.width, floor.band->rows()};
}

}  // namespace

int main(int argc, char** argv) {
  floorband::Options options;
  if (!floorband::parseOptions(argc, argv, "hamon-floor-wayland", true, options)) return 2;
  Floor floor{options.percent, nullptr};
  return layerclient::run("hamon-floor-wayland", options.output, options.width, options.height,
                          paint, &floor);
}
