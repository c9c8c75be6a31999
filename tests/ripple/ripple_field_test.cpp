// SPDX-License-Identifier: MIT
#include "ripple_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raster_image.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HAMON_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HAMON_ASAN 1
#endif
#ifdef HAMON_ASAN
// From the sanitizer runtime: hooks called on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {

using namespace RippleField;

std::atomic<long> allocations{0};

#ifdef HAMON_ASAN
void countMalloc(const volatile void*, size_t) {
  ++allocations;
}
void ignoreFree(const volatile void*) {}
#endif

// A fresh process's state for a screen of the given size; 1 when the image has storage.
int startField(int width, int height) {
  rippleRandomState = 1;
  screenWidth = static_cast<int16_t>(width);
  screenHeight = static_cast<int16_t>(height);
  reset();
  return frameImage.create(screenWidth, screenHeight, 24);
}

class FieldTest : public ::testing::Test {
 protected:
  void start(int width, int height) { ASSERT_EQ(startField(width, height), 1); }
  void TearDown() override { frameImage.destroy(); }

  static int red(int slot) { return colorRed(colour[slot]); }
  static int green(int slot) { return colorGreen(colour[slot]); }
  static int blue(int slot) { return colorBlue(colour[slot]); }
  static std::array<int, 3> pixel(int x, int y) {
    const unsigned char* p = frameImage.rowPointer(y) + 3 * x;
    return {p[2], p[1], p[0]};
  }
  static int liveRings() {
    int live = 0;
    for (int r : radius) live += r < INACTIVE_RADIUS;
    return live;
  }
};

TEST(RippleRandomTest, FirstOutputsFromSeedOne) {
  rippleRandomState = 1;
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705};
  for (int value : expected) EXPECT_EQ(RippleRandom(), value);
}

TEST(PackedColorTest, ComponentsInTheirBytes) {
  PackedColor c = packColor(0x12, 0xAB, 0xFF);
  EXPECT_EQ(c, 0x00FFAB12);
  EXPECT_EQ(colorRed(c), 0x12);
  EXPECT_EQ(colorGreen(c), 0xAB);
  EXPECT_EQ(colorBlue(c), 0xFF);
}

TEST_F(FieldTest, ResetAt640x480) {
  for (int& r : radius) r = 3;
  start(640, 480);
  EXPECT_EQ(countdown, 1);
  EXPECT_NEAR(emitterX, 360.68, 0.005);
  EXPECT_NEAR(emitterY, 92.78, 0.005);
  EXPECT_NEAR(angle, 291.14, 0.005);
  for (int r : radius) ASSERT_EQ(r, INACTIVE_RADIUS);
}

