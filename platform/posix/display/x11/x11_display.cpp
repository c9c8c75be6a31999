// SPDX-License-Identifier: MIT
// The x11 display: the connection, drawing, the pointer and the event queue.
// Our windows are in x11_windows.cpp, the frames in
// x11_frames.cpp.
#include "display/x11/x11_display.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "display/debug_log.h"

namespace posix_layer {
namespace {

int protocolErrors = 0;
bool connectionLost = false;

// The first protocol error is told (HAMON_DEBUG=x11); many calls expect
// errors (a window that is gone) and check them where they matter.
int onProtocolError(::Display* dpy, XErrorEvent* error) {
  if (protocolErrors++ == 0 && debugLogging("x11")) {
    char text[128];
    XGetErrorText(dpy, error->error_code, text, sizeof text);
    debugLog("x11", "the X server reported %s for request %u.%u on 0x%lx (later ones not told)",
             text, error->request_code, error->minor_code, error->resourceid);
  }
  return 0;
}

void lose() {
  if (!connectionLost) debugLog("x11", "the connection to the X server is lost");
  connectionLost = true;
}

int onConnectionLost(::Display*) {
  lose();
  return 0;
}

// Returning from here lets Xlib return to its caller instead of exiting.
void onConnectionLostExit(::Display*, void*) {
  lose();
}

const long kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
// How often a grab that another client holds is tried again.
const uint64_t kGrabRetryMs = 50;

}  // namespace

bool X11Connection::open() {
  // A write to a server that has gone raises SIGPIPE, whose default action
  // would end the saver before Xlib reports the lost connection. Programs
  // the layer starts get the default back (the locker).
  struct sigaction pipe = {};
  if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
    pipe.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &pipe, nullptr);
  }
  XSetErrorHandler(onProtocolError);
  XSetIOErrorHandler(onConnectionLost);
  dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XSetIOErrorExitHandler(dpy, onConnectionLostExit, nullptr);
  screen = DefaultScreen(dpy);
  root = RootWindow(dpy, screen);
  visual = DefaultVisual(dpy, screen);
  depth = DefaultDepth(dpy, screen);
  return true;
}

bool X11Connection::live() const {
  return dpy && !connectionLost;
}

int X11Connection::errors() const {
  return protocolErrors;
}

bool X11Connection::settle(int before) const {
  if (!live()) return false;
  XSync(dpy, False);
  return live() && protocolErrors == before;
}

uint64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

X11Display::X11Display() {
  if (!x_.open()) return;
  ::Display* dpy = x_.dpy;
  gc_ = XCreateGC(dpy, x_.root, 0, nullptr);
  classAtom_ = XInternAtom(dpy, "_HAMON_WINDOW_CLASS", False);
  frames_.open(&x_);
  static char empty[1] = {0};
  Pixmap blank = XCreateBitmapFromData(dpy, x_.root, empty, 1, 1);
  XColor black = {};
  invisible_ = XCreatePixmapCursor(dpy, blank, blank, &black, &black, 0, 0);
  XFreePixmap(dpy, blank);
  XSync(dpy, False);
}

X11Display::~X11Display() {
  // A lost connection is not touched again.
  if (!live()) return;
  frames_.close();
  if (invisible_) XFreeCursor(x_.dpy, invisible_);
  if (gc_) XFreeGC(x_.dpy, gc_);
  XCloseDisplay(x_.dpy);
  x_.dpy = nullptr;
}

int X11Display::screenWidth() {
  return live() ? DisplayWidth(x_.dpy, x_.screen) : 0;
}

int X11Display::screenHeight() {
  return live() ? DisplayHeight(x_.dpy, x_.screen) : 0;
}

void X11Display::fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) {
  if (!live() || !windows_.isOurs(window)) return;
  // Black is what the frames leave outside their coloured rows anyway.
  if (rgb != 0) frames_.invalidate(window);
  XSetForeground(x_.dpy, gc_, frames_.pixelOf(rgb));
  XFillRectangle(x_.dpy, window, gc_, rect.left, rect.top, (unsigned)(rect.right - rect.left),
                 (unsigned)(rect.bottom - rect.top));
  XFlush(x_.dpy);
}

void X11Display::present(NativeWindow window, int x, int y, const FrameRows& rows) {
  auto it = windows_.ours.find(window);
  if (!live() || it == windows_.ours.end()) return;
  // Clip to the window.
  int left = x < 0 ? -x : 0, top = y < 0 ? -y : 0;
  int width = std::min(rows.width, it->second.width - x) - left;
  int height = std::min(rows.height, it->second.height - y) - top;
  if (width <= 0 || height <= 0) return;
  // The drawing's note of where it drew holds for its rows unclipped only.
  const bool whole = left == 0 && top == 0 && width == rows.width && height == rows.height;
  frames_.put(window, x + left, y + top, rows.first + rows.step * top + 3 * left, rows.step, width,
              height, whole ? rows.record : nullptr, rows.recordWords, rows.recordGrain);
}

