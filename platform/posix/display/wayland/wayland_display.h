// SPDX-License-Identifier: MIT
// The wayland display: the connection, the globals, the event loop and the
// calls of the display interface (wayland_display.cpp). What hangs off it
// has a type of its own, and each object owns what hangs off it:
//
//   WaylandDisplay
//     outputs (WaylandOutput, wayland_output.cpp), in the order announced
//       its surface while the saver window is shown (WaylandSurface,
//       wayland_surface.cpp)
//         its black buffer, and while it shows the animation its frames
//         (WaylandFrames, wayland_frames.cpp): buffers, frame callback
//     the seat (WaylandSeat, wayland_seat.cpp, keys in wayland_keys.cpp)
//     where the pointer is (WaylandPointer): it outlives the seat
//     the saver window (WaylandSaverWindow) and the lock that tells other
//     processes it is shown (wayland_lock.cpp)
//
// The one kind of window this display makes is a screen-covering saver
// window: a layer surface on the overlay layer for every output, the
// animation on one of them, black on the others. Its client coordinates are
// the compositor's logical layout, so that pointer positions on every output
// lie in one space. Other programs' windows cannot be seen here, and the
// pointer cannot be moved.
//
// One event loop reads and dispatches; handlers only record and send
// requests, and never run a round trip or a dispatch of their own. What a
// handler cannot finish in place (a surface the compositor closed) is
// finished after the dispatch. A failed read, flush or dispatch is the
// compositor going away, handled in one place: nothing is sent any more,
// and the message loop ends. HAMON_DEBUG=wayland tells what went wrong.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_DISPLAY_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_DISPLAY_H

#include <wayland-client.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/wayland/wayland_output.h"
#include "display/wayland/wayland_seat.h"
#include "display/wayland/wayland_surface.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace posix_layer {

// How long a round trip may take before the compositor counts as stuck.
constexpr int kRoundtripMs = 2000;

// What the registry offered and the display bound; the display owns them.
struct WaylandGlobals {
  wl_display* dpy = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  uint32_t layerShellVersion = 0;
  zxdg_output_manager_v1* xdgOutputManager = nullptr;
  // Offered, not bound: what a screen locker needs to lock this compositor.
  bool sessionLock = false;     // ext_session_lock_manager_v1
  bool inputInhibitor = false;  // zwlr_input_inhibit_manager_v1
};

// Where the pointer was last seen, in the layout.
struct WaylandPointer {
  bool known = false;
  int x = 0, y = 0;
};

// The saver window: the layer's record of it (its id and the animated
// output's size in pixels), what its surfaces are asked to do, and the lock.
struct WaylandSaverWindow {
  NativeWindow id = 0;
  int width = 0, height = 0;
  // Whether the surfaces take the keyboard, and whether they stand aside
  // for a screen locker.
  bool inputWanted = false;
  bool standAside = false;
  std::string lockPath;
  int lockFd = -1;
};

// The lock a shown saver window holds, named after the Wayland display and
// the window's class, in $XDG_RUNTIME_DIR: "" when there is no place for it.
// The kernel lets go of it when its holder ends, however it ends.
std::string windowLockPath(const char* className);
// The descriptor that holds the lock, or -1 when another process holds it
// or it cannot be taken.
int takeWindowLock(const std::string& path);
// Whether another process holds it now.
bool windowLockHeld(const std::string& path);

class WaylandDisplay : public Display {
 public:
  // Connects to the compositor of $WAYLAND_DISPLAY (else wayland-0 in
  // $XDG_RUNTIME_DIR). With no compositor, or one without a layer shell,
  // null with the reason in `why`.
  static WaylandDisplay* open(std::string* why);
  ~WaylandDisplay() override;

