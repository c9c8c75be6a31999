// SPDX-License-Identifier: MIT
// X events to display events: one function per event type, found through a
// table; the layer turns the results into window messages.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "display/key_names.h"
#include "display/x11/x11_display.h"

namespace posix_layer {
namespace {

// Shift, Control and the held buttons of an input event's state.
void setModifiers(DisplayEvent* out, unsigned state) {
  // X reports the state as it was just before the event, so a button's own press is not yet among
  // the held buttons.
  out->shift = (state & ShiftMask) != 0;
  out->control = (state & ControlMask) != 0;
  out->heldButtons = ((state & Button1Mask) ? MK_LBUTTON : 0) |
                     ((state & Button2Mask) ? MK_MBUTTON : 0) |
                     ((state & Button3Mask) ? MK_RBUTTON : 0);
}

bool translateKey(::Display*, X11Windows& windows, const XEvent& ev, DisplayEvent* out) {
  XKeyEvent key = ev.xkey;  // XLookupKeysym wants a non-const event
  if (!windows.isOurs(key.window)) return false;
  out->kind = ev.type == KeyPress ? DisplayEvent::KeyDown : DisplayEvent::KeyUp;
  out->window = key.window;
  out->virtualKey = virtualKeyOfKeysym((uint32_t)XLookupKeysym(&key, 0));
  out->scanCode = key.keycode >= 8 ? key.keycode - 8 : 0;
  out->alt = (key.state & Mod1Mask) != 0;
  setModifiers(out, key.state);
  return true;
}

// Buttons 1-3 are the left, middle and right buttons; 4 and 5 turn the wheel
// (a press only) at a screen position, as WM_MOUSEWHEEL reports it.
bool translateButton(::Display*, X11Windows& windows, const XEvent& ev, DisplayEvent* out) {
  const XButtonEvent& b = ev.xbutton;
  if (!windows.isOurs(b.window)) return false;
  out->window = b.window;
  out->x = b.x;
  out->y = b.y;
  setModifiers(out, b.state);
  if (b.button == Button4 || b.button == Button5) {
    // A wheel notch arrives as a press and a release; reporting both would scroll twice.
    if (ev.type == ButtonRelease) return false;
    out->kind = DisplayEvent::Wheel;
    out->wheelDelta = b.button == Button4 ? 120 : -120;
    // Replaces the window coordinates stored above with root coordinates.
    out->x = b.x_root;
    out->y = b.y_root;
    return true;
  }
  if (b.button < Button1 || b.button > Button3) return false;
  out->kind = ev.type == ButtonPress ? DisplayEvent::ButtonDown : DisplayEvent::ButtonUp;
  out->button = (int)b.button;
  return true;
}

bool translateMotion(::Display*, X11Windows& windows, const XEvent& ev, DisplayEvent* out) {
  const XMotionEvent& m = ev.xmotion;
  if (!windows.isOurs(m.window)) return false;
  out->kind = DisplayEvent::Motion;
  out->window = m.window;
  out->x = m.x;
  out->y = m.y;
  setModifiers(out, m.state);
  return true;
}

// Only the last of a series of exposures.
bool translateExpose(::Display*, X11Windows& windows, const XEvent& ev, DisplayEvent* out) {
  // count is the number of exposures still to follow, so 0 marks the last.
  if (ev.xexpose.count != 0 || !windows.isOurs(ev.xexpose.window)) return false;
  out->kind = DisplayEvent::Exposed;
  out->window = ev.xexpose.window;
  return true;
}

bool translateConfigure(::Display* dpy, X11Windows& windows, const XEvent& ev, DisplayEvent* out) {
  const XConfigureEvent& c = ev.xconfigure;
  auto own = windows.ours.find(c.window);
  // Events for a parent outside ours arrive because createWindow selects StructureNotifyMask on
  // it.
  if (own == windows.ours.end()) {
    // A preview follows the size of the window it lives in.
    for (auto& w : windows.ours)
      if (w.second.foreignParent && w.second.parent == c.window)
        XResizeWindow(dpy, w.first, (unsigned)c.width, (unsigned)c.height);
    return false;
  }
  // A mere move also sends ConfigureNotify; only a changed size is reported and recorded.
  if (c.width == own->second.width && c.height == own->second.height) return false;
  own->second.width = c.width;
  own->second.height = c.height;
  out->kind = DisplayEvent::Resized;
  out->window = c.window;
  out->width = c.width;
  out->height = c.height;
  return true;
}

bool translateDestroy(::Display*, X11Windows& windows, const XEvent& ev, DisplayEvent* out) {
  ::Window window = ev.xdestroywindow.window;
  auto own = windows.ours.find(window);
  if (own == windows.ours.end()) return false;
  // destroyWindow erases its entry before the X window goes, so this point is reached only for
  // windows that ended some other way.
  windows.ours.erase(own);
  if (windows.grabWindow == window || windows.inputWindow == window) windows.forgetGrab();
  out->kind = DisplayEvent::Destroyed;
  out->window = window;
  return true;
}

typedef bool (*Translator)(::Display*, X11Windows&, const XEvent&, DisplayEvent*);

const struct {
  int type;
  Translator translate;
} kTranslators[] = {
    {KeyPress, translateKey},
    {KeyRelease, translateKey},
    {ButtonPress, translateButton},
    {ButtonRelease, translateButton},
    {MotionNotify, translateMotion},
    {Expose, translateExpose},
    {ConfigureNotify, translateConfigure},
    {DestroyNotify, translateDestroy},
};

}  // namespace

bool translateX11Event(::Display* dpy, X11Windows& windows, const XEvent& ev, DisplayEvent* out) {
  *out = DisplayEvent();
  for (const auto& t : kTranslators)
    if (t.type == ev.type) return t.translate(dpy, windows, ev, out);
  return false;
}

}  // namespace posix_layer
