// SPDX-License-Identifier: MIT
// The wayland display: the connection, the globals, the calls of the display
// interface and the event loop. The outputs are in wayland_outputs.cpp, the
// saver window's surfaces in wayland_surfaces.cpp, the seat in
// wayland_input.cpp.
#include "display/wayland/wayland_display.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace posix_layer {
namespace {

// The window this display makes; other programs' windows have no ids here.
constexpr NativeWindow kSaverWindow = 0x00A00001;
// What FindWindowA answers for a saver window another process shows.
constexpr NativeWindow kOtherSaver = 0x00A0FFFF;

WaylandDisplay* self(void* data) {
  return (WaylandDisplay*)data;
}

// The registry.

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  WaylandDisplay* d = self(data);
  auto bind = [&](const wl_interface* type, uint32_t most) {
    return wl_registry_bind(registry, name, type, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !d->compositor) {
    d->compositor = (wl_compositor*)bind(&wl_compositor_interface, 4);
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !d->shm) {
    d->shm = (wl_shm*)bind(&wl_shm_interface, 1);
    d->frames.open(d->shm);
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !d->layerShell) {
    d->layerShellVersion = std::min(version, 4u);
    d->layerShell = (zwlr_layer_shell_v1*)bind(&zwlr_layer_shell_v1_interface, 4);
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
             !d->xdgOutputManager) {
    d->xdgOutputManager = (zxdg_output_manager_v1*)bind(&zxdg_output_manager_v1_interface, 3);
    d->watchXdgOutputs();
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    d->bindSeat(name, version);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    d->addOutput(name, version);
  }
}

void globalRemove(void* data, wl_registry*, uint32_t name) {
  WaylandDisplay* d = self(data);
  if (name == d->input.seatName) d->releaseSeat();
  d->removeOutput(name);
}

const wl_registry_listener kRegistryListener = {global, globalRemove};

void syncDone(void* data, wl_callback*, uint32_t) {
  *(bool*)data = true;
}
const wl_callback_listener kSyncListener = {syncDone};

// Where libwayland would look: a socket handed over, $WAYLAND_DISPLAY, or
// wayland-0 in $XDG_RUNTIME_DIR. Nothing is tried when there is none (the
// library would say so on standard error).
bool compositorNamed() {
  const char* socket = std::getenv("WAYLAND_SOCKET");
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  bool hasDir = dir && *dir;
  if (socket && *socket) return true;
  if (name && *name) return name[0] == '/' || hasDir;
  struct stat st;
  return hasDir && stat((std::string(dir) + "/wayland-0").c_str(), &st) == 0 &&
         S_ISSOCK(st.st_mode);
}

}  // namespace

WaylandDisplay* WaylandDisplay::open(std::string* why) {
  std::unique_ptr<WaylandDisplay> d(new WaylandDisplay());
  if (!d->connect(why)) return nullptr;
  return d.release();
}

bool WaylandDisplay::connect(std::string* why) {
  dpy = compositorNamed() ? wl_display_connect(nullptr) : nullptr;
  if (!dpy) {
    *why = "no Wayland compositor answers";
    return false;
  }
  registry = wl_display_get_registry(dpy);
  wl_registry_add_listener(registry, &kRegistryListener, this);
  // The globals, then what the outputs and the seat say of themselves.
  if (!roundtrip(kRoundtripMs) || !roundtrip(kRoundtripMs)) {
    *why = "the Wayland compositor does not answer";
    return false;
  }
  if (!layerShell || !compositor || !shm) {
    *why = "this Wayland compositor has no layer shell (zwlr_layer_shell_v1)";
    return false;
  }
  return true;
}