  int screenWidth() override;
  int screenHeight() override;
  bool canWarpPointer() override { return false; }
  bool seesOtherWindows() override { return false; }
  bool windowExists(NativeWindow window) override;
  bool windowScreenRect(NativeWindow window, RECT* rect) override;
  NativeWindow createWindow(const WindowRequest& request) override;
  void showWindow(NativeWindow window, bool takeInput) override;
  void destroyWindow(NativeWindow window) override;
  bool otherProcessShows(const char* className) override;
  void fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) override;
  void present(NativeWindow window, int x, int y, const FrameRows& rows) override;
  void flush() override;
  bool cursorPos(POINT* point) override;
  void setCursorVisible(bool visible) override;
  void releaseInput() override;
  void takeInput() override;
  uint64_t now() override;
  bool pollEvent(DisplayEvent* event) override;
  bool wait(int64_t timeoutMs) override;
  bool waitOrReadable(int64_t timeoutMs, int fd) override;
  // The layer has already written the message to standard error.
  void messageBox(HWND, LPCSTR, LPCSTR, UINT, const char*, const char*) override {}
  // swaylock, where the compositor offers what it locks with: a session
  // lock, or an input inhibitor beside the layer shell.
  const char* defaultLocker() override;

  // For the display's parts: what they are told and what they tell.
  const WaylandGlobals& globals() const { return globals_; }
  // The saver window's id, 0 when none is shown.
  NativeWindow shownWindow() const { return window_ ? window_->id : 0; }
  void post(const DisplayEvent& event) { events_.push_back(event); }
  // The surface of ours that `surface` is, if any.
  WaylandSurface* surfaceOf(wl_surface* surface) const;
  const WaylandPointer& pointer() const { return pointer_; }
  void pointerSeen(int x, int y);
  bool cursorVisible() const { return cursorVisible_; }
  // An output is complete, or has changed.
  void outputReady(WaylandOutput& output);
  // The animated surface has frames of this size (pixels).
  void animationSized(int width, int height);
  // The compositor closed a surface whose output stays: the window ends.
  void surfaceClosedByCompositor() { windowClosed_ = true; }
  // One of our surfaces is going.
  void surfaceGone(wl_surface* surface);

 private:
  WaylandDisplay() = default;
  bool connect(std::string* why);
  bool live() const { return globals_.dpy && !lost_; }
  // The one place where the connection ends: said once, then nothing is
  // sent any more.
  void connectionLost(const char* what);
  // Waits until the compositor has handled every request sent so far, or
  // `timeoutMs` passed; false when it did not answer.
  bool roundtrip(int timeoutMs);
  // Reads what the compositor sent within `timeoutMs` (0: only what is
  // there) and runs its handlers; also ends when `extraFd` turns readable.
  bool readAndDispatch(int timeoutMs, int extraFd);
  void dispatchPending();
  void flushRequests();
  // What handlers left to do.
  void settle();

  static void registryGlobal(void* data, wl_registry* registry, uint32_t name,
                             const char* interface, uint32_t version);
  static void registryGlobalRemove(void* data, wl_registry*, uint32_t name);
  static void syncDone(void* data, wl_callback*, uint32_t);
  static const wl_registry_listener kRegistryListener;
  static const wl_callback_listener kSyncListener;
  void bindGlobal(uint32_t name, const char* interface, uint32_t version);
  void removeGlobal(uint32_t name);

  // The output the animation runs on when a window is made now: the one
  // HAMON_OUTPUT names, else the first one announced.
  WaylandOutput* preferredOutput() const;
  WaylandSurface* animatedSurface() const;
  // The animation on `surface` (null: nowhere); the one that showed it
  // shows black first.
  void animate(WaylandSurface* surface);
  void chooseAnimated();
  WaylandSurface::Role role() const;
  // A layer shell of version 1 cannot move a surface to another layer: its
  // surfaces stand aside by going.
  bool releaseInputUnmaps() const;
  void cover(WaylandOutput& output);
  void applyRoles();
  void uncoverAll();
  // The window goes: its surfaces, its lock.
  void endWindow();

  WaylandGlobals globals_;
  wl_registry* registry_ = nullptr;
  bool lost_ = false;
  std::vector<std::unique_ptr<WaylandOutput>> outputs_;
  std::unique_ptr<WaylandSeat> seat_;
  WaylandPointer pointer_;
  bool cursorVisible_ = true;
  std::unique_ptr<WaylandSaverWindow> window_;
  bool windowClosed_ = false;
  std::deque<DisplayEvent> events_;
};

}  // namespace posix_layer

#endif
