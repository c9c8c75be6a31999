// The x11 display: Xlib with MIT-SHM for the frames.
//
// X errors never end the process: protocol errors are counted and checked
// where a call's success matters (a bad window id fails the creation), and a
// lost connection marks the display gone, after which Xlib is not called
// again and the message loop ends.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "display.h"

namespace posix_layer {
namespace {

// Implements Display on one Xlib connection, whose failures reach the class through the two
// process-wide variables below: settle() compares the error count around requests, and live()
// guards calls once the connection is gone. Windows enter ours_ in createWindow and leave it in
// destroyWindow or on a DestroyNotify; drawing and event translation accept only windows listed
// there. present() clips a frame, takes the next of two buffers, waits until the server has read
// it, converts the rows and sends them, followed by a fence. Events flow from wait() through
// pollEvent() to translate().
int protocolErrors = 0;
bool connectionLost = false;

// Replaces Xlib's default handler, which would end the process. Errors arrive asynchronously, so
// the count means something only after an XSync, as in settle().
int onProtocolError(::Display*, XErrorEvent*) {
  ++protocolErrors;
  return 0;
}

// Xlib would still exit after this returns; the exit handler installed in the constructor prevents
// that.
int onConnectionLost(::Display*) {
  connectionLost = true;
  return 0;
}

// Returning from here lets Xlib return to its caller instead of exiting.
void onConnectionLostExit(::Display*, void*) {
  connectionLost = true;
}

// X window ids have 29 bits; anything else cannot name a window.
bool plausibleId(NativeWindow id) {
  // 0 is None, and 0x20000000 already has a bit too many. Refusing such values here saves a round
  // trip that could only fail.
  return id != 0 && (id & ~(NativeWindow)0x1FFFFFFF) == 0;
}

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold. 2
// s and 5,000,000 ns give 2005.
uint64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// Contiguous ranges map by offset: XK_c and XK_C both give 'C', XK_F3 gives VK_F1 + 2 and XK_KP_7
// gives 0x67. Other keys go through the switch, where left and right modifiers share one code.
unsigned virtualKeyOf(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return (unsigned)(sym - XK_a + 'A');
  if (sym >= XK_A && sym <= XK_Z) return (unsigned)(sym - XK_A + 'A');
  if (sym >= XK_0 && sym <= XK_9) return (unsigned)(sym - XK_0 + '0');
  if (sym >= XK_F1 && sym <= XK_F24) return (unsigned)(sym - XK_F1 + VK_F1);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return (unsigned)(sym - XK_KP_0 + 0x60);
  switch (sym) {
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
      return VK_TAB;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return VK_MENU;
    case XK_Pause:
      return VK_PAUSE;
    case XK_Caps_Lock:
      return VK_CAPITAL;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_space:
      return VK_SPACE;
    case XK_Prior:
      return VK_PRIOR;
    case XK_Next:
      return VK_NEXT;
    case XK_End:
      return VK_END;
    case XK_Home:
      return VK_HOME;
    case XK_Left:
      return VK_LEFT;
    case XK_Up:
      return VK_UP;
    case XK_Right:
      return VK_RIGHT;
    case XK_Down:
      return VK_DOWN;
    case XK_Insert:
      return VK_INSERT;
    case XK_Delete:
      return VK_DELETE;
    default:
      return 0xFF;  // a key without a virtual key of its own
  }
}

// X numbers the middle button 2 and the right one 3, hence the order of the masks.
unsigned heldButtonsOf(unsigned state) {
  return ((state & Button1Mask) ? MK_LBUTTON : 0) | ((state & Button2Mask) ? MK_MBUTTON : 0) |
         ((state & Button3Mask) ? MK_RBUTTON : 0);
}

// Shift, Control and the held buttons of an input event's state.
void setModifiers(DisplayEvent* out, unsigned state) {
  out->shift = (state & ShiftMask) != 0;
  out->control = (state & ControlMask) != 0;
  out->heldButtons = heldButtonsOf(state);
}

// Blue, green, red bytes to 32-bit pixels 0x00RRGGBB, four pixels per three
// 32-bit loads.
void convertRowScalar(const BYTE* src, uint32_t* dst, int width) {
  int x = 0;
  for (; x + 4 <= width; x += 4, src += 12, dst += 4) {
    // Twelve bytes hold four pixels, B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3. Read as
    // little-endian words, pixel 1 has its blue in the top byte of a and its green and red in the
    // low half of b; pixel 2 is split the same way between b and c. memcpy avoids unaligned access
    // through a pointer cast.
    uint32_t a, b, c;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + 4, 4);
    std::memcpy(&c, src + 8, 4);
    dst[0] = a & 0xFFFFFF;
    dst[1] = (a >> 24) | ((b & 0xFFFF) << 8);
    dst[2] = (b >> 16) | ((c & 0xFF) << 16);
    dst[3] = c >> 8;
  }
  // The last 0 to 3 pixels go byte by byte, so nothing past 3 * width bytes is read.
  for (; x < width; ++x, src += 3)
    *dst++ = (uint32_t)src[0] | (uint32_t)src[1] << 8 | (uint32_t)src[2] << 16;
}

#if defined(__x86_64__) || defined(__i386__)
// The attribute enables SSSE3 for this function alone, so it may be called only after the
// processor check in pickConverter.
__attribute__((target("ssse3"))) void convertRowSsse3(const BYTE* src, uint32_t* dst, int width) {
  // Each group of three source bytes goes to the low bytes of a pixel; an index of -1 writes 0,
  // which leaves the top byte clear.
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The fourth load starts 4 bytes early so that it ends at the 48th byte.
  const __m128i lastFour = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  int x = 0;
  // Each 16-byte load covers four pixels; stop while a load would pass the row's end.
  for (; x + 16 <= width; x += 16, src += 48, dst += 16) {
    // The first three loads read 16 bytes and use 12. A fourth load at 36 would read up to byte
    // 51, past the 48 of this step, so it starts at 32 and its pixels begin at offset 4, as
    // lastFour expects.
    __m128i a = _mm_loadu_si128((const __m128i*)src);
    __m128i b = _mm_loadu_si128((const __m128i*)(src + 12));
    __m128i c = _mm_loadu_si128((const __m128i*)(src + 24));
    __m128i d = _mm_loadu_si128((const __m128i*)(src + 32));
    _mm_storeu_si128((__m128i*)dst, _mm_shuffle_epi8(a, shuffle));
    _mm_storeu_si128((__m128i*)(dst + 4), _mm_shuffle_epi8(b, shuffle));
    _mm_storeu_si128((__m128i*)(dst + 8), _mm_shuffle_epi8(c, shuffle));
    _mm_storeu_si128((__m128i*)(dst + 12), _mm_shuffle_epi8(d, lastFour));
  }
  // The remaining 0 to 15 pixels: a width of 1000 leaves 8 after 62 rounds. src and dst have
  // already moved on.
  convertRowScalar(src, dst, width - x);
}
#endif

typedef void (*RowConverter)(const BYTE*, uint32_t*, int);

// Chosen once at run time, so the same binary also works on x86 processors without SSSE3.
RowConverter pickConverter() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) return convertRowSsse3;
#endif
  return convertRowScalar;
}

