// SPDX-License-Identifier: MIT
// xtool: small X11 probes for the end-to-end tests.
//
//   xtool nonblack X Y W H   number of non-black pixels in that rectangle of the root window
//   xtool host WxH           maps a top-level window, prints its id, stays until SIGTERM,
//                            end of standard input, or the window's destruction
//   xtool geometry ID        "W H" of window ID
//   xtool children ID        ids of ID's child windows, one per line
//   xtool checksum X Y W H   a hash of the pixels of that rectangle of the root window
//   xtool activate ID        announces ID as the window manager's active window and
//                            gives it the input focus
//   xtool grabs              "keyboard grabbed|free" and "pointer grabbed|free":
//                            whether another client holds them
//   xtool cursor             "hidden" when the cursor on the screen shows no pixel,
//                            else "shown"
//   xtool hold-keyboard MS   takes the keyboard grab, prints "held", keeps it for
//                            MS milliseconds, lets go and exits
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Raised by onXError and read by activate, geometry and children, in each case after a round trip
// to the server, since X reports errors later than the request that caused them. It is never
// cleared: a run of the program carries out one command.
bool badWindow = false;

// Xlib's default handler ends the process. Returning instead lets the failing call come back, so
// that the command can print its own message and exit with 1. BadMatch counts as a bad window
// because XSetInputFocus answers with it for a window that is not viewable.
int onXError(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable ||
      error->error_code == BadMatch)
    badWindow = true;
  return 0;
}

// Exits with 2 rather than returning null, so callers use the result unchecked. The error handler
// is in place before the first request of a command.
Display* openDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "xtool: cannot open display\n");
    std::exit(2);
  }
  XSetErrorHandler(onXError);
  return display;
}

bool parseWindow(const char* text, Window* window) {
  char* end = nullptr;
  // Base 0 takes decimal, as host and children print ids, and hexadecimal with a prefix: "0x1a"
  // gives 26. A leading 0 means octal.
  unsigned long value = std::strtoul(text, &end, 0);
  // The first test refuses text with no digits, the second refuses anything after the number, such
  // as "12ab". *window is written only on success.
  if (end == text || *end != '\0') return false;
  *window = value;
  return true;
}

int nonBlack(int x, int y, int w, int h) {
  Display* display = openDisplay();
  // The rectangle has to lie wholly inside the root window. Otherwise the server answers BadMatch,
  // onXError lets the call return, and the image is null.
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, w, h, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "xtool: cannot read the rectangle\n");
    return 1;
  }
  long count = 0;
  // The mask keeps the 24 colour bits, so whatever the server leaves in the top byte of a 32-bit
  // pixel cannot make a black one count.
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      if (XGetPixel(image, col, row) & 0xFFFFFF) ++count;
  std::printf("%ld\n", count);
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}

int checksum(int x, int y, int w, int h) {
  Display* display = openDisplay();
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, w, h, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "xtool: cannot read the rectangle\n");
    return 1;
  }
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the 24-bit pixels
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      // The three colour bytes go in lowest first: pixel 0x112233 feeds 0x33, 0x22, 0x11. Pixels
      // are taken row by row, so the same colours in other places give another hash. The
      // rectangle's width and height are not hashed themselves.
      unsigned long pixel = XGetPixel(image, col, row) & 0xFFFFFF;
      for (int byte = 0; byte < 3; ++byte)
        hash = (hash ^ ((pixel >> (8 * byte)) & 0xFF)) * 1099511628211ull;
    }
  std::printf("%llx\n", hash);
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}

int activate(Window window) {
  Display* display = openDisplay();
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  // For a property of format 32 Xlib reads an array of long, even where long has 64 bits, so the
  // value must be an unsigned long and not a 32-bit integer.
  unsigned long value = window;
  XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                  (const unsigned char*)&value, 1);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  // Both requests above are only queued and have no reply. XSync sends them and waits until the
  // server has handled them, so badWindow is final when it is tested below.
  XSync(display, False);
  if (badWindow) {
    std::fprintf(stderr, "xtool: bad window\n");
    return 1;
  }
  XCloseDisplay(display);
  return 0;
}

// The one thing the signal handler touches: a flag of this type may be written from a handler,
// while Xlib calls may not be made there.
volatile sig_atomic_t stopRequested = 0;
void onSignal(int) {
  stopRequested = 1;
}

