// SPDX-License-Identifier: MIT
// The x11 display's windows: ours (created, shown, destroyed) and other
// programs' (found by the class property our top-level windows carry).
#include <X11/Xatom.h>
#include <strings.h>

#include <cstring>

#include "display/x11/x11_display.h"

namespace posix_layer {
namespace {

// X window ids have 29 bits; anything else cannot name a window.
bool plausibleId(NativeWindow id) {
  return id != 0 && (id & ~(NativeWindow)0x1FFFFFFF) == 0;
}

}  // namespace

bool X11Display::attributes(NativeWindow window, XWindowAttributes* a) {
  if (!live() || !plausibleId(window)) return false;
  int before = x_.errors();
  Status ok = XGetWindowAttributes(x_.dpy, window, a);
  return x_.settle(before) && ok;
}

bool X11Display::readString(::Window window, Atom property, std::string* out) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  int before = x_.errors();
  int status = XGetWindowProperty(x_.dpy, window, property, 0, 256, False, AnyPropertyType, &type,
                                  &format, &items, &after, &data);
  bool ok = status == Success && data && format == 8;
  if (ok) out->assign((const char*)data, items);
  if (data) XFree(data);
  return x_.settle(before) && ok;
}

bool X11Display::windowExists(NativeWindow window) {
  XWindowAttributes a;
  return attributes(window, &a);
}

bool X11Display::windowScreenRect(NativeWindow window, RECT* rect) {
  XWindowAttributes a;
  if (!attributes(window, &a)) return false;
  int x = 0, y = 0;
  ::Window child;
  int before = x_.errors();
  XTranslateCoordinates(x_.dpy, window, x_.root, 0, 0, &x, &y, &child);
  if (!x_.settle(before)) return false;
  *rect = {x, y, x + a.width, y + a.height};
  return true;
}

NativeWindow X11Display::createWindow(const WindowRequest& request) {
  if (!live()) return 0;
  ::Window parent = x_.root;
  bool foreignParent = false;
  if (request.parent) {
    XWindowAttributes a;
    if (!attributes(request.parent, &a)) return 0;
    parent = request.parent;
    foreignParent = !windows_.isOurs(request.parent);
  }
  XSetWindowAttributes set = {};
  set.background_pixel = BlackPixel(x_.dpy, x_.screen);
  set.border_pixel = 0;
  set.colormap = DefaultColormap(x_.dpy, x_.screen);
  // A window inside another program's (a preview, a daemon's window) takes
  // no input, so that the input reaches that program; inside the root window
  // no window manager may take it over either.
  set.override_redirect = request.topmostPopup || (foreignParent && parent == x_.root);
  set.event_mask = ExposureMask | StructureNotifyMask;
  if (!foreignParent)
    set.event_mask |=
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  int width = request.width > 0 ? request.width : 1;
  int height = request.height > 0 ? request.height : 1;
  int before = x_.errors();
  ::Window w = XCreateWindow(
      x_.dpy, parent, request.x, request.y, (unsigned)width, (unsigned)height, 0, x_.depth,
      InputOutput, x_.visual,
      CWBackPixel | CWBorderPixel | CWColormap | CWOverrideRedirect | CWEventMask, &set);
  if (!x_.settle(before) || !w) return 0;
  if (!request.parent) {
    // Top-level windows carry their class so other processes can find them.
    const char* cls = request.className ? request.className : "";
    XChangeProperty(x_.dpy, w, classAtom_, XA_STRING, 8, PropModeReplace, (const unsigned char*)cls,
                    (int)std::strlen(cls));
    XStoreName(x_.dpy, w, request.title ? request.title : "");
  }
  if (foreignParent) XSelectInput(x_.dpy, parent, StructureNotifyMask);
  windows_.ours[w] = X11Window{request.parent, foreignParent, width, height};
  if (!cursorVisible_) XDefineCursor(x_.dpy, w, invisible_);
  XFlush(x_.dpy);
  return w;
}

void X11Display::showWindow(NativeWindow window, bool takeInput) {
  if (!live() || !windows_.isOurs(window)) return;
  XMapRaised(x_.dpy, window);
  XSync(x_.dpy, False);
  if (!takeInput) return;
  grabInput(window);
  XFlush(x_.dpy);
}

void X11Display::destroyWindow(NativeWindow window) {
  auto it = windows_.ours.find(window);
  if (!live() || it == windows_.ours.end()) return;
  if (windows_.grabWindow == window || windows_.inputWindow == window) {
    if (windows_.keyboardGrabbed) XUngrabKeyboard(x_.dpy, CurrentTime);
    if (windows_.pointerGrabbed) XUngrabPointer(x_.dpy, CurrentTime);
    windows_.forgetGrab();
  }
  frames_.drain();
  frames_.invalidate(window);
  windows_.ours.erase(it);
  int before = x_.errors();
  XDestroyWindow(x_.dpy, window);
  x_.settle(before);
}

NativeWindow X11Display::findTopLevel(const char* className, const char* title) {
  if (!live()) return 0;
  ::Window rootBack, parentBack, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x_.dpy, x_.root, &rootBack, &parentBack, &children, &count)) return 0;
  NativeWindow found = 0;
  for (unsigned i = 0; i < count && !found && live(); ++i) {
    std::string cls;
    if (!readString(children[i], classAtom_, &cls)) continue;
    if (className && strcasecmp(cls.c_str(), className) != 0) continue;
    if (title) {
      std::string name;
      if (!readString(children[i], XA_WM_NAME, &name) || name != title) continue;
    }
    found = children[i];
  }
  if (children) XFree(children);
  return found;
}

NativeWindow X11Display::rootWindow() {
  return live() ? x_.root : 0;
}

// X has no window that holds the user's attention in the Windows sense; the
// window manager's active window belongs to another program, and the saver
// must never draw into or depend on one it was not given.
NativeWindow X11Display::foregroundWindow() {
  return 0;
}

}  // namespace posix_layer