class X11Display : public Display {
 public:
  // If no server can be reached, dpy_ stays null and live() is false, so the methods that need the
  // server return their empty results. The handlers are installed before the connection is opened,
  // so that they cover it too.
  X11Display() {
    XSetErrorHandler(onProtocolError);
    XSetIOErrorHandler(onConnectionLost);
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    XSetIOErrorExitHandler(dpy_, onConnectionLostExit, nullptr);
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    visual_ = DefaultVisual(dpy_, screen_);
    depth_ = DefaultDepth(dpy_, screen_);
    // A graphics context fits drawables of the same root and depth; createWindow uses depth_ for
    // that reason, and the frames share this context with fillRect.
    gc_ = XCreateGC(dpy_, root_, 0, nullptr);
    classAtom_ = XInternAtom(dpy_, "_HAMON_WINDOW_CLASS", False);
    activeAtom_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    int major, minor;
    Bool pixmaps;
    shm_ = XShmQueryExtension(dpy_) && XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
    // pixmaps is written only when the version query has run and succeeded, so shm_ has to be
    // tested first.
    openFence(shm_ && pixmaps);
    static char empty[1] = {0};
    // The same blank bitmap serves as shape and mask; with no mask bit set, the cursor draws
    // nothing.
    Pixmap blank = XCreateBitmapFromData(dpy_, root_, empty, 1, 1);
    XColor black = {};
    invisible_ = XCreatePixmapCursor(dpy_, blank, blank, &black, &black, 0, 0);
    XFreePixmap(dpy_, blank);
    convert_ = pickConverter();
    // Gets the errors of the setup requests counted now, before any method takes its first
    // snapshot of the count.
    XSync(dpy_, False);
  }

  const char* name() const override { return "x11"; }

  int screenWidth() override { return live() ? DisplayWidth(dpy_, screen_) : 0; }
  int screenHeight() override { return live() ? DisplayHeight(dpy_, screen_) : 0; }

  bool windowExists(NativeWindow window) override {
    XWindowAttributes a;
    return attributes(window, &a);
  }

