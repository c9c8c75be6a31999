// SPDX-License-Identifier: MIT
#include "display/display.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "display/headless/headless_display.h"
#include "display/wayland/wayland_display.h"
#include "layer_state.h"

namespace posix_layer {
namespace {
std::unique_ptr<Display> current;
// How often a display that cannot watch a descriptor looks at it.
constexpr int64_t READABLE_POLL_MS = 20;

// No window system to show a window on: every creation fails, the first
// after one line that says what is missing.
class UnavailableDisplay : public Display {
 public:
  explicit UnavailableDisplay(std::string why) : why_(std::move(why)) {}
  int screenWidth() override { return 0; }
  int screenHeight() override { return 0; }
  bool canWarpPointer() override { return false; }
  bool seesOtherWindows() override { return false; }
  bool windowExists(NativeWindow) override { return false; }
  bool windowScreenRect(NativeWindow, RECT*) override { return false; }
  NativeWindow createWindow(const WindowRequest&) override {
    if (!said_) std::fprintf(stderr, "hamon: %s\n", why_.c_str());
    said_ = true;
    return 0;
  }
  void showWindow(NativeWindow, bool) override {}
  void destroyWindow(NativeWindow) override {}
  void fillRect(NativeWindow, const RECT&, uint32_t) override {}
  void present(NativeWindow, int, int, const FrameRows&) override {}
  void flush() override {}
  bool cursorPos(POINT*) override { return false; }
  void setCursorVisible(bool) override {}
  uint64_t now() override { return 0; }
  bool pollEvent(DisplayEvent*) override { return false; }
  bool wait(int64_t) override { return false; }
  void messageBox(HWND, LPCSTR, LPCSTR, UINT, const char*, const char*) override {}

 private:
  std::string why_;
  bool said_ = false;
};

// A variable set to the empty string counts as unset.
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// A value other than the three names falls through to the automatic choice.
Display* chooseDisplay() {
  const char* choice = std::getenv("HAMON_DISPLAY");
  choice = choice ? choice : "";
  if (std::strcmp(choice, "headless") == 0) return newHeadlessDisplay(1024, 768);
  if (std::strcmp(choice, "x11") == 0) return newX11Display();
  std::string why;
  if (std::strcmp(choice, "wayland") == 0) {
    Display* d = newWaylandDisplay(&why);
    // Wayland asked for by name does not fall back to x11; the reason is kept for the first
    // createWindow to print.
    return d ? d : new UnavailableDisplay(why + " (HAMON_DISPLAY=wayland)");
  }
  if (isSet("DISPLAY") && argumentsNameAWindow()) return newX11Display();
  if (Display* d = newWaylandDisplay(&why)) return d;
  if (isSet("DISPLAY")) return newX11Display();
  return new UnavailableDisplay(why + ", and DISPLAY is not set");
}

}  // namespace

// Looks at `fd` once, then waits at most 20 ms, so a true result may mean only that a slice has
// passed. A timeout of 500 waits 20 ms, one of 5 waits 5, and -1 waits 20; the caller must loop
// and keep its own deadline.
bool Display::waitOrReadable(int64_t timeoutMs, int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (fd >= 0 && poll(&p, 1, 0) > 0) return true;
  return wait(timeoutMs < 0 ? READABLE_POLL_MS : std::min(timeoutMs, READABLE_POLL_MS));
}

Display& display() {
  if (!current) current.reset(chooseDisplay());
  return *current;
}

// Null is allowed: the next display() then chooses afresh.
void setDisplay(Display* display) {
  current.reset(display);
}

HeadlessDisplay* newHeadlessDisplay(int width, int height) {
  return new HeadlessDisplay(width, height);
}

Display* newWaylandDisplay(std::string* why) {
  return WaylandDisplay::open(why);
}

}  // namespace posix_layer