void X11Display::flush() {
  if (live()) XSync(x_.dpy, False);
}

bool X11Display::cursorPos(POINT* point) {
  if (!live()) return false;
  ::Window rootBack, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (!XQueryPointer(x_.dpy, x_.root, &rootBack, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  *point = {rx, ry};
  return true;
}

bool X11Display::warpPointer(int x, int y) {
  if (!live()) return false;
  XWarpPointer(x_.dpy, None, x_.root, 0, 0, 0, 0, x, y);
  XFlush(x_.dpy);
  return true;
}

void X11Display::setCursorVisible(bool visible) {
  cursorVisible_ = visible;
  if (!live()) return;
  Cursor cursor = visible ? None : invisible_;
  for (auto& w : windows_.ours) XDefineCursor(x_.dpy, w.first, cursor);
  if (windows_.pointerGrabbed)
    XChangeActivePointerGrab(x_.dpy, kPointerEvents, cursor, CurrentTime);
  XFlush(x_.dpy);
}

// The keyboard and the pointer for a window that takes the input. Another
// client may hold either of them (its grab may be ending, or it may keep it
// for long): a grab not taken now is tried again every few milliseconds from
// the event loop, which never waits for it, until it is held.
void X11Display::grabInput(NativeWindow window) {
  windows_.inputWindow = window;
  windows_.inputWanted = true;
  tryGrabs();
}

void X11Display::tryGrabs() {
  if (!live() || !windows_.missingGrab()) return;
  NativeWindow window = windows_.inputWindow;
  if (!windows_.keyboardGrabbed)
    windows_.keyboardGrabbed = XGrabKeyboard(x_.dpy, window, False, GrabModeAsync, GrabModeAsync,
                                             CurrentTime) == GrabSuccess;
  if (!windows_.pointerGrabbed)
    windows_.pointerGrabbed =
        XGrabPointer(x_.dpy, window, False, kPointerEvents, GrabModeAsync, GrabModeAsync, None,
                     cursorVisible_ ? None : invisible_, CurrentTime) == GrabSuccess;
  if (windows_.keyboardGrabbed || windows_.pointerGrabbed) windows_.grabWindow = window;
  windows_.nextGrabTry = monotonicMs() + kGrabRetryMs;
}

void X11Display::retryGrabs() {
  if (windows_.missingGrab() && monotonicMs() >= windows_.nextGrabTry) tryGrabs();
}

void X11Display::releaseInput() {
  windows_.inputWanted = false;
  if (!live()) return;
  if (windows_.keyboardGrabbed) XUngrabKeyboard(x_.dpy, CurrentTime);
  if (windows_.pointerGrabbed) XUngrabPointer(x_.dpy, CurrentTime);
  windows_.keyboardGrabbed = windows_.pointerGrabbed = false;
  windows_.grabWindow = 0;
  // Before the locker tries to take them.
  XSync(x_.dpy, False);
}

void X11Display::takeInput() {
  if (!windows_.inputWindow) return;
  windows_.inputWanted = true;
  tryGrabs();
  if (live()) XFlush(x_.dpy);
}

bool X11Display::pollEvent(DisplayEvent* event) {
  retryGrabs();
  while (live() && XPending(x_.dpy) > 0 && live()) {
    XEvent ev;
    XNextEvent(x_.dpy, &ev);
    if (!live()) return false;
    if (!translateX11Event(x_.dpy, windows_, ev, event)) continue;
    if (event->kind == DisplayEvent::Destroyed) frames_.invalidate(event->window);
    return true;
  }
  return false;
}

bool X11Display::wait(int64_t timeoutMs) {
  return waitOrReadable(timeoutMs, -1);
}

bool X11Display::waitOrReadable(int64_t timeoutMs, int fd) {
  if (!live()) return false;
  if (XPending(x_.dpy) > 0) return live();
  if (!live()) return false;
  // Awake in time for the next attempt at a grab not held yet.
  if (windows_.missingGrab()) {
    uint64_t now = monotonicMs();
    int64_t untilRetry = windows_.nextGrabTry > now ? (int64_t)(windows_.nextGrabTry - now) : 0;
    timeoutMs = timeoutMs < 0 ? untilRetry : std::min(timeoutMs, untilRetry);
  }
  pollfd p[2] = {{ConnectionNumber(x_.dpy), POLLIN, 0}, {fd, POLLIN, 0}};
  int timeout = timeoutMs < 0 ? -1 : (int)std::min<int64_t>(timeoutMs, 1 << 30);
  poll(p, fd >= 0 ? 2 : 1, timeout);
  if (p[0].revents & (POLLERR | POLLHUP)) {
    // Let Xlib see the end of the connection and report it.
    XPending(x_.dpy);
  }
  retryGrabs();
  return live();
}

Display* newX11Display() {
  return new X11Display();
}

}  // namespace posix_layer
