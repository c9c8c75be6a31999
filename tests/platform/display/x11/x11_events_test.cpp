// SPDX-License-Identifier: MIT
// X events to display events, without a server: the buttons, the wheel, the
// modifiers, pointer motion, exposures, and the sizes and destructions that
// keep the record of our windows.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

// After GoogleTest, whose names Xlib's None and Bool macros would replace.
#include <X11/Xlib.h>

#include "display/x11/x11_display.h"

namespace {

using posix_layer::DisplayEvent;

// Hand-made XEvent structures go through translateX11Event, with no server behind them, against a
// record that knows one window, kOurs. A false return means the event yields nothing, a true one
// that the DisplayEvent was filled in. One parameterized test runs the kCases table of input and
// exposures. Two more send events that also change the record, so there the order of the calls
// matters.
const ::Window kOurs = 0x100, kForeign = 0x200;

// The window and root positions differ, so a row shows which pair was taken: buttons expect (10,
// 20), the wheel (310, 420).
XEvent button(int type, unsigned number, unsigned state, ::Window window = kOurs) {
  XEvent ev = {};
  ev.type = type;
  ev.xbutton.window = window;
  ev.xbutton.button = number;
  ev.xbutton.state = state;
  ev.xbutton.x = 10;
  ev.xbutton.y = 20;
  ev.xbutton.x_root = 310;
  ev.xbutton.y_root = 420;
  return ev;
}

XEvent motion(unsigned state, ::Window window = kOurs) {
  XEvent ev = {};
  ev.type = MotionNotify;
  ev.xmotion.window = window;
  ev.xmotion.state = state;
  ev.xmotion.x = -5;  // a pointer left of the window, as on a second monitor
  ev.xmotion.y = 7;
  return ev;
}

// count is the number of Expose events still to follow, so 0 marks the last of a run.
XEvent expose(int count) {
  XEvent ev = {};
  ev.type = Expose;
  ev.xexpose.window = kOurs;
  ev.xexpose.count = count;
  return ev;
}

XEvent mapped() {
  XEvent ev = {};
  ev.type = MapNotify;
  ev.xmap.window = kOurs;
  return ev;
}

// One row: an event and what should come out of it. When translated is false, the fields after it
// are fillers that are not compared.
struct Case {
  const char* name;
  XEvent event;
  bool translated;
  DisplayEvent::Kind kind;
  int x, y, button, wheelDelta;
  unsigned heldButtons;
  bool shift, control;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// X gives the button state from just before the event: a press of button 1 with Button3Mask
// expects only MK_RBUTTON, and the release of button 3 still expects it. A wheel notch is a press
// and a release of button 4 or 5, so the release must yield nothing or the notch would count
// twice.
const Case kCases[] = {
    {"LeftPressWithRightHeldAndShift", button(ButtonPress, 1, Button3Mask | ShiftMask), true,
     DisplayEvent::ButtonDown, 10, 20, 1, 0, MK_RBUTTON, true, false},
    {"MiddlePress", button(ButtonPress, 2, 0), true, DisplayEvent::ButtonDown, 10, 20, 2, 0, 0,
     false, false},
    {"RightRelease", button(ButtonRelease, 3, Button3Mask), true, DisplayEvent::ButtonUp, 10, 20, 3,
     0, MK_RBUTTON, false, false},
    {"WheelUpAtTheScreenPosition", button(ButtonPress, 4, 0), true, DisplayEvent::Wheel, 310, 420,
     0, 120, 0, false, false},
    {"WheelDown", button(ButtonPress, 5, ControlMask), true, DisplayEvent::Wheel, 310, 420, 0, -120,
     0, false, true},
    {"WheelReleaseIgnored", button(ButtonRelease, 4, 0), false, DisplayEvent::Wheel, 0, 0, 0, 0, 0,
     false, false},
    {"SideButtonIgnored", button(ButtonPress, 8, 0), false, DisplayEvent::ButtonDown, 0, 0, 0, 0, 0,
     false, false},
    {"PressOnAnotherWindowIgnored", button(ButtonPress, 1, 0, kForeign), false,
     DisplayEvent::ButtonDown, 0, 0, 0, 0, 0, false, false},
    {"MotionWithLeftAndMiddleHeld", motion(Button1Mask | Button2Mask | ControlMask), true,
     DisplayEvent::Motion, -5, 7, 0, 0, MK_LBUTTON | MK_MBUTTON, false, true},
    {"MotionOnAnotherWindowIgnored", motion(0, kForeign), false, DisplayEvent::Motion, 0, 0, 0, 0,
     0, false, false},
    {"LastExposure", expose(0), true, DisplayEvent::Exposed, 0, 0, 0, 0, 0, false, false},
    {"ExposureWithMoreToComeIgnored", expose(2), false, DisplayEvent::Exposed, 0, 0, 0, 0, 0, false,
     false},
    {"UnhandledTypeIgnored", mapped(), false, DisplayEvent::Exposed, 0, 0, 0, 0, 0, false, false},
};

class X11EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size differs from the 320 by 200 sent later, so the first ConfigureNotify is a change.
    windows.ours[kOurs] = posix_layer::X11Window{0, false, 640, 480};
    // Both grabs are put on kOurs so that its destruction has something to clear.
    windows.keyboardGrabbed = windows.pointerGrabbed = true;
    windows.grabWindow = kOurs;
  }
  bool translate(const XEvent& ev, DisplayEvent* out) {
    return posix_layer::translateX11Event(nullptr, windows, ev, out);
  }
  posix_layer::X11Windows windows;
};