int host(int w, int h) {
  Display* display = openDisplay();
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, 0,
                                      BlackPixel(display, DefaultScreen(display)));
  // Selected before the window is mapped, or the MapNotify awaited below could be missed and the
  // loop would not end.
  XSelectInput(display, window, StructureNotifyMask);
  XStoreName(display, window, "xtool host");
  XMapWindow(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
  // The id is printed only once the window is mapped, so whoever reads it can use the window at
  // once. The flush matters because stdout to a pipe is buffered and the program stays running.
  std::printf("%lu\n", window);
  std::fflush(stdout);
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
  while (!stopRequested) {
    // Empties Xlib's own queue before polling: events already read from the socket would not wake
    // poll. XPending also flushes queued requests.
    while (XPending(display)) {
      XNextEvent(display, &event);
      // The window is already gone here, so the XDestroyWindow at the end is skipped.
      if (event.type == DestroyNotify && event.xdestroywindow.window == window) return 0;
    }
    // A signal makes poll return early with -1. One that arrives just before poll is noticed after
    // the timeout, 200 ms at most. A closed pipe may report POLLHUP without POLLIN, so both are
    // tested.
    if (poll(fds, 2, 200) > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buffer[64];
      // Input is read only to be discarded; 0 is the end of standard input and ends the program.
      if (read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}

int geometry(Window window) {
  Display* display = openDisplay();
  XWindowAttributes attributes;
  // The call waits for the server's reply, so an error for this window has reached onXError by the
  // time it returns.
  if (!XGetWindowAttributes(display, window, &attributes) || badWindow) {
    std::fprintf(stderr, "xtool: bad window\n");
    return 1;
  }
  std::printf("%d %d\n", attributes.width, attributes.height);
  XCloseDisplay(display);
  return 0;
}

int children(Window window) {
  Display* display = openDisplay();
  Window root, parent, *list = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &list, &count) || badWindow) {
    std::fprintf(stderr, "xtool: bad window\n");
    return 1;
  }
  for (unsigned int i = 0; i < count; ++i) std::printf("%lu\n", list[i]);
  // The list belongs to the caller, and stays null for a window without children.
  if (list) XFree(list);
  XCloseDisplay(display);
  return 0;
}

// X has no request that asks who holds a grab, so this tries to take each one and releases it at
// once if that succeeds. Only AlreadyGrabbed is reported as grabbed.
int grabs() {
  Display* display = openDisplay();
  Window root = DefaultRootWindow(display);
  int keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (keyboard == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  int pointer =
      XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (pointer == GrabSuccess) XUngrabPointer(display, CurrentTime);
  std::printf("keyboard %s\npointer %s\n", keyboard == AlreadyGrabbed ? "grabbed" : "free",
              pointer == AlreadyGrabbed ? "grabbed" : "free");
  XCloseDisplay(display);
  return 0;
}

int cursor() {
  Display* display = openDisplay();
  int event, error;
  if (!XFixesQueryExtension(display, &event, &error)) {
    std::fprintf(stderr, "xtool: no XFIXES\n");
    return 1;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (!image) {
    std::fprintf(stderr, "xtool: no cursor image\n");
    return 1;
  }
  bool shows = false;
  // XFixes gives each pixel as an unsigned long with ARGB in its low 32 bits, so the shift leaves
  // alpha. One pixel with alpha above 0 is enough for "shown"; a cursor image that is wholly
  // transparent gives "hidden".
  for (long i = 0; i < (long)image->width * image->height; ++i)
    if ((image->pixels[i] >> 24) & 0xFF) shows = true;
  std::printf("%s\n", shows ? "shown" : "hidden");
  XFree(image);
  XCloseDisplay(display);
  return 0;
}

int holdKeyboard(int ms) {
  Display* display = openDisplay();
  Window root = DefaultRootWindow(display);
  int result = AlreadyGrabbed;
  // Another client may hold the keyboard for a moment, so the grab is tried up to 200 times, 10 ms
  // apart: about 2 seconds before giving up.
  for (int attempt = 0; attempt < 200 && result != GrabSuccess; ++attempt) {
    result = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result != GrabSuccess) usleep(10000);
  }
  if (result != GrabSuccess) {
    std::fprintf(stderr, "xtool: cannot take the keyboard\n");
    return 1;
  }
  XSync(display, False);
  std::printf("held\n");
  // The reader must see "held" while the grab lasts, not when the buffer is flushed at exit.
  std::fflush(stdout);
  usleep((useconds_t)ms * 1000);
  XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: xtool nonblack X Y W H | checksum X Y W H | host WxH | geometry ID | "
               "children ID | activate ID | grabs | cursor | hold-keyboard MS\n");
  return 2;
}

}  // namespace

// Exit codes: 0 for a command that worked, 1 for one that failed, 2 for wrong usage or no display.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* command = argv[1];
  if ((!std::strcmp(command, "nonblack") || !std::strcmp(command, "checksum")) && argc == 6) {
    int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    // atoi gives 0 for text that is no number, so this also catches a size that is not numeric.
    if (w < 1 || h < 1) return usage();
    return command[0] == 'n' ? nonBlack(x, y, w, h) : checksum(x, y, w, h);
  }
  if (!std::strcmp(command, "host") && argc == 3) {
    int w = 0, h = 0;
    if (std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w < 1 || h < 1) return usage();
    return host(w, h);
  }
  if (!std::strcmp(command, "grabs") && argc == 2) return grabs();
  if (!std::strcmp(command, "cursor") && argc == 2) return cursor();
  if (!std::strcmp(command, "hold-keyboard") && argc == 3) {
    int ms = std::atoi(argv[2]);
    if (ms < 1) return usage();
    return holdKeyboard(ms);
  }
  Window window;
  if (!std::strcmp(command, "geometry") && argc == 3 && parseWindow(argv[2], &window))
    return geometry(window);
  if (!std::strcmp(command, "children") && argc == 3 && parseWindow(argv[2], &window))
    return children(window);
  if (!std::strcmp(command, "activate") && argc == 3 && parseWindow(argv[2], &window))
    return activate(window);
  // Also reached by a known command with the wrong number of arguments or an id that parseWindow
  // refuses.
  return usage();
}
