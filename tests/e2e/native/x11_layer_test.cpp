// SPDX-License-Identifier: MIT
// The layer on a real X server (the display of scripts/with-xvfb): what it
// answers about other programs' windows, how its windows inside them are
// made, and the frames it puts into its windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "e2e_support.h"
#include "posix_test.h"
#include "raster_image.h"
#include "windows_api.h"

// Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "display/x11/x11_display.h"

namespace {

class X11LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dpy = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    if (!dpy) GTEST_SKIP() << "no X display";
    root = DefaultRootWindow(dpy);
    posix_layer::setDisplay(posix_layer::newX11Display());
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = className;
    RegisterClassA(&c);  // once per process; later tests find it registered
  }
  void TearDown() override {
    if (!dpy) return;
    posix_layer::setDisplay(nullptr);
    XDeleteProperty(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False));
    XCloseDisplay(dpy);
  }

  // A mapped top-level window of the test's own connection, another program's.
  Window otherProgramsWindow(int width, int height) {
    Window w = XCreateSimpleWindow(dpy, root, 10, 10, (unsigned)width, (unsigned)height, 0, 0, 0);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    return w;
  }

  void announceActive(Window w) {
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    unsigned long value = w;
    XChangeProperty(dpy, root, active, XA_WINDOW, 32, PropModeReplace, (const unsigned char*)&value,
                    1);
    XSync(dpy, False);
  }

  static constexpr const char* className = "X11LayerTest";
  ::Display* dpy = nullptr;
  Window root = 0;
};

TEST_F(X11LayerTest, NoWindowIsEverTheForegroundWindow) {
  Window focused = otherProgramsWindow(200, 100);
  announceActive(focused);
  XSetInputFocus(dpy, focused, RevertToParent, CurrentTime);
  XSync(dpy, False);
  EXPECT_EQ(GetForegroundWindow(), (HWND)NULL) << "the window manager's active window";

  // An active window that no longer exists changes nothing either.
  Window gone = otherProgramsWindow(50, 50);
  announceActive(gone);
  XDestroyWindow(dpy, gone);
  XSync(dpy, False);
  EXPECT_EQ(GetForegroundWindow(), (HWND)NULL);
  XDestroyWindow(dpy, focused);
}

TEST_F(X11LayerTest, TheRootWindowIsTheDefaultScreens) {
  EXPECT_EQ(posix_layer::display().rootWindow(), (posix_layer::NativeWindow)root);
  EXPECT_TRUE(posix_layer::display().windowExists(root));
}

TEST_F(X11LayerTest, AWindowInsideAnotherProgramsTakesNoInput) {
  Window host = otherProgramsWindow(160, 120);
  struct Case {
    const char* name;
    Window parent;
    bool overrideRedirect;
  } cases[] = {
      {"inside another program's window", host, false},
      // A window manager must not take over a window on the root window.
      {"inside the root window", root, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND w = CreateWindowExA(0, className, "", WS_CHILD | WS_VISIBLE, 0, 0, 160, 120,
                             (HWND)(uintptr_t)c.parent, NULL, NULL, NULL);
    ASSERT_NE(w, (HWND)NULL);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, (Window)(uintptr_t)w, &a));
    long input =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    EXPECT_EQ(a.all_event_masks & input, 0) << "input must reach the program around it";
    EXPECT_TRUE(a.all_event_masks & ExposureMask);
    EXPECT_EQ(a.override_redirect != 0, c.overrideRedirect);
    EXPECT_EQ(a.map_state, IsViewable);
    DestroyWindow(w);
  }
  // Our own top-level windows still take input.
  HWND popup = CreateWindowExA(0, className, "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
  ASSERT_NE(popup, (HWND)NULL);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy, (Window)(uintptr_t)popup, &a));
  EXPECT_TRUE(a.all_event_masks & KeyPressMask);
  EXPECT_FALSE(a.override_redirect);
  DestroyWindow(popup);
  XDestroyWindow(dpy, host);
}

