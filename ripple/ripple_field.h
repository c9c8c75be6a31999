// SPDX-License-Identifier: MIT
// The ripple animation: a pool of rings and a wandering emitter that drops
// one ring per frame. Every frame is drawn into frameImage.
#ifndef HAMON_RIPPLE_RIPPLE_FIELD_H
#define HAMON_RIPPLE_RIPPLE_FIELD_H

#include <cstdint>

// Size of the window and of the image, set by whoever shows the animation
// before reset runs.
extern int16_t screenWidth;
extern int16_t screenHeight;

// A ring colour: red in bits 0-7, green 8-15, blue 16-23.
typedef int32_t PackedColor;

inline PackedColor packColor(int red, int green, int blue) {
  return red | (green << 8) | (blue << 16);
}
inline int colorRed(PackedColor c) {
  return c & 0xFF;
}
inline int colorGreen(PackedColor c) {
  return (c >> 8) & 0xFF;
}
inline int colorBlue(PackedColor c) {
  return (c >> 16) & 0xFF;
}

// The one source of random numbers: state = state * 214013 + 2531011,
// returning bits 16..30 (0..32767). The state is 1 at process start.
extern uint32_t rippleRandomState;
int RippleRandom();

namespace RippleField {

constexpr int RING_POOL_SIZE = 1000;
constexpr int INACTIVE_RADIUS = 10000;

// The ring pool, slot by slot; a radius of INACTIVE_RADIUS or more is free.
extern int32_t radius[RING_POOL_SIZE];
extern int32_t centreX[RING_POOL_SIZE];
extern int32_t centreY[RING_POOL_SIZE];
extern PackedColor colour[RING_POOL_SIZE];

// The emitter: frames left before it jumps, position, heading in degrees.
extern int32_t countdown;
extern double emitterX;
extern double emitterY;
extern double angle;

// Start values for the pool and the emitter.
void reset();
// Draws one complete frame into frameImage and advances the state.
void advanceFrame();

}  // namespace RippleField

#endif
