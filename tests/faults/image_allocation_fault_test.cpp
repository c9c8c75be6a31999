// SPDX-License-Identifier: MIT
// The image's allocations failing one at a time while the saver starts: the
// image is left empty, the saver still runs (black, its timer going), and a
// key still closes it normally. Nothing of what was allocated before the
// failure is left behind (LeakSanitizer checks that at the end of the run).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "headless_fixture.h"
#include "posix_test.h"
#include "raster_image.h"
#include "saver_window.h"

namespace {

struct Injection {
  bool inCreate = false;
  int calls = 0;    // allocations asked for inside create in this run
  int failAt = -1;  // the one that fails, from 0; -1: none
  int creates = 0;
  int lastResult = -1;
} injection;

// Counts an allocation made inside create; true when this one must fail.
bool failThisOne() {
  if (!injection.inCreate) return false;
  return injection.calls++ == injection.failAt;
}

}  // namespace

// The link-time wraps (see CMakeLists.txt): __real_* is the real call.
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** block, size_t alignment, size_t size);
int __real__ZN11RasterImage6createEiii(RasterImage* image, int width, int height, int depth);

void* __wrap_malloc(size_t size) {
  return failThisOne() ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  return failThisOne() ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
  return failThisOne() ? nullptr : __real_realloc(block, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return failThisOne() ? nullptr : __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** block, size_t alignment, size_t size) {
  return failThisOne() ? ENOMEM : __real_posix_memalign(block, alignment, size);
}
int __wrap__ZN11RasterImage6createEiii(RasterImage* image, int width, int height, int depth) {
  injection.inCreate = true;
  int result = __real__ZN11RasterImage6createEiii(image, width, height, depth);
  injection.inCreate = false;
  ++injection.creates;
  injection.lastResult = result;
  return result;
}
}

namespace {

struct Seen {
  bool running = false;
  bool empty = false;
  long nonBlack = -1;
  int timers = -1;
};

class ImageAllocationFaultTest : public HeadlessShellTest {
 protected:
  // "/s" with a key at 300 ms; what the saver looked like just before it.
  Seen runSaver(int failAt) {
    injection = Injection();
    injection.failAt = failAt;
    Seen seen;
    posix_test::at(290, [&seen] {
      seen.running = IsWindow(saverWindow) != 0;
      seen.empty = frameImage.pixels() == nullptr && frameImage.height() == 0 &&
                   frameImage.width() == 0 && frameImage.stride() == 0 &&
                   frameImage.outerLeft() == nullptr && frameImage.outerRight() == nullptr &&
                   frameImage.innerLeft() == nullptr && frameImage.innerRight() == nullptr &&
                   frameImage.rowPointer(0) == nullptr;
      seen.nonBlack = posix_test::nonBlackPixels(saverWindow);
      seen.timers = posix_test::activeTimers();
    });
    posix_test::keyDown(300, 'A');
    int status = run("/s");
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(posix_test::timedOut()) << "the key closed it";
    EXPECT_FALSE(IsWindow(saverWindow));
    EXPECT_TRUE(posix_test::messageBoxes().empty());
    EXPECT_TRUE(posix_test::cursorVisible());
    EXPECT_EQ(frameImage.height(), 0);
    EXPECT_EQ(injection.creates, 1);
    return seen;
  }
};

TEST_F(ImageAllocationFaultTest, EachAllocationFailingInTurnLeavesTheImageEmptyAndTheSaverRuns) {
  // Unharmed, the saver shows rings: the checks below can see them.
  Seen whole = runSaver(-1);
  ASSERT_EQ(injection.lastResult, 1);
  EXPECT_FALSE(whole.empty);
  EXPECT_GT(whole.nonBlack, 0);
  // The pixel block and the four extent arrays at least.
  const int allocations = injection.calls;
  ASSERT_GE(allocations, 5) << "create takes its memory from the C heap";

  for (int failAt = 0; failAt < allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt + 1) + " of " + std::to_string(allocations) +
                 " fails");
    TearDown();
    SetUp();
    Seen seen = runSaver(failAt);
    EXPECT_EQ(injection.lastResult, 0);
    EXPECT_TRUE(seen.running);
    EXPECT_TRUE(seen.empty);
    EXPECT_EQ(seen.nonBlack, 0);
    EXPECT_EQ(seen.timers, 1) << "the frame timer still runs";
  }
}

}  // namespace
