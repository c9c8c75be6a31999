// SPDX-License-Identifier: MIT
// The wayland display's parts, shared by its files: the connection and the
// calls of the display interface (wayland_display.cpp), the outputs
// (wayland_outputs.cpp), the layer surfaces that make up the saver window
// (wayland_surfaces.cpp), the seat's keyboard and pointer (wayland_input.cpp,
// with the keys in wayland_keys.cpp), the frames (wayland_frames.cpp) and the
// lock that tells other processes a saver is shown (wayland_lock.cpp).
//
// The one kind of window this display makes is a screen-covering saver
// window: a layer surface on the overlay layer for every output, the
// animation on one of them, black on the others. Its client coordinates are
// the compositor's logical layout, so that pointer positions on every output
// lie in one space. Other programs' windows cannot be seen or used here.
//
// Protocol errors and a lost connection never end the process: the display
// is then gone, nothing is sent any more, and the message loop ends.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_DISPLAY_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_DISPLAY_H

#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/wayland/wayland_frames.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace posix_layer {

struct WaylandOutput {
  uint32_t globalName = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;
  std::string name, xdgName;          // wl_output's (version 4) and xdg-output's
  int modeWidth = 0, modeHeight = 0;  // the current mode, in physical pixels
  int transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int scale = 1;
  int x = 0, y = 0;                         // the position in the logical layout
  int logicalWidth = 0, logicalHeight = 0;  // 0 until xdg-output tells them
  bool ready = false;                       // its first done event has come
};

class WaylandDisplay;

// How long a round trip may take before the compositor counts as stuck.
constexpr int kRoundtripMs = 2000;

// The layer surface that covers one output.
struct WaylandSurface {
  WaylandDisplay* owner = nullptr;
  WaylandOutput* output = nullptr;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  wl_buffer* black = nullptr;  // what it shows without the animation
  int blackWidth = 0, blackHeight = 0;
  int width = 0, height = 0;  // the configured size, logical
  bool mapped = false;        // has content attached
  bool animated = false;
  bool closed = false;  // the compositor closed it
};

// The seat's keyboard and pointer.
struct WaylandInput {
  wl_seat* seat = nullptr;
  uint32_t seatName = 0;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  // The surface of ours under the pointer, and the serial of its entry.
  wl_surface* pointerSurface = nullptr;
  uint32_t enterSerial = 0;
  // Where the pointer is in the layout, and what the layer reports: that
  // position plus `offset`, which a SetCursorPos moves (a client cannot move
  // the pointer here). A position asked for before the pointer was seen is
  // `promised`, and the first position seen is then reported as it.
  bool positionKnown = false;
  int x = 0, y = 0;
  int offsetX = 0, offsetY = 0;
  bool promised = false;
  int promisedX = 0, promisedY = 0;
  unsigned heldButtons = 0;  // MK_LBUTTON | MK_MBUTTON | MK_RBUTTON
  bool cursorVisible = true;
  wl_cursor_theme* cursorTheme = nullptr;
  wl_surface* cursorSurface = nullptr;
  int hotspotX = 0, hotspotY = 0;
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
  bool windowExists(NativeWindow window) override;
  bool windowScreenRect(NativeWindow window, RECT* rect) override;
  NativeWindow createWindow(const WindowRequest& request) override;
  void showWindow(NativeWindow window, bool takeInput) override;
  void destroyWindow(NativeWindow window) override;
  NativeWindow findTopLevel(const char* className, const char* title) override;
  NativeWindow foregroundWindow() override { return 0; }
  void fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) override;
  void present(NativeWindow window, int x, int y, const FrameRows& rows) override;
  void flush() override;
  bool cursorPos(POINT* point) override;
  bool setCursorPos(int x, int y) override;
  void setCursorVisible(bool visible) override;
  void releaseInput() override;
  void takeInput() override;
  uint64_t now() override;
  bool pollEvent(DisplayEvent* event) override;
  bool wait(int64_t timeoutMs) override;
  bool waitOrReadable(int64_t timeoutMs, int fd) override;
  // The layer has already written the message to standard error.
  void messageBox(HWND, LPCSTR, LPCSTR, UINT, const char*, const char*) override {}
  const char* defaultLocker() override { return "swaylock"; }

  // What the display's files share.
  wl_display* dpy = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  uint32_t layerShellVersion = 0;
  zxdg_output_manager_v1* xdgOutputManager = nullptr;
  std::vector<std::unique_ptr<WaylandOutput>> outputs;  // in the order announced
  WaylandInput input;
  WaylandFrames frames;

  // The saver window, 0 when there is none, and the size the layer's record
  // of it has (the animated output's in pixels).
  NativeWindow window = 0;
  int windowWidth = 0, windowHeight = 0;
  std::vector<std::unique_ptr<WaylandSurface>> surfaces;
  WaylandSurface* animated = nullptr;
  // Whether the surfaces take the keyboard, and whether they stand aside
  // for a screen locker.
  bool inputWanted = false;
  bool standAside = false;
  // A surface was closed: find out after a round trip whether its output
  // went away or the compositor closed the window.
  bool closedSeen = false, settling = false;
  std::deque<DisplayEvent> events;

  bool live() const { return dpy && !lost_; }
  void post(const DisplayEvent& event) { events.push_back(event); }
  // Waits until the compositor has handled every request sent so far, or
  // `timeoutMs` passed; false when the connection is gone.
  bool roundtrip(int timeoutMs);
  // Marks the display gone when the connection has failed.
  bool checkConnection();

  // wayland_outputs.cpp.
  void addOutput(uint32_t name, uint32_t version);
  void watchXdgOutputs();
  void removeOutput(uint32_t name);
  WaylandOutput* findOutput(wl_output* output);
  void outputReady(WaylandOutput* output);
  // The output the animation runs on when a window is made now.
  WaylandOutput* preferredOutput();
  // An output's size in the layout, and in pixels.
  void logicalSize(const WaylandOutput* output, int* width, int* height) const;

  // wayland_surfaces.cpp: the saver window's surfaces.
  void coverOutput(WaylandOutput* output);
  void uncoverOutput(WaylandOutput* output);
  void surfaceConfigured(WaylandSurface* s, uint32_t serial, int width, int height);
  // Gives the surface content of its size and its output's scale.
  void fitSurface(WaylandSurface* s);
  void surfaceClosed(WaylandSurface* s);
  void settleClosedSurfaces();
  void animate(WaylandSurface* s);
  void chooseAnimated();
  void applyInputState();
  void destroySurface(WaylandSurface* s);
  void destroySurfaces();
  WaylandSurface* surfaceOf(wl_surface* surface);

  // wayland_input.cpp: the seat.
  void bindSeat(uint32_t name, uint32_t version);
  void releaseSeat();
  void applyCursor();
  // A pointer position seen on surface `s`, in surface coordinates.
  void pointerAt(WaylandSurface* s, wl_fixed_t x, wl_fixed_t y);

 private:
  WaylandDisplay() = default;
  bool connect(std::string* why);
  void dispatchPending();
  bool readAndDispatch(int timeoutMs, int extraFd);

  bool lost_ = false;
  int lockFd_ = -1;
  std::string lockPath_;
};

}  // namespace posix_layer

#endif
