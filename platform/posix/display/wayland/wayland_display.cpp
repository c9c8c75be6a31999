// SPDX-License-Identifier: MIT
// The wayland display: the connection, the globals, the calls of the display
// interface and the event loop.
#include "display/wayland/wayland_display.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "display/debug_log.h"
#include "display/wayland/wayland_handlers.h"

namespace posix_layer {
namespace {

// The window this display makes; other programs' windows have no ids here.
constexpr NativeWindow kSaverWindow = 0x00A00001;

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

const wl_registry_listener WaylandDisplay::kRegistryListener = {registryGlobal,
                                                                registryGlobalRemove};
const wl_callback_listener WaylandDisplay::kSyncListener = {syncDone};

// The registry.

void WaylandDisplay::registryGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                                    uint32_t version) {
  self<WaylandDisplay>(data)->bindGlobal(name, interface, version);
}

void WaylandDisplay::registryGlobalRemove(void* data, wl_registry*, uint32_t name) {
  self<WaylandDisplay>(data)->removeGlobal(name);
}

void WaylandDisplay::bindGlobal(uint32_t name, const char* interface, uint32_t version) {
  WaylandGlobals& g = globals_;
  auto is = [&](const wl_interface& type) { return std::strcmp(interface, type.name) == 0; };
  auto bind = [&](const wl_interface& type, uint32_t most) {
    uint32_t bound = std::min(version, most);
    debugLog("wayland", "bound %s version %u (offered %u)", interface, bound, version);
    return wl_registry_bind(registry_, name, &type, bound);
  };
  if (is(wl_compositor_interface) && !g.compositor) {
    g.compositor = (wl_compositor*)bind(wl_compositor_interface, 4);
  } else if (is(wl_shm_interface) && !g.shm) {
    g.shm = (wl_shm*)bind(wl_shm_interface, 1);
  } else if (is(zwlr_layer_shell_v1_interface) && !g.layerShell) {
    g.layerShellVersion = std::min(version, 4u);
    g.layerShell = (zwlr_layer_shell_v1*)bind(zwlr_layer_shell_v1_interface, 4);
  } else if (is(zxdg_output_manager_v1_interface) && !g.xdgOutputManager) {
    g.xdgOutputManager = (zxdg_output_manager_v1*)bind(zxdg_output_manager_v1_interface, 3);
    for (auto& o : outputs_) o->watchXdgOutput(g.xdgOutputManager);
  } else if (is(wl_seat_interface)) {
    // The first seat only: the one a desktop has.
    if (seat_) return;
    debugLog("wayland", "bound wl_seat version %u (offered %u)", std::min(version, 5u), version);
    seat_ = std::make_unique<WaylandSeat>(*this, registry_, name, version);
  } else if (is(wl_output_interface)) {
    debugLog("wayland", "bound wl_output %u version %u (offered %u)", name, std::min(version, 4u),
             version);
    outputs_.push_back(std::make_unique<WaylandOutput>(*this, registry_, name, version));
    if (g.xdgOutputManager) outputs_.back()->watchXdgOutput(g.xdgOutputManager);
  } else if (std::strcmp(interface, "ext_session_lock_manager_v1") == 0) {
    g.sessionLock = true;
    debugLog("wayland", "offered %s version %u", interface, version);
  } else if (std::strcmp(interface, "zwlr_input_inhibit_manager_v1") == 0) {
    g.inputInhibitor = true;
    debugLog("wayland", "offered %s version %u", interface, version);
  }
}

// An output that goes takes its surface along; the animation then starts
// afresh on another output, at its size.
void WaylandDisplay::removeGlobal(uint32_t name) {
  if (seat_ && seat_->globalName() == name) {
    seat_.reset();
    return;
  }
  for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
    if ((*it)->globalName() != name) continue;
    debugLog("wayland", "wl_output %u removed", name);
    // Out of the list before it tears down.
    std::unique_ptr<WaylandOutput> gone = std::move(*it);
    outputs_.erase(it);
    gone.reset();
    if (window_ && !animatedSurface()) chooseAnimated();
    return;
  }
}

void WaylandDisplay::syncDone(void* data, wl_callback*, uint32_t) {
  *(bool*)data = true;
}

// The connection.

WaylandDisplay* WaylandDisplay::open(std::string* why) {
  std::unique_ptr<WaylandDisplay> d(new WaylandDisplay());
  if (!d->connect(why)) return nullptr;
  return d.release();
}

