// SPDX-License-Identifier: MIT
#include "ripple_field.h"

#include <cmath>

#include "raster_image.h"

int16_t screenWidth;
int16_t screenHeight;

uint32_t rippleRandomState = 1;

// The unsigned state wraps modulo 2^32. From state 1 the first call makes it 2745024, whose bits
// 16..30 are 41.
int RippleRandom() {
  rippleRandomState = rippleRandomState * 214013u + 2531011u;
  return static_cast<int>((rippleRandomState >> 16) & 0x7FFF);
}

namespace RippleField {

int32_t radius[RING_POOL_SIZE];
int32_t centreX[RING_POOL_SIZE];
int32_t centreY[RING_POOL_SIZE];
PackedColor colour[RING_POOL_SIZE];

int32_t countdown;
double emitterX;
double emitterY;
double angle;

namespace {

constexpr int kGrowth = 4;
constexpr int kBandWidth = 5;
constexpr int kFade = 2;
constexpr double kHopLength = 12.0;
constexpr double kPi = 3.141592653589793;
// 1/180: with kPi it turns degrees into radians.
constexpr double kOneOver180 = 0.005555555555555556;

double uniform() {
  return RippleRandom() / 32768.0;
}
// The cast truncates toward zero, so a uniform() of 0.99 gives 1 - (-7) = 8 and the range is 1..8.
int32_t newCountdown() {
  return 1 - static_cast<int32_t>(uniform() * -8.0);
}
int newComponent() {
  return 20 - static_cast<int>(uniform() * -90.0);
}

void jump() {
  emitterX = uniform() * screenWidth;
  emitterY = uniform() * screenHeight;
  angle = uniform() * 360.0;
}

// Stops at 0, since a negative component would set the bits of its neighbours in packColor.
int fade(int component) {
  return component > kFade ? component - kFade : 0;
}

// The rings of the frame being drawn, in slot order.
RasterImage::Ring frameRings[RING_POOL_SIZE];

}  // namespace

void reset() {
  countdown = newCountdown();
  for (int32_t& r : radius) r = INACTIVE_RADIUS;
  jump();
}

void advanceFrame() {
  for (int32_t& r : radius)
    if (r < INACTIVE_RADIUS) r += kGrowth;

  for (int slot = 0; slot < RING_POOL_SIZE; ++slot) {
    if (radius[slot] >= INACTIVE_RADIUS) {
      radius[slot] = 1;
      centreX[slot] = static_cast<int32_t>(emitterX);
      centreY[slot] = static_cast<int32_t>(emitterY);
      int red = newComponent();
      int green = newComponent();
      int blue = newComponent();
      colour[slot] = packColor(red, green, blue);
      break;
    }
  }

  // Each living ring in its colour before this frame's fade; the image, which
  // has the screen's size, is cleared and the rings added in one pass.
  int rings = 0;
  for (int slot = 0; slot < RING_POOL_SIZE; ++slot) {
    if (radius[slot] >= INACTIVE_RADIUS) continue;
    PackedColor c = colour[slot];
    int red = colorRed(c), green = colorGreen(c), blue = colorBlue(c);
    frameRings[rings++] = {centreX[slot], centreY[slot], radius[slot], radius[slot] + kBandWidth,
                           red,           green,         blue};
    red = fade(red);
    green = fade(green);
    blue = fade(blue);
    colour[slot] = packColor(red, green, blue);
    // Freed once its last drawing is queued. The brightest start, 109, takes 55 frames to reach
    // black while the radius grows from 1 to 217, so at one new ring per frame the pool never
    // fills.
    if (red == 0 && green == 0 && blue == 0) radius[slot] = INACTIVE_RADIUS;
  }
  frameImage.clearAndAddRings(frameRings, rings);

  --countdown;
  emitterX += kHopLength * std::cos(angle * kPi * kOneOver180);
  emitterY += kHopLength * std::sin(angle * kPi * kOneOver180);
  if (countdown < 1) {
    countdown = newCountdown();
    jump();
  }
}

}  // namespace RippleField
