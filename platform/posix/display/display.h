// SPDX-License-Identifier: MIT
// The one small interface behind which the layer's displays sit: x11 (a real
// X server), wayland (a compositor with a layer shell) and headless (memory,
// a virtual clock, scripted input). Nothing above it knows which one runs.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_DISPLAY_H
#define HAMON_PLATFORM_POSIX_DISPLAY_DISPLAY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "windows_api.h"

namespace posix_layer {

// A display's window id: an X window id on x11. 0 is "no window".
typedef uint64_t NativeWindow;

// Input and window events in a display-neutral form; the layer turns them
// into window messages.
struct DisplayEvent {
  enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion, Wheel, Exposed, Resized, Destroyed };
  Kind kind;
  NativeWindow window;
  int x, y;             // client coordinates (buttons, motion)
  int button;           // 1 left, 2 middle, 3 right
  unsigned virtualKey;  // keys
  unsigned scanCode;
  bool alt, shift, control;
  unsigned heldButtons;  // MK_LBUTTON | MK_MBUTTON | MK_RBUTTON
  int width, height;     // Resized
  int wheelDelta;
};

struct WindowRequest {
  NativeWindow parent;  // 0: a top-level window on the root
  int x, y, width, height;
  bool topmostPopup;  // a screen-covering saver window: override-redirect, takes the input
  const char* className;
  const char* title;
};

// Bottom-up 24-bit rows handed to present: `first` is the topmost row on the
// screen, the next row down is at first + step (step is negative for a
// bottom-up bitmap). Pixels are blue, green, red.
//
// `record`, when not null, is the drawing's own note of where it may hold
// colour: for row r (0 the topmost) recordWords words from
// record + r * recordWords, bit k set when pixels k * recordGrain to
// (k + 1) * recordGrain - 1 of the row may be other than black; every pixel
// outside the set blocks is black. Without one a display finds the coloured
// pixels by reading the rows.
struct FrameRows {
  const BYTE* first;
  ptrdiff_t step;
  int width, height;
  const uint64_t* record = nullptr;
  int recordWords = 0;
  int recordGrain = 0;
};

class Display {
 public:
  virtual ~Display() = default;

  virtual int screenWidth() = 0;
  virtual int screenHeight() = 0;

  // What the display can do; the layer stands in for the rest, and asks no
  // display for what it cannot do.
  // Whether warpPointer moves the pointer. Where it cannot, the layer moves
  // the positions it reports instead (cursor.cpp).
  virtual bool canWarpPointer() = 0;
  // Whether other programs' windows can be seen: the root window, top-level
  // windows found by class, windows named by id. Where they cannot, only
  // this process's windows exist, and otherProcessShows tells of another
  // saver.
  virtual bool seesOtherWindows() = 0;

  // Windows, ours or (where seesOtherWindows) another program's.
  virtual bool windowExists(NativeWindow window) = 0;
  virtual bool windowScreenRect(NativeWindow window, RECT* rect) = 0;
  virtual NativeWindow createWindow(const WindowRequest& request) = 0;
  virtual void showWindow(NativeWindow window, bool takeInput) = 0;
  virtual void destroyWindow(NativeWindow window) = 0;
  // Other programs' windows, where seesOtherWindows: the root window of the
  // default screen (0 when no display answers), the top-level windows of
  // our class (another process's, not ours), the foreground window.
  virtual NativeWindow rootWindow() { return 0; }
  virtual NativeWindow findTopLevel(const char*, const char*) { return 0; }
  virtual NativeWindow foregroundWindow() { return 0; }
  // Where other programs' windows cannot be seen: whether another process
  // shows a top-level window of this class now.
  virtual bool otherProcessShows(const char*) { return false; }

  // Drawing: a rectangle of one colour (0xRRGGBB), and rows of pixels.
  virtual void fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) = 0;
  virtual void present(NativeWindow window, int x, int y, const FrameRows& rows) = 0;
  virtual void flush() = 0;

  // The pointer: where it is on the screen, false when the display cannot
  // tell (gone, or it has not seen the pointer yet); and, where
  // canWarpPointer, moving it.
  virtual bool cursorPos(POINT* point) = 0;
  virtual bool warpPointer(int, int) { return false; }
  virtual void setCursorVisible(bool visible) = 0;

  // The keyboard and pointer grabs of the window that takes the input: let go
  // of them so that another program (a screen locker) can take them, and take
  // them back afterwards.
  virtual void releaseInput() {}
  virtual void takeInput() {}

  // Time in milliseconds and events.
  virtual uint64_t now() = 0;
  // Takes the next pending event without waiting.
  virtual bool pollEvent(DisplayEvent* event) = 0;
  // Waits until an event may be pending or `timeoutMs` has passed (-1: no
  // limit). Returns false when nothing can arrive any more: the server is
  // gone, or a headless run has used up its script and its time.
  virtual bool wait(int64_t timeoutMs) = 0;
  // The same, while the layer also waits on something outside it: the wait
  // ends early too when `fd` (if not -1) becomes readable, and it runs in
  // real time on every display.
  virtual bool waitOrReadable(int64_t timeoutMs, int fd);
  // The message box text, already converted to UTF-8.
  virtual void messageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, const char* textUtf8,
                          const char* captionUtf8) = 0;
  // The screen locker found on PATH when $HAMON_LOCKER names none; null
  // when this display has none that can lock it.
  virtual const char* defaultLocker() { return "xsecurelock"; }
};

// The display in use, chosen on first use. HAMON_DISPLAY "x11", "wayland"
// or "headless" names it. Otherwise: wayland when a compositor answers
// ($WAYLAND_DISPLAY, else wayland-0 in $XDG_RUNTIME_DIR) and has a layer
// shell, else x11 through $DISPLAY (which fails every window creation when
// no server answers). The daemons' ways and a preview into a given window
// name X windows, and take x11 whenever $DISPLAY is set. With neither, every
// window creation fails after one line that says what is missing.
Display& display();
// Replaces the display (tests); the layer takes ownership.
void setDisplay(Display* display);

Display* newX11Display();
// A compositor's display, or null with the reason in `why`.
Display* newWaylandDisplay(std::string* why);
class HeadlessDisplay;
HeadlessDisplay* newHeadlessDisplay(int width, int height);

}  // namespace posix_layer

#endif