bool WaylandDisplay::connect(std::string* why) {
  globals_.dpy = compositorNamed() ? wl_display_connect(nullptr) : nullptr;
  if (!globals_.dpy) {
    *why = "no Wayland compositor answers";
    return false;
  }
  registry_ = wl_display_get_registry(globals_.dpy);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  // The globals, then what the outputs and the seat say of themselves.
  if (!roundtrip(kRoundtripMs) || !roundtrip(kRoundtripMs)) {
    *why = "the Wayland compositor does not answer";
    return false;
  }
  if (!globals_.layerShell || !globals_.compositor || !globals_.shm) {
    *why = "this Wayland compositor has no layer shell (zwlr_layer_shell_v1)";
    return false;
  }
  if (!globals_.sessionLock && !globals_.inputInhibitor)
    debugLog("wayland", "no session lock and no input inhibitor: swaylock cannot lock here");
  return true;
}

// After a lost connection requests go nowhere, and the proxies are freed
// all the same; each object frees what hangs off it.
WaylandDisplay::~WaylandDisplay() {
  if (!globals_.dpy) return;
  endWindow();
  seat_.reset();
  outputs_.clear();
  WaylandGlobals& g = globals_;
  if (g.xdgOutputManager) zxdg_output_manager_v1_destroy(g.xdgOutputManager);
  if (g.layerShell) {
    if (g.layerShellVersion >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
      zwlr_layer_shell_v1_destroy(g.layerShell);
    else
      wl_proxy_destroy((wl_proxy*)g.layerShell);
  }
  if (g.shm) wl_shm_destroy(g.shm);
  if (g.compositor) wl_compositor_destroy(g.compositor);
  if (registry_) wl_registry_destroy(registry_);
  if (live()) wl_display_flush(g.dpy);
  wl_display_disconnect(g.dpy);
}

void WaylandDisplay::connectionLost(const char* what) {
  if (lost_) return;
  lost_ = true;
  int error = wl_display_get_error(globals_.dpy);
  const wl_interface* interface = nullptr;
  uint32_t id = 0;
  uint32_t code =
      error == EPROTO ? wl_display_get_protocol_error(globals_.dpy, &interface, &id) : 0;
  if (error == EPROTO)
    debugLog("wayland", "protocol error %u on %s@%u: the compositor ended the connection", code,
             interface ? interface->name : "an object", id);
  else
    debugLog("wayland", "the connection to the compositor is lost (%s): %s", what,
             std::strerror(error ? error : errno));
}

bool WaylandDisplay::roundtrip(int timeoutMs) {
  if (!live()) return false;
  bool done = false;
  wl_callback* callback = wl_display_sync(globals_.dpy);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  uint64_t deadline = now() + (uint64_t)timeoutMs;
  while (!done && live()) {
    uint64_t t = now();
    if (t >= deadline) break;
    readAndDispatch((int)(deadline - t), -1);
  }
  // One still under way when the time ran out fires into nothing.
  wl_callback_destroy(callback);
  if (live() && !done)
    debugLog("wayland", "the compositor did not answer a round trip within %d ms", timeoutMs);
  return live() && done;
}

void WaylandDisplay::flushRequests() {
  if (live() && wl_display_flush(globals_.dpy) < 0 && errno != EAGAIN) connectionLost("flush");
}

void WaylandDisplay::dispatchPending() {
  if (live() && wl_display_dispatch_pending(globals_.dpy) < 0) connectionLost("dispatch");
  settle();
  if (live() && wl_display_get_error(globals_.dpy) != 0) connectionLost("dispatch");
}

bool WaylandDisplay::readAndDispatch(int timeoutMs, int extraFd) {
  if (!live()) return false;
  wl_display* dpy = globals_.dpy;
  while (wl_display_prepare_read(dpy) != 0) {
    dispatchPending();
    if (!live()) return false;
  }
  // What was already read may have been news for the program.
  if (!events_.empty()) timeoutMs = 0;
  pollfd p[2] = {{wl_display_get_fd(dpy), POLLIN, 0}, {extraFd, POLLIN, 0}};
  // Requests the socket could not take yet wait for it to drain.
  if (wl_display_flush(dpy) < 0 && errno == EAGAIN) p[0].events |= POLLOUT;
  int ready = poll(p, extraFd >= 0 ? 2 : 1, timeoutMs);
  if (ready > 0 && (p[0].revents & (POLLIN | POLLERR | POLLHUP))) {
    if (wl_display_read_events(dpy) < 0) connectionLost("read");
  } else {
    wl_display_cancel_read(dpy);
  }
  dispatchPending();
  flushRequests();
  return live();
}

// A surface the compositor closed while its output stays ends the window,
// as its destruction would.
void WaylandDisplay::settle() {
  if (!windowClosed_) return;
  windowClosed_ = false;
  if (!window_) return;
  debugLog("wayland", "the compositor closed a surface of the saver window");
  DisplayEvent e = {};
  e.kind = DisplayEvent::Destroyed;
  e.window = window_->id;
  endWindow();
  post(e);
}

// The display interface.

uint64_t WaylandDisplay::now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// The size of the screen in pixels: the animated output's, else that of
// the output a window would animate.
int WaylandDisplay::screenWidth() {
  if (window_) return window_->width;
  int width = 0, height = 0;
  if (WaylandOutput* o = preferredOutput()) o->pixelSize(&width, &height);
  return width;
}

int WaylandDisplay::screenHeight() {
  if (window_) return window_->height;
  int width = 0, height = 0;
  if (WaylandOutput* o = preferredOutput()) o->pixelSize(&width, &height);
  return height;
}

bool WaylandDisplay::windowExists(NativeWindow w) {
  return live() && window_ && w == window_->id;
}

bool WaylandDisplay::windowScreenRect(NativeWindow w, RECT* rect) {
  if (!windowExists(w)) return false;
  *rect = {0, 0, window_->width, window_->height};
  return true;
}

// Only a saver window that covers the screen: there is no other program's
// window to draw into, and no window of ours but that one.
NativeWindow WaylandDisplay::createWindow(const WindowRequest& request) {
  if (!live() || window_ || request.parent || !request.topmostPopup) return 0;
  window_ = std::make_unique<WaylandSaverWindow>();
  window_->id = kSaverWindow;
  window_->width = request.width;
  window_->height = request.height;
  window_->lockPath = windowLockPath(request.className);
  // A saver started at the same moment as another may hold none: both run,
  // as two windows shown at once would.
  window_->lockFd = takeWindowLock(window_->lockPath);
  for (auto& o : outputs_)
    if (o->ready()) cover(*o);
  chooseAnimated();
  // The surfaces are mapped, and the pointer entered one of them if it lies
  // over the screen, before the window procedure asks where it is.
  roundtrip(kRoundtripMs);
  roundtrip(kRoundtripMs);
  return window_ ? window_->id : 0;
}

void WaylandDisplay::showWindow(NativeWindow w, bool takeInput) {
  if (!windowExists(w) || !takeInput) return;
  window_->inputWanted = true;
  applyRoles();
  flushRequests();
}

void WaylandDisplay::destroyWindow(NativeWindow w) {
  if (!windowExists(w)) return;
  endWindow();
  // Gone from the screen before the program goes on.
  roundtrip(kRoundtripMs);
}

void WaylandDisplay::endWindow() {
  uncoverAll();
  if (window_ && window_->lockFd >= 0) close(window_->lockFd);
  window_.reset();
  flushRequests();
}

bool WaylandDisplay::otherProcessShows(const char* className) {
  return live() && className && windowLockHeld(windowLockPath(className));
}

void WaylandDisplay::fillRect(NativeWindow w, const RECT& rect, uint32_t rgb) {
  if (!windowExists(w)) return;
  WaylandSurface* s = animatedSurface();
  if (s && s->frames()) s->frames()->fill(rect, rgb);
  flushRequests();
}

void WaylandDisplay::present(NativeWindow w, int x, int y, const FrameRows& rows) {
  if (!windowExists(w)) return;
  WaylandSurface* s = animatedSurface();
  if (s && s->frames()) s->frames()->present(x, y, rows);
  flushRequests();
}

void WaylandDisplay::flush() {
  roundtrip(kRoundtripMs);
}

bool WaylandDisplay::pollEvent(DisplayEvent* event) {
  if (events_.empty() && live()) readAndDispatch(0, -1);
  if (events_.empty()) return false;
  *event = events_.front();
  events_.pop_front();
  return true;
}

bool WaylandDisplay::wait(int64_t timeoutMs) {
  return waitOrReadable(timeoutMs, -1);
}

bool WaylandDisplay::waitOrReadable(int64_t timeoutMs, int fd) {
  if (!live()) return false;
  if (!events_.empty()) return true;
  int timeout = timeoutMs < 0 ? -1 : (int)std::min<int64_t>(timeoutMs, 1 << 30);
  return readAndDispatch(timeout, fd);
}

const char* WaylandDisplay::defaultLocker() {
  return globals_.sessionLock || globals_.inputInhibitor ? "swaylock" : nullptr;
}

// The pointer.

bool WaylandDisplay::cursorPos(POINT* point) {
  if (!pointer_.known) return false;
  *point = {pointer_.x, pointer_.y};
  return true;
}

void WaylandDisplay::pointerSeen(int x, int y) {
  pointer_.known = true;
  pointer_.x = x;
  pointer_.y = y;
}

void WaylandDisplay::setCursorVisible(bool visible) {
  cursorVisible_ = visible;
  if (!live()) return;
  if (seat_) seat_->applyCursor(visible);
  flushRequests();
}

// The saver window's surfaces.
//
// While a screen locker runs, the surfaces stand aside: sway 1.7 stacks a
// newer overlay surface below an older one, so the locker's would be hidden
// under the saver's. They go down to the top layer and let go of the
// keyboard (a layer shell of version 1, which cannot move them, sees them
// unmapped instead), and the animation runs on beneath the locker.

WaylandSurface* WaylandDisplay::surfaceOf(wl_surface* surface) const {
  if (!surface) return nullptr;
  for (auto& o : outputs_)
    if (o->surface() && o->surface()->surface() == surface) return o->surface();
  return nullptr;
}

void WaylandDisplay::surfaceGone(wl_surface* surface) {
  if (seat_) seat_->forgetSurface(surface);
}

WaylandSurface::Role WaylandDisplay::role() const {
  WaylandSurface::Role r;
  r.aside = window_ && window_->standAside;
  r.takesKeyboard = window_ && window_->inputWanted && !window_->standAside;
  return r;
}

bool WaylandDisplay::releaseInputUnmaps() const {
  return globals_.layerShellVersion < ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION;
}

void WaylandDisplay::cover(WaylandOutput& output) {
  if (window_->standAside && releaseInputUnmaps()) return;
  output.cover(role());
}

void WaylandDisplay::uncoverAll() {
  for (auto& o : outputs_) o->uncover();
}

void WaylandDisplay::outputReady(WaylandOutput& output) {
  if (!window_) return;
  if (WaylandSurface* s = output.surface()) {
    s->outputChanged();
    return;
  }
  cover(output);
  if (!animatedSurface()) chooseAnimated();
}

WaylandOutput* WaylandDisplay::preferredOutput() const {
  const char* wanted = std::getenv("HAMON_OUTPUT");
  WaylandOutput* first = nullptr;
  for (auto& o : outputs_) {
    if (!o->ready()) continue;
    if (!first) first = o.get();
    if (wanted && *wanted && o->named(wanted)) return o.get();
  }
  return first;
}

WaylandSurface* WaylandDisplay::animatedSurface() const {
  for (auto& o : outputs_)
    if (o->surface() && o->surface()->animated()) return o->surface();
  return nullptr;
}

void WaylandDisplay::animate(WaylandSurface* surface) {
  WaylandSurface* before = animatedSurface();
  if (before == surface) return;
  if (before) before->stopAnimation();
  if (surface) surface->startAnimation();
}

void WaylandDisplay::chooseAnimated() {
  WaylandOutput* preferred = preferredOutput();
  WaylandSurface* choice = nullptr;
  for (auto& o : outputs_) {
    WaylandSurface* s = o->surface();
    if (!s || s->closed()) continue;
    if (!choice || o.get() == preferred) choice = s;
    if (o.get() == preferred) break;
  }
  animate(choice);
}

void WaylandDisplay::animationSized(int width, int height) {
  if (!window_ || (width == window_->width && height == window_->height)) return;
  window_->width = width;
  window_->height = height;
  DisplayEvent e = {};
  e.kind = DisplayEvent::Resized;
  e.window = window_->id;
  e.width = width;
  e.height = height;
  post(e);
}

// Where the surfaces stand and whether they take the keyboard.
void WaylandDisplay::applyRoles() {
  if (!window_) return;
  if (releaseInputUnmaps()) {
    bool covered = false;
    for (auto& o : outputs_) covered |= o->surface() != nullptr;
    if (window_->standAside && covered) {
      uncoverAll();
    } else if (!window_->standAside && !covered) {
      for (auto& o : outputs_)
        if (o->ready()) cover(*o);
      chooseAnimated();
    }
  }
  WaylandSurface::Role r = role();
  for (auto& o : outputs_)
    if (WaylandSurface* s = o->surface()) s->setRole(r);
}

void WaylandDisplay::releaseInput() {
  if (!window_ || !live()) return;
  window_->standAside = true;
  applyRoles();
  // Before the locker puts up its own surfaces.
  roundtrip(kRoundtripMs);
}

void WaylandDisplay::takeInput() {
  if (!window_ || !live()) return;
  window_->standAside = false;
  applyRoles();
  flushRequests();
}

}  // namespace posix_layer