// A 24-bit bitmap the test draws in, bottom-up unless said; what
// SetDIBitsToDevice gets.
struct Bitmap {
  int width, height, stride;
  bool topDown;
  std::vector<BYTE> bits;
  Bitmap(int w, int h, bool topDownRows = false)
      : width(w),
        height(h),
        stride((3 * w + 3) / 4 * 4),
        topDown(topDownRows),
        bits((size_t)stride * h) {}
  void clear() { std::fill(bits.begin(), bits.end(), 0); }
  // Pixel (x, y), y counted from the top.
  BYTE* pixel(int x, int y) {
    return &bits[(size_t)(topDown ? y : height - 1 - y) * stride + 3 * x];
  }
  const BYTE* pixel(int x, int y) const {
    return &bits[(size_t)(topDown ? y : height - 1 - y) * stride + 3 * x];
  }
  void set(int x, int y, uint32_t rgb) {
    BYTE* p = pixel(x, y);
    p[0] = rgb & 0xFF;
    p[1] = rgb >> 8 & 0xFF;
    p[2] = rgb >> 16 & 0xFF;
  }
  uint32_t at(int x, int y) const {
    const BYTE* p = pixel(x, y);
    return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
  }
  // At (x, y) of the window.
  void present(HWND window, int x = 0, int y = 0) const {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = topDown ? -height : height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(window);
    SetDIBitsToDevice(dc, x, y, (DWORD)width, (DWORD)height, 0, 0, 0, (UINT)height, bits.data(),
                      &info, DIB_RGB_COLORS);
    ReleaseDC(window, dc);
    posix_layer::display().flush();
  }
};

// The pixel of a TrueColor visual for 0xRRGGBB: each component of 0..255
// the nearest of the levels its mask holds (0 .. 31 for 0xF800), in the
// mask's place.
unsigned long pixelOfMasks(const Visual* visual, uint32_t rgb) {
  unsigned long pixel = 0;
  const unsigned long masks[] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  for (int k = 0; k < 3; ++k) {
    const unsigned component = rgb >> (16 - 8 * k) & 0xFF;
    int shift = 0;
    while (!(masks[k] >> shift & 1)) ++shift;
    const unsigned long levels = masks[k] >> shift;
    pixel |= (unsigned long)std::lround(component * (double)levels / 255.0) << shift;
  }
  return pixel;
}

// Every component value in each of red, green and blue, over the frame.
void rampOfEveryComponent(Bitmap& frame) {
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const uint32_t v = (uint32_t)(y * frame.width + x) % 256;
      frame.set(x, y, v << 16 | (255 - v) << 8 | (v * 37) % 256);
    }
}

// The first pixel where the window, from (left, top), differs from the
// bitmap, or "" when it shows exactly the bitmap there: each pixel `pixelOf`
// its colour (0xRRGGBB itself on a 24-bit server).
std::string difference(
    ::Display* dpy, Window window, const Bitmap& bitmap,
    const std::function<unsigned long(uint32_t)>& pixelOf =
        [](uint32_t rgb) { return (unsigned long)rgb; },
    int left = 0, int top = 0) {
  XImage* image = XGetImage(dpy, window, left, top, (unsigned)bitmap.width, (unsigned)bitmap.height,
                            AllPlanes, ZPixmap);
  if (!image) return "no image of the window";
  std::string found;
  for (int y = 0; y < bitmap.height && found.empty(); ++y)
    for (int x = 0; x < bitmap.width && found.empty(); ++x) {
      const unsigned long shown = XGetPixel(image, x, y) & 0xFFFFFF,
                          expected = pixelOf(bitmap.at(x, y));
      if (shown != expected)
        found = "at " + std::to_string(x) + "," + std::to_string(y) + " the window shows " +
                std::to_string(shown) + ", the frame " + std::to_string(expected);
    }
  XDestroyImage(image);
  return found;
}
std::string difference(::Display* dpy, HWND window, const Bitmap& bitmap, int left = 0,
                       int top = 0) {
  return difference(
      dpy, (Window)(uintptr_t)window, bitmap, [](uint32_t rgb) { return (unsigned long)rgb; }, left,
      top);
}

// Coloured blocks at random in the whole frame.
void scatterBlocks(Bitmap& frame, std::mt19937& random, int blocks) {
  frame.clear();
  for (int block = 0; block < blocks; ++block) {
    int x0 = (int)(random() % frame.width), y0 = (int)(random() % frame.height);
    int x1 = std::min(frame.width - 1, x0 + (int)(random() % 60)),
        y1 = std::min(frame.height - 1, y0 + (int)(random() % 30));
    uint32_t rgb = (uint32_t)(random() & 0xFFFFFF) | 0x000001;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) frame.set(x, y, rgb);
  }
  frame.set(frame.width - 1, frame.height - 1, 0x010203);  // the last column and row
}