  bool windowScreenRect(NativeWindow window, RECT* rect) override {
    XWindowAttributes a;
    if (!attributes(window, &a)) return false;
    int x = 0, y = 0;
    ::Window child;
    int before = protocolErrors;
    // The position in the attributes is relative to the parent, so the window's origin is
    // translated to the root instead. An 800 x 600 window at (100, 50) gives {100, 50, 900, 650}.
    XTranslateCoordinates(dpy_, window, root_, 0, 0, &x, &y, &child);
    // The window can vanish between the two requests, so the second is checked as well.
    if (!settle(before)) return false;
    *rect = {x, y, x + a.width, y + a.height};
    return true;
  }

  NativeWindow createWindow(const WindowRequest& request) override {
    if (!live()) return 0;
    ::Window parent = root_;
    bool foreignParent = false;
    if (request.parent) {
      XWindowAttributes a;
      if (!attributes(request.parent, &a)) return 0;
      parent = request.parent;
      // A parent that is not in ours_ belongs to another program; its size has to be followed from
      // outside.
      foreignParent = ours_.count(request.parent) == 0;
    }
    XSetWindowAttributes set = {};
    set.background_pixel = BlackPixel(dpy_, screen_);
    // Border and colormap are given explicitly because the values inherited by default cause a
    // BadMatch when the parent has another depth or visual.
    set.border_pixel = 0;
    set.colormap = DefaultColormap(dpy_, screen_);
    set.override_redirect = request.topmostPopup ? True : False;
    set.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | ExposureMask | StructureNotifyMask;
    // X rejects a window of zero width or height.
    int width = request.width > 0 ? request.width : 1;
    int height = request.height > 0 ? request.height : 1;
    int before = protocolErrors;
    ::Window w = XCreateWindow(
        dpy_, parent, request.x, request.y, (unsigned)width, (unsigned)height, 0, depth_,
        InputOutput, visual_,
        CWBackPixel | CWBorderPixel | CWColormap | CWOverrideRedirect | CWEventMask, &set);
    // XCreateWindow returns an id at once, before the server has seen the request; only the
    // settled error count tells whether the window exists.
    if (!settle(before) || !w) return 0;
    if (!request.parent) {
      // Top-level windows carry their class so other processes can find them.
      const char* cls = request.className ? request.className : "";
      XChangeProperty(dpy_, w, classAtom_, XA_STRING, 8, PropModeReplace, (const unsigned char*)cls,
                      (int)std::strlen(cls));
      XStoreName(dpy_, w, request.title ? request.title : "");
    }
    // Event selections are kept per client, so this leaves the other program's own selection
    // alone. Without it, translate() would get no ConfigureNotify for the parent and the child
    // would keep its old size.
    if (foreignParent) XSelectInput(dpy_, parent, StructureNotifyMask);
    Ours o = {};
    o.parent = request.parent;
    o.foreignParent = foreignParent;
    o.width = width;
    o.height = height;
    // Stores the size after the minimum of 1 is applied: present() clips against it and
    // translate() compares later sizes with it.
    ours_[w] = o;
    if (!cursorVisible_) XDefineCursor(dpy_, w, invisible_);
    XFlush(dpy_);
    return w;
  }

  void showWindow(NativeWindow window, bool takeInput) override {
    if (!live() || !ours_.count(window)) return;
    XMapRaised(dpy_, window);
    // The server must handle the mapping before the grabs are tried, since a window that is not
    // viewable cannot be grabbed.
    XSync(dpy_, False);
    if (!takeInput) return;
    // The window is viewable once mapped; another client's grab may still be
    // ending, so try for a moment.
    for (int attempt = 0; attempt < 40 && live(); ++attempt) {
      // Keyboard and pointer are tried separately, and one that has been obtained is not asked for
      // again in later rounds.
      if (!keyboardGrabbed_)
        keyboardGrabbed_ = XGrabKeyboard(dpy_, window, False, GrabModeAsync, GrabModeAsync,
                                         CurrentTime) == GrabSuccess;
      if (!pointerGrabbed_)
        pointerGrabbed_ =
            XGrabPointer(dpy_, window, False,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, None, cursorVisible_ ? None : invisible_,
                         CurrentTime) == GrabSuccess;
      if (keyboardGrabbed_ && pointerGrabbed_) break;
      // 40 rounds of 25 ms make about one second before giving up; the window stays shown without
      // the missing grab.
      usleep(25000);
    }
    // One grab is enough to record the window, so that destroyWindow knows it has something to
    // release.
    if (keyboardGrabbed_ || pointerGrabbed_) grabWindow_ = window;
    XFlush(dpy_);
  }