// After a lost connection requests go nowhere, and the proxies are freed
// all the same.
WaylandDisplay::~WaylandDisplay() {
  if (!dpy) return;
  destroySurfaces();
  frames.stop();
  releaseSeat();
  while (!outputs.empty()) removeOutput(outputs.back()->globalName);
  if (xdgOutputManager) zxdg_output_manager_v1_destroy(xdgOutputManager);
  if (layerShell) {
    if (layerShellVersion >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
      zwlr_layer_shell_v1_destroy(layerShell);
    else
      wl_proxy_destroy((wl_proxy*)layerShell);
  }
  if (shm) wl_shm_destroy(shm);
  if (compositor) wl_compositor_destroy(compositor);
  if (registry) wl_registry_destroy(registry);
  if (live()) wl_display_flush(dpy);
  if (lockFd_ >= 0) close(lockFd_);
  wl_display_disconnect(dpy);
}

bool WaylandDisplay::checkConnection() {
  if (dpy && !lost_ && wl_display_get_error(dpy) != 0) lost_ = true;
  return live();
}

bool WaylandDisplay::roundtrip(int timeoutMs) {
  if (!live()) return false;
  bool done = false;
  wl_callback* callback = wl_display_sync(dpy);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  uint64_t deadline = now() + (uint64_t)timeoutMs;
  while (!done && live()) {
    uint64_t t = now();
    if (t >= deadline) break;
    readAndDispatch((int)(deadline - t), -1);
  }
  // One still under way when the time ran out fires into nothing.
  wl_callback_destroy(callback);
  return live() && done;
}

// The size of the screen in pixels: the animated output's, else that of
// the output a window would animate.
int WaylandDisplay::screenWidth() {
  if (window) return windowWidth;
  WaylandOutput* o = preferredOutput();
  int width = 0, height = 0;
  if (o) logicalSize(o, &width, &height);
  return o ? width * o->scale : 0;
}

int WaylandDisplay::screenHeight() {
  if (window) return windowHeight;
  WaylandOutput* o = preferredOutput();
  int width = 0, height = 0;
  if (o) logicalSize(o, &width, &height);
  return o ? height * o->scale : 0;
}

bool WaylandDisplay::windowExists(NativeWindow w) {
  return live() && w == window && window != 0;
}

bool WaylandDisplay::windowScreenRect(NativeWindow w, RECT* rect) {
  if (!windowExists(w)) return false;
  *rect = {0, 0, windowWidth, windowHeight};
  return true;
}

// Only a saver window that covers the screen: there is no other program's
// window to draw into, and no window of ours but that one.
NativeWindow WaylandDisplay::createWindow(const WindowRequest& request) {
  if (!live() || window || request.parent || !request.topmostPopup) return 0;
  lockPath_ = windowLockPath(request.className);
  // A saver started at the same moment as another may hold none: both run,
  // as two windows shown at once would.
  lockFd_ = takeWindowLock(lockPath_);
  window = kSaverWindow;
  windowWidth = request.width;
  windowHeight = request.height;
  for (auto& o : outputs)
    if (o->ready) coverOutput(o.get());
  chooseAnimated();
  // The surfaces are mapped, and the pointer entered one of them if it lies
  // over the screen, before the window procedure asks where it is.
  roundtrip(kRoundtripMs);
  roundtrip(kRoundtripMs);
  return window;
}

void WaylandDisplay::showWindow(NativeWindow w, bool takeInput) {
  if (!windowExists(w) || !takeInput) return;
  inputWanted = true;
  applyInputState();
  wl_display_flush(dpy);
}

void WaylandDisplay::destroyWindow(NativeWindow w) {
  if (!windowExists(w)) return;
  destroySurfaces();
  window = 0;
  inputWanted = standAside = false;
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
  // Gone from the screen before the program goes on.
  roundtrip(kRoundtripMs);
}

NativeWindow WaylandDisplay::findTopLevel(const char* className, const char*) {
  if (!live() || !className) return 0;
  return windowLockHeld(windowLockPath(className)) ? kOtherSaver : 0;
}

// The program fills its window with black only, which every surface shows
// wherever no frame is drawn: there is nothing to do.
void WaylandDisplay::fillRect(NativeWindow, const RECT&, uint32_t) {}

void WaylandDisplay::present(NativeWindow w, int x, int y, const FrameRows& rows) {
  if (!windowExists(w)) return;
  frames.present(x, y, rows);
  wl_display_flush(dpy);
}

void WaylandDisplay::flush() {
  roundtrip(kRoundtripMs);
}

uint64_t WaylandDisplay::now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void WaylandDisplay::dispatchPending() {
  if (live() && wl_display_dispatch_pending(dpy) < 0) lost_ = true;
  if (closedSeen && live()) settleClosedSurfaces();
  checkConnection();
}

// Reads what the compositor sent within `timeoutMs` (0: only what is there)
// and runs its handlers; also ends when `extraFd` turns readable.
bool WaylandDisplay::readAndDispatch(int timeoutMs, int extraFd) {
  if (!live()) return false;
  while (wl_display_prepare_read(dpy) != 0) {
    if (wl_display_dispatch_pending(dpy) < 0) {
      lost_ = true;
      return false;
    }
  }
  // What was already read may have been news for the program.
  if (!events.empty()) timeoutMs = 0;
  pollfd p[2] = {{wl_display_get_fd(dpy), POLLIN, 0}, {extraFd, POLLIN, 0}};
  // Requests the socket could not take yet wait for it to drain.
  if (wl_display_flush(dpy) < 0 && errno == EAGAIN) p[0].events |= POLLOUT;
  int ready = poll(p, extraFd >= 0 ? 2 : 1, timeoutMs);
  if (ready > 0 && (p[0].revents & (POLLIN | POLLERR | POLLHUP))) {
    if (wl_display_read_events(dpy) < 0) lost_ = true;
  } else {
    wl_display_cancel_read(dpy);
  }
  dispatchPending();
  if (live()) wl_display_flush(dpy);
  return live();
}

bool WaylandDisplay::pollEvent(DisplayEvent* event) {
  if (events.empty() && live()) readAndDispatch(0, -1);
  if (events.empty()) return false;
  *event = events.front();
  events.pop_front();
  return true;
}

bool WaylandDisplay::wait(int64_t timeoutMs) {
  return waitOrReadable(timeoutMs, -1);
}

bool WaylandDisplay::waitOrReadable(int64_t timeoutMs, int fd) {
  if (!live()) return false;
  if (!events.empty()) return true;
  int timeout = timeoutMs < 0 ? -1 : (int)std::min<int64_t>(timeoutMs, 1 << 30);
  return readAndDispatch(timeout, fd);
}

}  // namespace posix_layer