// Frame after frame, only what changed is sent; the window must show each
// frame exactly as a whole copy would: coloured blocks that move, vanish
// and come back, a black frame, a pixel in the last column and row. Rows
// stored bottom-up (as the saver's are) and top-down.
TEST_F(X11LayerTest, EachFrameShowsExactlyAsAWholeCopy) {
  const int width = 203, height = 97;  // rows padded; not a multiple of any vector
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down rows" : "bottom-up rows");
    HWND w = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, NULL,
                             NULL, NULL, NULL);
    ASSERT_NE(w, (HWND)NULL);
    Bitmap frame(width, height, topDown);
    std::mt19937 random(5);
    for (int n = 0; n < 40; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      frame.clear();
      if (n % 13 == 6) {
        // all black
      } else if (n % 13 == 9) {
        frame.set(width - 1, height - 1, 0x010203);
        frame.set(0, 40, 0x800000);
      } else {
        for (int block = 0; block < 1 + n % 5; ++block) {
          int x0 = (int)(random() % width), y0 = (int)(random() % height);
          int x1 = std::min(width - 1, x0 + (int)(random() % 60)),
              y1 = std::min(height - 1, y0 + (int)(random() % 30));
          uint32_t rgb = (uint32_t)(random() & 0xFFFFFF) | 0x000001;
          for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) frame.set(x, y, rgb);
        }
      }
      frame.present(w);
      ASSERT_EQ(difference(dpy, w, frame), "");
    }
    DestroyWindow(w);
  }
}

// Frames of a drawing that notes where it drew (the saver's image): the
// display reads the note instead of the rows, and each frame must still show
// exactly as a whole copy. Rings that grow, move, overlap, cross the edges
// and vanish, a frame cleared to black, at widths whose note has blocks of
// 1, 2 and 8 columns, against a chunk of 16.
TEST_F(X11LayerTest, FramesOfADrawingThatNotesWhereItDrewShowExactly) {
  const std::pair<int, int> sizes[] = {{100, 50}, {203, 97}, {1000, 60}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    RasterImage image;
    ASSERT_EQ(image.create(width, height, 24), 1);
    ASSERT_NE(RasterImage::extentRecordOf(image.pixels()).words, nullptr);
    HWND w = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, NULL,
                             NULL, NULL, NULL);
    ASSERT_NE(w, (HWND)NULL);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    std::mt19937 random(11);
    for (int n = 0; n < 30; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      image.fillRect(0, 0, width - 1, height - 1, 0, 0, 0);
      if (n % 11 != 7) {
        for (int ring = 0; ring < 1 + n % 4; ++ring) {
          const int cx = (int)(random() % (width + 40)) - 20,
                    cy = (int)(random() % (height + 40)) - 20;
          const int inner = (int)(random() % 30), c = 30 + (int)(random() % 200);
          image.addRing(cx, cy, inner, inner + 5, c, 255 - c, (c * 7) % 256);
        }
      }
      HDC dc = GetDC(w);
      SetDIBitsToDevice(dc, 0, 0, (DWORD)width, (DWORD)height, 0, 0, 0, (UINT)height,
                        image.pixels(), &info, DIB_RGB_COLORS);
      ReleaseDC(w, dc);
      posix_layer::display().flush();
      Bitmap frame(width, height);
      for (int y = 0; y < height; ++y) {
        const unsigned char* row = image.rowPointer(y);
        std::copy(row, row + 3 * width, frame.pixel(0, y));
      }
      ASSERT_EQ(difference(dpy, w, frame), "");
    }
    DestroyWindow(w);
  }
}