  void destroyWindow(NativeWindow window) override {
    auto it = ours_.find(window);
    if (!live() || it == ours_.end()) return;
    if (grabWindow_ == window) {
      if (keyboardGrabbed_) XUngrabKeyboard(dpy_, CurrentTime);
      if (pointerGrabbed_) XUngrabPointer(dpy_, CurrentTime);
      keyboardGrabbed_ = pointerGrabbed_ = false;
      grabWindow_ = 0;
    }
    // Both buffers may hold frames the server has yet to read, so they are waited for before the
    // window goes.
    for (Buffer& b : buffers_) waitCompletion(b);
    // Erased before the X window is destroyed, so that the resulting DestroyNotify finds no entry
    // and is not reported as an unexpected end.
    ours_.erase(it);
    int before = protocolErrors;
    XDestroyWindow(dpy_, window);
    // The result is ignored: the window may already be gone, and the error is merely counted.
    settle(before);
  }

  // Looks through the direct children of the root, in stacking order from the bottom, and returns
  // the first match or 0. A null class or title matches anything; the class ignores case while the
  // title must be equal.
  NativeWindow findTopLevel(const char* className, const char* title) override {
    if (!live()) return 0;
    ::Window rootBack, parentBack, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, root_, &rootBack, &parentBack, &children, &count)) return 0;
    NativeWindow found = 0;
    for (unsigned i = 0; i < count && !found && live(); ++i) {
      std::string cls;
      // Windows without the class property are passed over, even when className is null.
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

  NativeWindow foregroundWindow() override {
    if (!live()) return 0;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    NativeWindow active = 0;
    int before = protocolErrors;
    // Xlib delivers format 32 items as unsigned long, also where that has 64 bits, hence the cast.
    // Type, format and count are checked because any client can write this property.
    if (XGetWindowProperty(dpy_, root_, activeAtom_, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && items == 1)
      active = *(unsigned long*)data;
    if (data) XFree(data);
    settle(before);
    // Without a usable property, the input focus is the fallback.
    if (active) return active;
    ::Window focus = 0;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    // None and PointerRoot are special values rather than windows, and focus on the root names no
    // particular window.
    return (focus == None || focus == PointerRoot || focus == root_) ? 0 : focus;
  }

  void fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) override {
    if (!live() || !ours_.count(window)) return;
    XSetForeground(dpy_, gc_, pixelOf(rgb));
    // right and bottom are exclusive: {10, 10, 30, 20} fills 20 x 10 pixels.
    XFillRectangle(dpy_, window, gc_, rect.left, rect.top, (unsigned)(rect.right - rect.left),
                   (unsigned)(rect.bottom - rect.top));
    XFlush(dpy_);
  }

  void present(NativeWindow window, int x, int y, const FrameRows& rows) override {
    auto it = ours_.find(window);
    if (!live() || it == ours_.end()) return;
    // Clip to the window.
    int left = x < 0 ? -x : 0, top = y < 0 ? -y : 0;
    // For x = -10, 100 columns and a window 50 wide, left is 10 and width is min(100, 60) - 10 =
    // 50: columns 10 to 59 of the rows land on 0 to 49 of the window.
    int width = std::min(rows.width, it->second.width - x) - left;
    int height = std::min(rows.height, it->second.height - y) - top;
    if (width <= 0 || height <= 0) return;
    // Taking the buffers in turn lets one be filled while the server may still be reading the
    // other.
    Buffer& b = buffers_[next_];
    next_ = (next_ + 1) % 2;
    waitCompletion(b);
    // live() is asked again because the wait may have been what discovered a lost connection.
    if (!live() || !prepare(b, width, height)) return;
    // Skips the rows and columns clipped at the top and left; a source pixel is three bytes.
    const BYTE* src = rows.first + rows.step * top + 3 * left;
    char* dst = b.image->data;
    // The two rows advance by their own strides, as the image may pad its rows.
    for (int r = 0; r < height; ++r, src += rows.step, dst += b.image->bytes_per_line)
      writeRow(b.image, r, src, (uint32_t*)dst, width);
    if (b.shm) {
      XShmPutImage(dpy_, window, gc_, b.image, 0, 0, x + left, y + top, (unsigned)width,
                   (unsigned)height, False);
      // The fence has to follow the image in the request stream, or its token could appear before
      // the image was read.
      sendFence(b);
      // Set even when there is no fence; waitCompletion then falls back to a full XSync.
      b.busy = true;
    } else {
      // XPutImage takes the pixels into the connection before it returns, so this buffer can be
      // reused without waiting.
      XPutImage(dpy_, window, gc_, b.image, 0, 0, x + left, y + top, (unsigned)width,
                (unsigned)height);
    }
    XFlush(dpy_);
  }

  void flush() override {
    if (live()) XSync(dpy_, False);
  }

  bool cursorPos(POINT* point) override {
    if (!live()) return false;
    ::Window rootBack, child;
    int rx, ry, wx, wy;
    unsigned mask;
    // Also false when the pointer is on another screen, where the coordinates would mean nothing.
    if (!XQueryPointer(dpy_, root_, &rootBack, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    *point = {rx, ry};
    return true;
  }

  bool setCursorPos(int x, int y) override {
    if (!live()) return false;
    // With None as the source window the move is unconditional. The result true says only that the
    // request was sent.
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, x, y);
    XFlush(dpy_);
    return true;
  }

  void setCursorVisible(bool visible) override {
    // Remembered even without a connection; createWindow and the pointer grab read it later.
    cursorVisible_ = visible;
    if (!live()) return;
    for (auto& w : ours_) XDefineCursor(dpy_, w.first, visible ? None : invisible_);
    // An active grab shows its own cursor in place of the windows' one, so it has to be changed
    // separately.
    if (pointerGrabbed_)
      XChangeActivePointerGrab(dpy_, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                               visible ? None : invisible_, CurrentTime);
    XFlush(dpy_);
  }

  uint64_t now() override { return monotonicMs(); }

  bool pollEvent(DisplayEvent* event) override {
    // XNextEvent would block on an empty queue, hence XPending first. XPending may itself notice a
    // lost connection, hence the second live(). Events that translate to nothing are skipped until
    // one counts or the queue is empty.
    while (live() && XPending(dpy_) > 0 && live()) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (!live()) return false;
      if (translate(ev, event)) return true;
    }
    return false;
  }

  // Returns false only for a lost connection; a timeout gives true just as an event does.
  bool wait(int64_t timeoutMs) override {
    if (!live()) return false;
    // Events Xlib has already read from the socket would not wake poll, so its queue is checked
    // first. XPending also sends the pending requests.
    if (XPending(dpy_) > 0) return live();
    if (!live()) return false;
    pollfd p = {ConnectionNumber(dpy_), POLLIN, 0};
    // Any negative timeout waits without limit; large ones are capped so that they fit an int.
    int timeout = timeoutMs < 0 ? -1 : (int)std::min<int64_t>(timeoutMs, 1 << 30);
    poll(&p, 1, timeout);
    if (p.revents & (POLLERR | POLLHUP)) {
      // Let Xlib see the end of the connection and report it.
      XPending(dpy_);
    }
    return live();
  }

  void messageBox(HWND, LPCSTR, LPCSTR, UINT, const char*, const char*) override {}

 private:
  // What is known of a window this object created. parent is 0 for a top-level window, and width
  // and height are the last size requested or reported by the server.
  struct Ours {
    NativeWindow parent;
    bool foreignParent;
    int width, height;
  };
  // An image and the memory behind it, either a shared segment (shm) or a malloc block. busy means
  // the server may still be reading it, until the fence shows token.
  struct Buffer {
    XImage* image = nullptr;
    XShmSegmentInfo info = {};
    bool shm = false;
    bool busy = false;
    uint32_t token = 0;
    int width = 0, height = 0;
  };

  bool live() const { return dpy_ && !connectionLost; }

  // Makes the queued requests reach the server and tells whether any of them
  // since `before` failed.
  bool settle(int before) {
    if (!live()) return false;
    // The server answers in order, so errors of all earlier requests have been counted when this
    // returns. False keeps queued events for pollEvent.
    XSync(dpy_, False);
    return live() && protocolErrors == before;
  }

  bool attributes(NativeWindow window, XWindowAttributes* a) {
    if (!live() || !plausibleId(window)) return false;
    int before = protocolErrors;
    Status ok = XGetWindowAttributes(dpy_, window, a);
    // settle() comes first so that the error of a vanished window is collected whatever the status
    // says.
    return settle(before) && ok;
  }

  bool readString(::Window window, Atom property, std::string* out) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    int before = protocolErrors;
    // The length is in 32-bit units, so at most the first 1024 bytes are read. A missing property
    // also returns Success, but with format 0, which the next check turns away.
    int status = XGetWindowProperty(dpy_, window, property, 0, 256, False, AnyPropertyType, &type,
                                    &format, &items, &after, &data);
    bool ok = status == Success && data && format == 8;
    if (ok) out->assign((const char*)data, items);
    if (data) XFree(data);
    return settle(before) && ok;
  }

  unsigned long pixelOf(uint32_t rgb) const {
    // The common layout needs no arithmetic: rgb already is the pixel.
    if (visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 &&
        visual_->blue_mask == 0xFF)
      return rgb;
    return scale(rgb >> 16 & 0xFF, visual_->red_mask) |
           scale(rgb >> 8 & 0xFF, visual_->green_mask) | scale(rgb & 0xFF, visual_->blue_mask);
  }

  static unsigned long scale(unsigned value, unsigned long mask) {
    // Counting the trailing zeros of 0 is undefined, so an empty mask is handled first.
    if (!mask) return 0;
    int shift = __builtin_ctzl(mask);
    unsigned long bits = mask >> shift;
    // Stretches 0..255 over the bits of the mask. For mask 0xF800, shift is 11 and bits is 31: 255
    // gives 0xF800, and 128 gives 15 << 11 = 0x7800.
    return ((unsigned long)value * bits / 255) << shift;
  }

  void writeRow(XImage* image, int row, const BYTE* src, uint32_t* dst, int width) {
    // The fast path writes whole pixels through dst; the other ignores dst and lets XPutPixel
    // place each pixel in the server's format.
    if (fastFormat_) {
      convert_(src, dst, width);
      return;
    }
    for (int c = 0; c < width; ++c, src += 3)
      XPutPixel(image, c, row, pixelOf((uint32_t)src[2] << 16 | (uint32_t)src[1] << 8 | src[0]));
  }

  // Gives the buffer an image of that size, reusing the one it has.
  bool prepare(Buffer& b, int width, int height) {
    if (b.image && b.width == width && b.height == height) return true;
    release(b);
    if (shm_ && !shmFailed_) {
      // Creates only the description of the image; its bytes_per_line is needed to size the
      // segment.
      b.image = XShmCreateImage(dpy_, visual_, (unsigned)depth_, ZPixmap, nullptr, &b.info,
                                (unsigned)width, (unsigned)height);
      if (b.image) {
        b.info.shmid =
            shmget(IPC_PRIVATE, (size_t)b.image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
        // shmat reports failure as -1, so a failed shmget is given the same value and one test
        // covers both.
        b.info.shmaddr = b.info.shmid < 0 ? (char*)-1 : (char*)shmat(b.info.shmid, nullptr, 0);
        if (b.info.shmaddr != (char*)-1) {
          b.image->data = b.info.shmaddr;
          b.info.readOnly = False;
          int before = protocolErrors;
          XShmAttach(dpy_, &b.info);
          // XShmAttach is refused asynchronously, so the error count decides. This has to come
          // before the IPC_RMID below, as the server must have attached by then.
          bool attached = settle(before);
          // The segment goes away once both sides have let go of it.
          shmctl(b.info.shmid, IPC_RMID, nullptr);
          if (attached) {
            b.shm = true;
          } else {
            shmdt(b.info.shmaddr);
            shmFailed_ = true;  // e.g. a server on another machine
          }
        } else if (b.info.shmid >= 0) {
          shmctl(b.info.shmid, IPC_RMID, nullptr);
        }
        if (!b.shm) {
          // XDestroyImage frees data with free(), which must not happen to shared memory.
          b.image->data = nullptr;
          XDestroyImage(b.image);
          b.image = nullptr;
          // After one failure no further segment is tried, and both buffers use plain images from
          // their next allocation on.
          shmFailed_ = true;
        }
      }
    }
    if (!b.image) {
      b.image = XCreateImage(dpy_, visual_, (unsigned)depth_, ZPixmap, 0, nullptr, (unsigned)width,
                             (unsigned)height, 32, 0);
      if (!b.image) return false;
      // Has to come from malloc, because XDestroyImage hands it to free().
      b.image->data = (char*)std::malloc((size_t)b.image->bytes_per_line * (size_t)height);
      if (!b.image->data) {
        XDestroyImage(b.image);
        b.image = nullptr;
        return false;
      }
    }
    // Direct conversion needs 32-bit little-endian pixels with the colours laid out as 0x00RRGGBB;
    // anything else goes through pixelOf.
    fastFormat_ = b.image->bits_per_pixel == 32 && b.image->byte_order == LSBFirst &&
                  visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 &&
                  visual_->blue_mask == 0xFF;
    b.width = width;
    b.height = height;
    return true;
  }

  void release(Buffer& b) {
    if (!b.image) return;
    // Detaching or freeing memory the server is still reading would spoil the frame, so completion
    // comes first.
    waitCompletion(b);
    if (b.shm) {
      if (live()) XShmDetach(dpy_, &b.info);
      shmdt(b.info.shmaddr);
      b.image->data = nullptr;
    }
    XDestroyImage(b.image);
    // Resets every field, so that the buffer counts as empty and prepare() starts afresh.
    b = Buffer();
  }

  // The server reads a shared-memory image some time after the request has
  // gone out, and the buffer must not be written again before. Knowing when
  // through the connection would take a reply or an event on every frame,
  // each of which the X library allocates; instead, after a buffer's image a
  // 1x1 fill of a shared-memory pixmap with a fresh token follows, and since
  // the server handles one client's requests in order, the token appearing in
  // our memory means the image was taken.
  void waitCompletion(Buffer& b) {
    if (!b.busy) return;
    // Cleared before the checks, so the buffer is free again whichever way the function returns.
    b.busy = false;
    if (!live()) return;
    if (!fence_) {
      // Without a fence a round trip gives the same certainty, at the cost of waiting for a reply.
      XSync(dpy_, False);
      return;
    }
    volatile uint32_t* slot = fenceSlot(b);
    uint64_t deadline = monotonicMs() + 1000;
    // Tokens have 24 bits, so the top byte of the pixel is masked off. The first 64 tries only
    // yield the processor; later ones sleep 100 microseconds each, for about a second at most.
    for (unsigned spin = 0; (*slot & 0xFFFFFF) != b.token; ++spin) {
      if (spin < 64) {
        sched_yield();
      } else if (monotonicMs() < deadline) {
        usleep(100);
      } else {
        XSync(dpy_, False);  // a server that stopped answering the fence
        return;
      }
    }
  }

  // Buffer 0 has its pixel in row 0 and buffer 1 in row 1, fenceImageStride_ bytes apart. volatile
  // forces a fresh read on each pass, since the server changes the memory.
  volatile uint32_t* fenceSlot(const Buffer& b) {
    return (volatile uint32_t*)(fenceInfo_.shmaddr + (&b - buffers_) * fenceImageStride_);
  }

  void sendFence(Buffer& b) {
    if (!fence_) return;
    fenceCounter_ = fenceCounter_ % 0xFFFFFF + 1;  // 1 .. 0xFFFFFF, never the initial 0
    b.token = fenceCounter_;
    XSetForeground(dpy_, fenceGc_, b.token);
    // The row must match the one fenceSlot reads for the same buffer.
    XFillRectangle(dpy_, fencePixmap_, fenceGc_, 0, (int)(&b - buffers_), 1, 1);
  }

  // A pixmap of one pixel per buffer in shared memory, for sendFence.
  void openFence(bool pixmaps) {
    if (!shm_ || !pixmaps || XShmPixmapFormat(dpy_) != ZPixmap) return;
    fenceInfo_.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (fenceInfo_.shmid < 0) return;
    fenceInfo_.shmaddr = (char*)shmat(fenceInfo_.shmid, nullptr, 0);
    if (fenceInfo_.shmaddr == (char*)-1) {
      shmctl(fenceInfo_.shmid, IPC_RMID, nullptr);
      return;
    }
    // Tokens start at 1, so zeroed slots cannot be mistaken for a finished frame.
    std::memset(fenceInfo_.shmaddr, 0, 4096);
    fenceInfo_.readOnly = False;
    int before = protocolErrors;
    XShmAttach(dpy_, &fenceInfo_);
    fencePixmap_ =
        XShmCreatePixmap(dpy_, root_, fenceInfo_.shmaddr, &fenceInfo_, 1, 2, (unsigned)depth_);
    fenceGc_ = XCreateGC(dpy_, fencePixmap_, 0, nullptr);
    // One check covers the attachment, the pixmap and the graphics context; if any of them failed,
    // the fence stays off.
    fence_ = settle(before);
    // Only marks the segment for removal; it lasts until the attached processes have let go of it.
    shmctl(fenceInfo_.shmid, IPC_RMID, nullptr);
    // Rows of a 1-pixel-wide ZPixmap are padded to the server's scanline unit.
    fenceImageStride_ = 4;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(dpy_, &count);
    // For 32 bits per pixel and a pad of 32 the stride is 4 bytes; 16 bits with the same pad are
    // rounded up to 4 as well.
    for (int i = 0; formats && i < count; ++i)
      if (formats[i].depth == depth_)
        fenceImageStride_ =
            ((formats[i].bits_per_pixel + formats[i].scanline_pad - 1) / formats[i].scanline_pad) *
            formats[i].scanline_pad / 8;
    if (formats) XFree(formats);
    // A slot is read as a 32-bit value, so a narrower row would mix the pixels of both buffers.
    if (!fence_ || fenceImageStride_ < 4) fence_ = false;
  }

  // Returns true when the event yields something to report. On false, out may be partly filled and
  // must not be used.
  bool translate(const XEvent& ev, DisplayEvent* out) {
    *out = DisplayEvent();
    switch (ev.type) {
      case KeyPress:
      case KeyRelease: {
        XKeyEvent key = ev.xkey;
        if (!ours_.count(key.window)) return false;
        out->kind = ev.type == KeyPress ? DisplayEvent::KeyDown : DisplayEvent::KeyUp;
        out->window = key.window;
        // Index 0 is the unshifted symbol; Shift is reported separately by setModifiers.
        out->virtualKey = virtualKeyOf(XLookupKeysym(&key, 0));
        // X keycodes start at 8: 38 becomes 30, and smaller ones give 0 instead of wrapping.
        out->scanCode = key.keycode >= 8 ? key.keycode - 8 : 0;
        out->alt = (key.state & Mod1Mask) != 0;
        setModifiers(out, key.state);
        return true;
      }
      case ButtonPress:
      case ButtonRelease: {
        const XButtonEvent& b = ev.xbutton;
        if (!ours_.count(b.window)) return false;
        out->window = b.window;
        out->x = b.x;
        out->y = b.y;
        setModifiers(out, b.state);
        if (b.button == Button4 || b.button == Button5) {
          // Each wheel notch sends a press and a release; only the press counts.
          if (ev.type == ButtonRelease) return false;
          out->kind = DisplayEvent::Wheel;
          out->wheelDelta = b.button == Button4 ? 120 : -120;
          // The wheel is reported in screen coordinates, replacing the window ones stored above.
          out->x = b.x_root;
          out->y = b.y_root;
          return true;
        }
        static const int buttons[] = {0, 1, 2, 3};
        if (b.button < Button1 || b.button > Button3) return false;
        out->kind = ev.type == ButtonPress ? DisplayEvent::ButtonDown : DisplayEvent::ButtonUp;
        out->button = buttons[b.button];
        return true;
      }
      case MotionNotify: {
        const XMotionEvent& m = ev.xmotion;
        if (!ours_.count(m.window)) return false;
        out->kind = DisplayEvent::Motion;
        out->window = m.window;
        out->x = m.x;
        out->y = m.y;
        setModifiers(out, m.state);
        return true;
      }
      case Expose:
        // Further exposures follow while count is above 0; one report at the end covers the
        // series.
        if (ev.xexpose.count != 0 || !ours_.count(ev.xexpose.window)) return false;
        out->kind = DisplayEvent::Exposed;
        out->window = ev.xexpose.window;
        return true;
      case ConfigureNotify: {
        const XConfigureEvent& c = ev.xconfigure;
        auto own = ours_.find(c.window);
        if (own != ours_.end()) {
          // Moves send this event too; an unchanged size is not reported.
          if (c.width == own->second.width && c.height == own->second.height) return false;
          own->second.width = c.width;
          own->second.height = c.height;
          out->kind = DisplayEvent::Resized;
          out->window = c.window;
          out->width = c.width;
          out->height = c.height;
          return true;
        }
        // A preview follows the size of the window it lives in.
        for (auto& w : ours_)
          if (w.second.foreignParent && w.second.parent == c.window)
            XResizeWindow(dpy_, w.first, (unsigned)c.width, (unsigned)c.height);
        // Nothing is reported for the parent; the resized child gets a ConfigureNotify of its own,
        // which leads to Resized.
        return false;
      }
      case DestroyNotify: {
        auto own = ours_.find(ev.xdestroywindow.window);
        if (own == ours_.end()) return false;
        ours_.erase(own);
        if (grabWindow_ == ev.xdestroywindow.window) {
          // The server drops the grabs with the window, so only the record of them is cleared.
          keyboardGrabbed_ = pointerGrabbed_ = false;
          grabWindow_ = 0;
        }
        out->kind = DisplayEvent::Destroyed;
        out->window = ev.xdestroywindow.window;
        return true;
      }
      default:
        return false;
    }
  }

  ::Display* dpy_ = nullptr;
  int screen_ = 0;
  ::Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  GC gc_ = nullptr;
  Atom classAtom_ = 0, activeAtom_ = 0;
  bool shm_ = false, shmFailed_ = false;
  Cursor invisible_ = 0;
  bool cursorVisible_ = true;
  bool keyboardGrabbed_ = false, pointerGrabbed_ = false;
  NativeWindow grabWindow_ = 0;
  std::map<NativeWindow, Ours> ours_;
  Buffer buffers_[2];
  bool fence_ = false;
  XShmSegmentInfo fenceInfo_ = {};
  Pixmap fencePixmap_ = 0;
  GC fenceGc_ = nullptr;
  int fenceImageStride_ = 4;
  uint32_t fenceCounter_ = 0;
  int next_ = 0;
  bool fastFormat_ = false;
  RowConverter convert_ = convertRowScalar;
};

}  // namespace

// Returns an object even when no server could be reached; its screen size is then 0 and its
// windows cannot be created.
Display* newX11Display() {
  return new X11Display();
}

}  // namespace posix_layer