TEST_F(FieldTest, FirstThreeFramesAt640x480) {
  start(640, 480);
  advanceFrame();
  EXPECT_EQ(radius[0], 1);
  EXPECT_EQ(centreX[0], 360);
  EXPECT_EQ(centreY[0], 92);
  EXPECT_EQ((std::array<int, 3>{red(0), green(0), blue(0)}), (std::array<int, 3>{70, 61, 49}));
  // Drawn with radii 1 and 6 in the full colour: once beside the centre,
  // twice above and below it, nothing at the centre.
  EXPECT_EQ(pixel(361, 92), (std::array<int, 3>{72, 63, 51}));
  EXPECT_EQ(pixel(360, 91), (std::array<int, 3>{144, 126, 102}));
  EXPECT_EQ(pixel(360, 92), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(366, 92), (std::array<int, 3>{72, 63, 51}));
  EXPECT_EQ(pixel(367, 92), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(countdown, 8);
  EXPECT_NEAR(emitterX, 526.60, 0.005);
  EXPECT_NEAR(emitterY, 358.36, 0.005);
  EXPECT_NEAR(angle, 62.68, 0.005);
  EXPECT_EQ(radius[1], INACTIVE_RADIUS);

  advanceFrame();
  EXPECT_EQ(radius[0], 5);
  EXPECT_EQ(radius[1], 1);
  EXPECT_EQ(centreX[1], 526);
  EXPECT_EQ(centreY[1], 358);
  EXPECT_EQ((std::array<int, 3>{red(1), green(1), blue(1)}), (std::array<int, 3>{95, 81, 64}));
  EXPECT_EQ(pixel(527, 358), (std::array<int, 3>{97, 83, 66}));
  // The first ring, one frame older, was cleared and redrawn wider and darker.
  EXPECT_EQ(pixel(361, 92), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(365, 92), (std::array<int, 3>{70, 61, 49}));

  advanceFrame();
  EXPECT_EQ(radius[2], 1);
  EXPECT_EQ(centreX[2], 532);
  EXPECT_EQ(centreY[2], 369);
  EXPECT_EQ(pixel(533, 369), (std::array<int, 3>{47, 21, 28}));
  EXPECT_EQ(countdown, 6);
}

TEST_F(FieldTest, RingLifetimeFollowsItsBrightestComponent) {
  struct Case {
    int red, green, blue, frames;
  };
  for (const Case& c :
       {Case{20, 20, 20, 10}, Case{10, 0, 30, 15}, Case{109, 3, 1, 55}, Case{1, 1, 1, 1}}) {
    start(64, 48);
    radius[500] = 0;
    centreX[500] = 32;
    centreY[500] = 24;
    colour[500] = packColor(c.red, c.green, c.blue);
    for (int frame = 1; frame <= c.frames; ++frame) {
      advanceFrame();
      if (frame < c.frames) {
        ASSERT_LT(radius[500], INACTIVE_RADIUS) << "freed early at frame " << frame;
        EXPECT_EQ(radius[500], 4 * frame);
        EXPECT_EQ(red(500), std::max(c.red - 2 * frame, 0));
        EXPECT_EQ(green(500), std::max(c.green - 2 * frame, 0));
        EXPECT_EQ(blue(500), std::max(c.blue - 2 * frame, 0));
      }
    }
    EXPECT_EQ(radius[500], INACTIVE_RADIUS) << c.red << "," << c.green << "," << c.blue;
    EXPECT_EQ(colour[500], 0);
  }
}

TEST_F(FieldTest, LastFrameOfARingStillDrawsIt) {
  start(64, 48);
  // Replace everything with one ring in its last frame, far from the emitter's rings.
  for (int& r : radius) r = INACTIVE_RADIUS;
  radius[3] = 0;
  centreX[3] = 10;
  centreY[3] = 10;
  colour[3] = packColor(2, 2, 2);
  emitterX = emitterY = -1000;
  advanceFrame();
  EXPECT_EQ(pixel(15, 10), (std::array<int, 3>{2, 2, 2}));
  EXPECT_EQ(radius[3], INACTIVE_RADIUS);
}

TEST_F(FieldTest, NegativeEmitterPositionTruncatesTowardZero) {
  start(64, 48);
  emitterX = -0.7;
  emitterY = -1.9;
  advanceFrame();
  EXPECT_EQ(centreX[0], 0);
  EXPECT_EQ(centreY[0], -1);
}

TEST_F(FieldTest, SpawnTakesTheLowestFreeSlotAndSkipsWhenFull) {
  start(64, 48);
  for (int& r : radius) r = 500;
  radius[7] = INACTIVE_RADIUS;
  radius[9] = INACTIVE_RADIUS + 5;
  for (int& c : colour) c = packColor(100, 100, 100);
  advanceFrame();
  EXPECT_EQ(radius[7], 1);
  EXPECT_EQ(radius[9], INACTIVE_RADIUS + 5);
  advanceFrame();
  EXPECT_EQ(radius[9], 1);
  // With no free slot nothing is spawned and nothing breaks.
  advanceFrame();
  EXPECT_EQ(liveRings(), RING_POOL_SIZE);
}

TEST_F(FieldTest, OverlappingRingsSaturate) {
  start(64, 48);
  emitterX = emitterY = -1000;
  for (int slot : {0, 1, 2}) {
    radius[slot] = 6;
    centreX[slot] = 32;
    centreY[slot] = 24;
    colour[slot] = packColor(100, 0, 0);
  }
  advanceFrame();
  EXPECT_EQ(pixel(32 + 12, 24), (std::array<int, 3>{255, 0, 0}));
}

TEST_F(FieldTest, SteadyStateKeepsAboutFortyFiveRings) {
  start(640, 480);
  int most = 0;
  for (int frame = 0; frame < 400; ++frame) {
    advanceFrame();
    most = std::max(most, liveRings());
    for (int r : radius) {
      if (r < INACTIVE_RADIUS) {
        ASSERT_LE(r, 1 + 4 * 54);
      }
    }
  }
  EXPECT_LE(most, 55);
  EXPECT_GE(most, 35);
}

// FNV-1a (64-bit) over the pixel blocks of frames 1..`frames`, in order, of
// a field started as a fresh process starts it (RippleRandom from state 1).
uint64_t digestFrames(int width, int height, int frames) {
  if (!startField(width, height)) return 0;
  uint64_t hash = 14695981039346656037ull;
  for (int frame = 0; frame < frames; ++frame) {
    advanceFrame();
    const unsigned char* p = frameImage.pixels();
    for (long i = 0, n = static_cast<long>(frameImage.stride()) * height; i < n; ++i)
      hash = (hash ^ p[i]) * 1099511628211ull;
  }
  frameImage.destroy();
  return hash;
}

struct KnownFrames {
  int width, height, frames;
  uint64_t digest;
};

// The animation is the same on every run and on every machine. The digests
// were taken from the field whose first frames FirstThreeFramesAt640x480
// checks value by value (RippleRandom from 1: 41, 18467, ...;
// the first ring at 640x480 centred at (360, 92)), and cross-checked outside
// the test: `hamon-frames --size 160x120 --frames 200 --bmp DIR` writes the
// same pixel blocks (each file after its 54-byte header), and FNV-1a over
// them gives the first digest. 161 pixels make rows with a padding byte.
TEST_F(FieldTest, SameFramesOnEveryRun) {
  const KnownFrames known[] = {
      {160, 120, 200, 0x8713ccac55818451ull},
      {161, 120, 200, 0x5cfe73ad4ef674d1ull},
      {64, 48, 50, 0x3a1ac341035072a6ull},
  };
  for (const KnownFrames& k : known) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
    EXPECT_EQ(digestFrames(k.width, k.height, k.frames), k.digest);
    EXPECT_EQ(digestFrames(k.width, k.height, k.frames), k.digest) << "a second run";
  }
}