// The next frame must show whole over anything drawn in the window between
// frames: a colour painted over it (it holds no frame pixel) or the black
// background the server paints where another window was above it.
// Frames of another size in the same window: a new height alone (taller,
// then shorter), a new width alone, both. Each size needs images and
// records of its own; each frame shows exactly, the first of a size and
// those after it.
TEST_F(X11LayerTest, FramesShowExactlyWhenTheirSizeChanges) {
  const int windowWidth = 203, windowHeight = 240;
  HWND w = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, 0, 0, windowWidth, windowHeight,
                           NULL, NULL, NULL, NULL);
  ASSERT_NE(w, (HWND)NULL);
  struct Size {
    const char* name;
    int width, height;
  } sizes[] = {
      {"first", 203, 40},         {"taller", 203, 240},        {"shorter", 203, 97},
      {"narrower", 120, 97},      {"wider", 203, 97},          {"both", 150, 200},
      {"a row taller", 150, 201}, {"a row shorter", 150, 200},
  };
  std::mt19937 random(11);
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.name);
    Bitmap frame(s.width, s.height);
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n) + " of this size");
      scatterBlocks(frame, random, 2 + n);
      frame.present(w);
      ASSERT_EQ(difference(dpy, w, frame), "");
    }
  }
  DestroyWindow(w);
}

// Two windows of the same size, side by side, take turns with frames at the
// same place in each: what one showed says nothing of the other, so a frame
// in the second puts itself whole over what that window showed before, not
// over the first's.
TEST_F(X11LayerTest, FramesInOneWindowNeverTrustAnotherWindowsRecord) {
  const int width = 120, height = 80;
  HWND first = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, NULL,
                               NULL, NULL, NULL);
  HWND second = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, width + 10, 0, width,
                                height, NULL, NULL, NULL, NULL);
  ASSERT_NE(first, (HWND)NULL);
  ASSERT_NE(second, (HWND)NULL);
  Bitmap left(width, height), right(width, height), black(width, height);
  for (int y = 10; y < 70; ++y) {
    for (int x = 5; x < 40; ++x) left.set(x, y, 0x30C050);
    for (int x = 80; x < 115; ++x) right.set(x, y, 0xC05030);
  }
  left.present(second);
  ASSERT_EQ(difference(dpy, second, left), "");
  right.present(first);
  ASSERT_EQ(difference(dpy, first, right), "");
  black.present(second);
  EXPECT_EQ(difference(dpy, second, black), "") << "the second window's own blocks stayed";
  right.present(first);
  EXPECT_EQ(difference(dpy, first, right), "");
  DestroyWindow(second);
  DestroyWindow(first);
}

// A frame put at another place of the same window shows whole there: what
// the frame before left in the window under the new place (the same block,
// off by the move) is no part of it.
TEST_F(X11LayerTest, AFrameAtAnotherPlaceInTheSameWindowShowsWhole) {
  const int width = 120, height = 80;
  struct Move {
    const char* name;
    int fromX, fromY, toX, toY;
  } moves[] = {
      {"to the right", 0, 0, 48, 0},
      {"down", 0, 0, 0, 24},
      {"up and to the left", 64, 40, 16, 8},
  };
  Bitmap before(width, height), after(width, height);
  for (int y = 16; y < 64; ++y)
    for (int x = 48; x < 112; ++x) before.set(x, y, 0xE0A040);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) after.set(x, y, 0x2060C0);
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    HWND w = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, 0, 0, 240, 160, NULL, NULL,
                             NULL, NULL);
    ASSERT_NE(w, (HWND)NULL);
    before.present(w, m.fromX, m.fromY);
    ASSERT_EQ(difference(dpy, w, before, m.fromX, m.fromY), "");
    after.present(w, m.toX, m.toY);
    EXPECT_EQ(difference(dpy, w, after, m.toX, m.toY), "");
    DestroyWindow(w);
  }
}

TEST_F(X11LayerTest, AFramePutsItselfWholeOverWhatWasPaintedBetween) {
  const int width = 120, height = 80;
  HWND w = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, NULL, NULL,
                           NULL, NULL);
  ASSERT_NE(w, (HWND)NULL);
  Bitmap frame(width, height);
  for (int y = 20; y < 50; ++y)
    for (int x = 30; x < 90; ++x) frame.set(x, y, (uint32_t)(x * 2 << 16 | y * 3 << 8 | 0x40));
  frame.present(w);
  ASSERT_EQ(difference(dpy, w, frame), "");

  HDC dc = GetDC(w);
  RECT all = {0, 0, width, height};
  FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  ReleaseDC(w, dc);
  frame.present(w);
  EXPECT_EQ(difference(dpy, w, frame), "") << "over a white fill";

  Window cover = otherProgramsWindow(60, 40);
  XSetWindowBackground(dpy, cover, 0xFFFFFF);
  XClearWindow(dpy, cover);
  XRaiseWindow(dpy, cover);
  XSync(dpy, False);
  XUnmapWindow(dpy, cover);
  XSync(dpy, False);
  frame.present(w);
  EXPECT_EQ(difference(dpy, w, frame), "") << "where another window was";
  XDestroyWindow(dpy, cover);
  DestroyWindow(w);
}

