// SPDX-License-Identifier: MIT
// hamon-floor-x11: the X11 yardstick for the saver, the least a saver that
// changes a given share of the screen each frame can cost.
//
//   hamon-floor-x11 [--size WxH] --share PERCENT
//
// It covers the screen (or WxH of it, from the top left) with a window, and
// 64 times a second writes a band of whole rows holding PERCENT of the
// window's pixels, in a new byte value each frame, into a 24-bit block,
// converts just the band to the server's 32-bit pixels in a MIT-SHM image,
// and puts it as one rectangle. The band is written again only once the
// server has said it has copied the last put (its completion event). No
// rings are drawn and no record is kept. scripts/saver-cpu measures it beside
// the saver. Ends on SIGTERM or SIGINT.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "floor_band.h"

namespace {

volatile sig_atomic_t ending = 0;
void onSignal(int) {
  ending = 1;
}

const char kProgram[] = "hamon-floor-x11";

int failure(const char* message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  floorband::Options options;
  if (!floorband::parseOptions(argc, argv, kProgram, false, options)) return 2;
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return failure("cannot open the display");
  if (!XShmQueryExtension(display)) return failure("the server has no MIT-SHM");
  const int screen = DefaultScreen(display);
  const int width = options.width ? options.width : DisplayWidth(display, screen);
  const int height = options.height ? options.height : DisplayHeight(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);

  XSetWindowAttributes attributes = {};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, depth,
                                InputOutput, visual, CWOverrideRedirect | CWBackPixel, &attributes);
  XSelectInput(display, window, StructureNotifyMask);
  XMapRaised(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  GC gc = XCreateGC(display, window, 0, nullptr);

  const int rows = floorband::bandRows(options.percent, height);
  XShmSegmentInfo segment = {};
  XImage* image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &segment, width, rows);
  if (!image || image->bits_per_pixel != 32) return failure("the server's pixels are not 32-bit");
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * rows, IPC_CREAT | 0600);
  if (segment.shmid < 0) return failure("cannot make a shared memory segment");
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  const bool attached =
      segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment);
  XSync(display, False);
  // Removed now, the segment goes when both sides have detached, whatever ends this.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!attached) return failure("cannot attach the shared memory segment");
  const int completion = XShmGetEventBase(display) + ShmCompletion;

  floorband::Band band(width, rows);
  unsigned char value = 0;
  bool inFlight = false, due = false;
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec every = {{0, 15625000}, {0, 15625000}};
  timerfd_settime(timer, 0, &every, nullptr);
  while (!ending) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == completion) inFlight = false;
    }
    if (due && !inFlight) {
      band.write(++value);
      band.convert(image->data, image->bytes_per_line);
      XShmPutImage(display, window, gc, image, 0, 0, 0, 0, width, rows, True);
      XFlush(display);
      inFlight = true;
      due = false;
    }
    pollfd p[2] = {{ConnectionNumber(display), POLLIN, 0}, {timer, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[0].revents & (POLLHUP | POLLERR)) break;
    uint64_t ticks;
    if ((p[1].revents & POLLIN) && read(timer, &ticks, sizeof ticks) == sizeof ticks) due = true;
  }
  XShmDetach(display, &segment);
  XSync(display, False);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  return 0;
}