// Each frame starts from black over the whole image, its first and last rows
// and columns included: a frame drawn over stale pixels equals one drawn over
// a fresh image.
TEST_F(FieldTest, EachFrameClearsTheWholeImage) {
  const int width = 64, height = 48;
  start(width, height);
  advanceFrame();
  std::vector<unsigned char> fresh(frameImage.pixels(),
                                   frameImage.pixels() + frameImage.stride() * height);
  start(width, height);
  for (int x = 0; x < width; ++x) {
    frameImage.setPixel(x, 0, 200, 100, 50);
    frameImage.setPixel(x, height - 1, 200, 100, 50);
  }
  for (int y = 0; y < height; ++y) {
    frameImage.setPixel(0, y, 9, 9, 9);
    frameImage.setPixel(width - 1, y, 9, 9, 9);
  }
  frameImage.setPixel(31, 23, 1, 2, 3);
  advanceFrame();
  std::vector<unsigned char> overStale(frameImage.pixels(),
                                       frameImage.pixels() + frameImage.stride() * height);
  for (int y = 0; y < height; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    const long start = static_cast<long>(height - 1 - y) * frameImage.stride();
    ASSERT_TRUE(std::equal(fresh.begin() + start, fresh.begin() + start + frameImage.stride(),
                           overStale.begin() + start));
  }
}