// The state letter of a process ('T' once it is stopped), or 0.
char processState(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

// Opens the layer's connection `x` to the private server at `display`,
// leaving DISPLAY as it was: "" when it worked, else what failed.
std::string connectTo(const std::string& display, posix_layer::X11Connection& x) {
  if (display.empty()) return "the server did not start";
  const std::string shared = std::getenv("DISPLAY");
  setenv("DISPLAY", display.c_str(), 1);
  const bool opened = x.open();
  setenv("DISPLAY", shared.c_str(), 1);
  return opened ? "" : "no connection to " + display;
}

// Starts a private Xvfb of `screen` into `server` and opens the layer's
// connection `x` to it: "" when both worked, else what failed.
std::string connectToPrivateServer(Child& server, const std::string& screen,
                                   posix_layer::X11Connection& x) {
  return connectTo(startXServer(server, screen), x);
}

// A window of `width` x `height` at the corner of the root, mapped.
Window mappedWindow(posix_layer::X11Connection& x, int width, int height) {
  Window w = XCreateSimpleWindow(x.dpy, x.root, 0, 0, width, height, 0, 0, 0);
  XMapWindow(x.dpy, w);
  XSync(x.dpy, False);
  return w;
}

// Frames through shared memory to a server that does not answer (stopped):
// the two images in turn may both be waiting to be read, so a third frame
// must wait for the first image to be read before it writes into it again.
TEST(X11FramesTest, AnImageIsNotWrittenAgainBeforeTheServerHasReadIt) {
  using namespace std::chrono_literals;
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  Child server;
  posix_layer::X11Connection x;
  ASSERT_EQ(connectToPrivateServer(server, "320x240x24", x), "");
  int major = 0, minor = 0;
  Bool pixmaps = False;
  ASSERT_TRUE(XShmQueryVersion(x.dpy, &major, &minor, &pixmaps)) << "Xvfb without MIT-SHM";
  const int width = 64, height = 48;
  Window w = mappedWindow(x, width, height);
  posix_layer::X11Frames frames;
  frames.open(&x);
  std::vector<Bitmap> shown;
  for (uint32_t rgb : {0x102030u, 0x405060u, 0x708090u, 0xA0B0C0u, 0xD0E0F0u}) {
    Bitmap frame(width, height, true);
    for (int y = 0; y < height; ++y)
      for (int x0 = 0; x0 < width; ++x0) frame.set(x0, y, rgb);
    shown.push_back(frame);
  }
  auto put = [&](const Bitmap& frame) {
    frames.put(w, 0, 0, frame.bits.data(), frame.stride, width, height);
  };
  // Both images made (which takes the server's answers) and read.
  put(shown[0]);
  put(shown[1]);
  frames.drain();

  ASSERT_TRUE(server.signal(SIGSTOP));
  const bool stopped = waitUntil(5s, [&] { return processState(server.pid) == 'T'; });
  put(shown[2]);
  put(shown[3]);
  std::atomic<bool> third{false};
  std::thread writer([&] {
    put(shown[4]);
    third = true;
  });
  const bool waited = holdsFor(700ms, [&] { return !third; });
  server.signal(SIGCONT);
  writer.join();
  ASSERT_TRUE(stopped) << "the server did not stop";
  EXPECT_TRUE(waited) << "the third frame was written while the server had not read the first";

  frames.drain();
  XImage* image = XGetImage(x.dpy, w, 0, 0, width, height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0xD0E0F0u);
  EXPECT_EQ(XGetPixel(image, width - 1, height - 1) & 0xFFFFFF, 0xD0E0F0u);
  XDestroyImage(image);
  frames.close();
  XDestroyWindow(x.dpy, w);
  XCloseDisplay(x.dpy);
}

// Servers of other pixel formats take the pixels one by one: 16 bits
// (5-6-5), and 32 bits with red in the lowest byte and blue in the third
// (0x00BBGGRR, not 0x00RRGGBB: Xvfb has none, TigerVNC's Xvnc makes one).
// Frames that change, at a width that ends inside a chunk, and a black frame
// among them, still show exactly: each component of each pixel in its own
// mask, the level of the mask's bits nearest to it. Every value of each
// component comes in the first frame.
TEST(X11FramesTest, FramesShowExactlyOnServersOfOtherPixelFormats) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  struct Format {
    const char* name;
    std::function<std::string(Child&)> start;
    unsigned long red, green, blue;
  } formats[] = {
      {"16 bits, 5-6-5", [](Child& s) { return startXServer(s, "320x240x16"); }, 0xF800, 0x7E0,
       0x1F},
      {"32 bits, 0x00BBGGRR (Xvnc, tigervnc-standalone-server)",
       [](Child& s) { return startVncServer(s, "320x240", 24, "bgr888"); }, 0xFF, 0xFF00, 0xFF0000},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    Child server;
    posix_layer::X11Connection x;
    ASSERT_EQ(connectTo(f.start(server), x), "");
    ASSERT_EQ(x.visual->red_mask, f.red);
    ASSERT_EQ(x.visual->green_mask, f.green);
    ASSERT_EQ(x.visual->blue_mask, f.blue);
    const int width = 203, height = 97;
    Window w = mappedWindow(x, width, height);
    posix_layer::X11Frames frames;
    frames.open(&x);
    std::mt19937 random(7);
    Bitmap frame(width, height);
    for (int n = 0; n < 12; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      if (n == 0)
        rampOfEveryComponent(frame);
      else if (n == 5)
        frame.clear();
      else
        scatterBlocks(frame, random, 1 + n % 4);
      frames.put(w, 0, 0, frame.pixel(0, 0), -(ptrdiff_t)frame.stride, width, height);
      frames.drain();
      ASSERT_EQ(
          difference(x.dpy, w, frame, [&](uint32_t rgb) { return pixelOfMasks(x.visual, rgb); }),
          "");
    }
    frames.close();
    XDestroyWindow(x.dpy, w);
    XCloseDisplay(x.dpy);
  }
}

