// SPDX-License-Identifier: MIT
// The x11 display's parts, shared by its files: the connection
// (x11_display.cpp), our windows (x11_windows.cpp), the translation
// of X events (x11_events.cpp) and the frames (x11_frames.h).
//
// X errors never end the process: protocol errors are counted and checked
// where a call's success matters (a bad window id fails the creation), and a
// lost connection marks the display gone, after which Xlib is not called
// again and the message loop ends.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_X11_X11_DISPLAY_H
#define HAMON_PLATFORM_POSIX_DISPLAY_X11_X11_DISPLAY_H

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <string>

#include "display/display.h"
#include "display/x11/x11_frames.h"

namespace posix_layer {

// The connection to the server named by $DISPLAY and its default screen.
struct X11Connection {
  ::Display* dpy = nullptr;
  int screen = 0;
  ::Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;

  // Connects, with error handlers that count protocol errors and mark the
  // connection lost instead of ending the process. false: no server answers.
  bool open();
  // Connected and not lost: Xlib may be called.
  bool live() const;
  // Protocol errors seen so far, for settle.
  int errors() const;
  // Makes the queued requests reach the server and tells whether any of them
  // failed since errors() answered `before`.
  bool settle(int before) const;
};

uint64_t monotonicMs();

// One of the windows this process created.
struct X11Window {
  NativeWindow parent;  // 0: a top-level window
  bool foreignParent;   // inside another program's window (a preview)
  int width, height;
};

// Our windows and the keyboard and pointer grabs one of them holds.
struct X11Windows {
  std::map<NativeWindow, X11Window> ours;
  bool keyboardGrabbed = false, pointerGrabbed = false;
  NativeWindow grabWindow = 0;
  // The window that takes the input, and whether its grabs are wanted now
  // (not while a screen locker has them); a grab not held is tried again
  // at `nextGrabTry` (monotonic milliseconds).
  NativeWindow inputWindow = 0;
  bool inputWanted = false;
  uint64_t nextGrabTry = 0;

  bool isOurs(NativeWindow window) const { return ours.count(window) != 0; }
  void forgetGrab() {
    keyboardGrabbed = pointerGrabbed = false;
    grabWindow = 0;
    inputWindow = 0;
    inputWanted = false;
  }
  bool missingGrab() const { return inputWanted && !(keyboardGrabbed && pointerGrabbed); }
};

// The display-neutral event for an X event, if it is one the layer wants.
// Keeps `windows` up to date with sizes and destructions, and makes previews
// follow the size of the window they live in.
bool translateX11Event(::Display* dpy, X11Windows& windows, const XEvent& ev, DisplayEvent* out);

class X11Display : public Display {
 public:
  X11Display();
  ~X11Display() override;

  int screenWidth() override;
  int screenHeight() override;
  bool canWarpPointer() override { return true; }
  bool seesOtherWindows() override { return true; }
  NativeWindow rootWindow() override;
  bool windowExists(NativeWindow window) override;
  bool windowScreenRect(NativeWindow window, RECT* rect) override;
  NativeWindow createWindow(const WindowRequest& request) override;
  void showWindow(NativeWindow window, bool takeInput) override;
  void destroyWindow(NativeWindow window) override;
  NativeWindow findTopLevel(const char* className, const char* title) override;
  NativeWindow foregroundWindow() override;
  void fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) override;
  void present(NativeWindow window, int x, int y, const FrameRows& rows) override;
  void flush() override;
  bool cursorPos(POINT* point) override;
  bool warpPointer(int x, int y) override;
  void setCursorVisible(bool visible) override;
  void releaseInput() override;
  void takeInput() override;
  uint64_t now() override { return monotonicMs(); }
  bool pollEvent(DisplayEvent* event) override;
  bool wait(int64_t timeoutMs) override;
  bool waitOrReadable(int64_t timeoutMs, int fd) override;
  // Nothing to show: the layer has already written the message to standard error.
  void messageBox(HWND, LPCSTR, LPCSTR, UINT, const char*, const char*) override {}

 private:
  bool live() const { return x_.live(); }
  bool attributes(NativeWindow window, XWindowAttributes* a);
  bool readString(::Window window, Atom property, std::string* out);
  void grabInput(NativeWindow window);
  void tryGrabs();
  void retryGrabs();

  X11Connection x_;
  GC gc_ = nullptr;
  Atom classAtom_ = 0;
  Cursor invisible_ = 0;
  bool cursorVisible_ = true;
  X11Windows windows_;
  X11Frames frames_;
};

}  // namespace posix_layer

#endif