// Digest of every byte of the pixel block (row padding included) of frames
// 1..n, taken in 8-byte words.
uint64_t digestBlock(uint64_t hash, const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
    hash ^= hash >> 29;
  }
  for (; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// Frames recorded from the drawing code when it last changed shape: any
// change to a primitive, the clear or the ring pass that alters a single
// byte of any frame shows here. The sizes cover padded and unpadded rows,
// one-row and one-column images, rings clipped on every side, and the
// full-screen sizes where the clear and the rings take their fast paths.
TEST_F(FieldTest, FramesMatchTheRecordedDigests) {
  struct Case {
    int width, height, frames;
    uint64_t digest;
  };
  const Case cases[] = {
      {640, 480, 300, 0x4e5a5ba21c05d7d6ull},   {160, 120, 200, 0xfd15941db9a5ec32ull},
      {161, 120, 200, 0xc40b3d9c5505dec4ull},   {64, 48, 120, 0xbb3c757f4cee192dull},
      {13, 11, 80, 0x3df706b7c128c5full},       {1, 1, 40, 0x846abb47f9e6c778ull},
      {257, 1, 80, 0x6786d16d63fad53ull},       {1, 300, 80, 0x4cae9da17ed90534ull},
      {1000, 3, 80, 0x6f1d312350870239ull},     {1024, 768, 120, 0x3092bccd7959552dull},
      {1920, 1080, 120, 0xe1899153c5374f0bull}, {3840, 2160, 40, 0xf2a8d6b754cfb710ull},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(startField(c.width, c.height), 1);
    const size_t bytes = static_cast<size_t>(frameImage.stride()) * c.height;
    uint64_t hash = 14695981039346656037ull;
    for (int frame = 0; frame < c.frames; ++frame) {
      advanceFrame();
      hash = digestBlock(hash, frameImage.pixels(), bytes);
    }
    frameImage.destroy();
    EXPECT_EQ(hash, c.digest) << c.width << "x" << c.height << " over " << c.frames << " frames: 0x"
                              << std::hex << hash;
  }
}

// The first pixel holding a colour outside the blocks the image records for
// its row, or "": what a display that reads only the recorded blocks would
// miss. Runs of unrecorded blocks are compared with zeros whole.
std::string colourOutsideTheRecord() {
  static const std::vector<unsigned char> zeros(3 * 32768);
  const RasterImage::ExtentRecord record = RasterImage::extentRecordOf(frameImage.pixels());
  if (!record.words) return "no record";
  const int width = frameImage.width(), blocks = (width + record.grain - 1) / record.grain;
  for (int y = 0; y < frameImage.height(); ++y) {
    const uint64_t* words = record.words + static_cast<size_t>(y) * record.wordsPerRow;
    const unsigned char* row = frameImage.rowPointer(y);
    for (int block = 0; block < blocks;) {
      if (words[block / 64] >> (block % 64) & 1) {
        ++block;
        continue;
      }
      int end = block;
      while (end < blocks && !(words[end / 64] >> (end % 64) & 1)) ++end;
      const int from = block * record.grain, to = std::min(end * record.grain, width);
      if (std::memcmp(row + 3 * from, zeros.data(), 3 * static_cast<size_t>(to - from)) != 0) {
        int x = from;
        while (!(row[3 * x] | row[3 * x + 1] | row[3 * x + 2])) ++x;
        return std::to_string(x) + "," + std::to_string(y);
      }
      block = end;
    }
  }
  return "";
}

// After every frame the image's record of where it drew covers every pixel
// that holds a colour: 500 frames, many rings' lifetimes, at three sizes.
TEST_F(FieldTest, EveryFrameRecordsWhereItDrew) {
  const int sizes[][2] = {{640, 480}, {1920, 1080}, {203, 97}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    start(size[0], size[1]);
    for (int frame = 1; frame <= 500; ++frame) {
      advanceFrame();
      ASSERT_EQ(colourOutsideTheRecord(), "") << "frame " << frame;
    }
  }
}

TEST_F(FieldTest, EmptyImageStillAdvancesTheState) {
  start(64, 48);
  frameImage.destroy();
  for (int frame = 0; frame < 20; ++frame) advanceFrame();
  EXPECT_GT(liveRings(), 0);
  EXPECT_EQ(frameImage.pixels(), nullptr);
}

// The sanitizer's hooks see every allocation, operator new included.
TEST_F(FieldTest, AdvanceFrameAllocatesNothing) {
#ifdef HAMON_ASAN
  ASSERT_EQ(__sanitizer_install_malloc_and_free_hooks(countMalloc, ignoreFree), 1);
#else
  GTEST_SKIP() << "allocations are counted in the sanitizer build";
#endif
  start(640, 480);
  for (int frame = 0; frame < 60; ++frame) advanceFrame();
  allocations = 0;
  for (int frame = 0; frame < 300; ++frame) advanceFrame();
  long counted = allocations;
  // A probe allocation shows that the hook really counts.
  delete new int(1);
  EXPECT_EQ(allocations, counted + 1);
  EXPECT_EQ(counted, 0);
}

}  // namespace