class X11InputEventsTest : public X11EventsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(X11InputEventsTest, Translates) {
  const Case& c = GetParam();
  DisplayEvent out;
  ASSERT_EQ(translate(c.event, &out), c.translated);
  if (!c.translated) return;
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.window, kOurs);
  EXPECT_EQ(out.x, c.x);
  EXPECT_EQ(out.y, c.y);
  EXPECT_EQ(out.button, c.button);
  EXPECT_EQ(out.wheelDelta, c.wheelDelta);
  EXPECT_EQ(out.heldButtons, c.heldButtons);
  EXPECT_EQ(out.shift, c.shift);
  EXPECT_EQ(out.control, c.control);
}

INSTANTIATE_TEST_SUITE_P(Events, X11InputEventsTest, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes only letters, digits and underscores here and no
                           // duplicates, so a new row needs such a name.
                           return std::string(info.param.name);
                         });

TEST_F(X11EventsTest, ANewSizeIsReportedOnceAndRemembered) {
  XEvent ev = {};
  ev.type = ConfigureNotify;
  ev.xconfigure.window = kOurs;
  ev.xconfigure.width = 320;
  ev.xconfigure.height = 200;
  DisplayEvent out;
  ASSERT_TRUE(translate(ev, &out));
  EXPECT_EQ(out.kind, DisplayEvent::Resized);
  EXPECT_EQ(out.width, 320);
  EXPECT_EQ(out.height, 200);
  EXPECT_EQ(windows.ours[kOurs].width, 320);
  EXPECT_EQ(windows.ours[kOurs].height, 200);
  // The first call stored 320 by 200 in the record, so the same event now matches it.
  EXPECT_FALSE(translate(ev, &out)) << "a move or restack at the same size is no resize";
}

TEST_F(X11EventsTest, DestroyingOurWindowForgetsItAndItsGrab) {
  XEvent ev = {};
  ev.type = DestroyNotify;
  // The end of another window comes first: it yields nothing, and kOurs must still be in the
  // record for the next call.
  ev.xdestroywindow.window = kForeign;
  DisplayEvent out;
  EXPECT_FALSE(translate(ev, &out));
  ev.xdestroywindow.window = kOurs;
  ASSERT_TRUE(translate(ev, &out));
  EXPECT_EQ(out.kind, DisplayEvent::Destroyed);
  EXPECT_EQ(out.window, kOurs);
  EXPECT_FALSE(windows.isOurs(kOurs));
  EXPECT_FALSE(windows.keyboardGrabbed);
  EXPECT_FALSE(windows.pointerGrabbed);
  EXPECT_EQ(windows.grabWindow, 0u);
  EXPECT_FALSE(translate(ev, &out)) << "a second notice of the same window";
}

}  // namespace