// The fence that tells when the server has read a frame counts a token up
// per frame and wraps. On a server whose pixels keep 16 bits and on one whose
// keep 24, the frames across the wrap go on at once: every wait ends on the
// server's answer, none runs to its deadline (a second each, which would
// bring the saver down to a frame a second for good).
TEST(X11FramesTest, FramesKeepTheirPaceAcrossTheWrapOfTheFence) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const int width = 64, height = 32, beforeWrap = 6, frameCount = 20;
  for (const char* screen : {"320x240x16", "320x240x24"}) {
    SCOPED_TRACE(screen);
    Child server;
    posix_layer::X11Connection x;
    ASSERT_EQ(connectToPrivateServer(server, screen, x), "");
    int major = 0, minor = 0;
    Bool pixmaps = False;
    ASSERT_TRUE(XShmQueryVersion(x.dpy, &major, &minor, &pixmaps) && pixmaps)
        << "Xvfb without MIT-SHM pixmaps: no fence to test";
    Window w = mappedWindow(x, width, height);
    posix_test::startX11FencesBeforeWrap(beforeWrap);
    posix_layer::X11Frames frames;
    frames.open(&x);
    posix_test::startX11FencesBeforeWrap(0);
    const posix_test::X11FenceWaits before = posix_test::x11FenceWaits();
    Bitmap frame(width, height, true);
    for (int n = 0; n < frameCount; ++n) {
      // Every frame changes every pixel, so that each is sent with its fence.
      const uint32_t rgb = n % 2 ? 0xF0F0F0 : 0x0F0F0F;
      for (int y = 0; y < height; ++y)
        for (int x0 = 0; x0 < width; ++x0) frame.set(x0, y, rgb);
      frames.put(w, 0, 0, frame.bits.data(), frame.stride, width, height);
    }
    frames.drain();
    const posix_test::X11FenceWaits after = posix_test::x11FenceWaits();
    EXPECT_GE(after.waits - before.waits, frameCount - 2) << "the frames did not wait on the fence";
    EXPECT_EQ(after.atDeadline - before.atDeadline, 0) << "waits that ran to their deadline";
    frames.close();
    XDestroyWindow(x.dpy, w);
    XCloseDisplay(x.dpy);
  }
}

}  // namespace
