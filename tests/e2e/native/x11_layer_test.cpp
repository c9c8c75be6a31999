// The layer on a real X server (the display of scripts/with-xvfb): what it
// answers about other programs' windows, and how its windows inside them
// are made.
#include <gtest/gtest.h>

#include <cstdlib>

#include "display.h"
#include "windows_api.h"

// Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

}  // namespace
