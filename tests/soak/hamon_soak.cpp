// SPDX-License-Identifier: MIT
// hamon_soak: a whole "/s" run of many frames, with the heap and the resident
// memory sampled along the way, on the headless display or on a real one. A
// key ends the run after the last frame, through the password gate as usual.
//
//   hamon_soak [--display headless|x11|wayland] [--frames N] [--size WxH] [--slack KIB]
//
// headless (the default): frames as fast as the machine draws them, on the
// virtual clock, at --size. x11 ($DISPLAY) and wayland ($WAYLAND_DISPLAY):
// the saver on that server or compositor, its frames on the 64 Hz timer
// through the display's own path; the display is only watched, every call
// going on to it.
//
// Prints a sample as it is taken. Exits 1 when the saver did not close
// normally, when the heap in use or the resident size at the end is more
// than `slack` KiB (256 unless given) above what it was after the first
// tenth of the frames; or, on a real display (at least 20,000 frames), when
// the frames per second of the last tenth are below those from frame 1000 to
// the first tenth (with 5% of slack, for a machine shared with other work),
// or when any 10 seconds go at less than half that pace (the run then ends
// there): the saver's memory and pace must stay flat however long it runs.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/headless/headless_display.h"
#include "program_entry.h"
#include "raster_image.h"
#include "saver_window.h"
#include "temporary_directory.h"

namespace {

using posix_layer::DisplayEvent;
using posix_layer::FrameRows;
using posix_layer::NativeWindow;

long residentKiB() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long heapKiB() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Sample {
  long frame;
  double seconds;  // since the first frame
  long heapKiB, residentKiB;
};

// Counts the frames and samples the memory and the time at frame 1000, then
// at every tenth of the run; on a real display also watches the pace over
// every 10 seconds.
class FrameWatch {
 public:
  FrameWatch(long last, bool paced) : last_(last), paced_(paced) {}

  // After each frame: whether the run is over (the last frame, or too slow).
  bool frameShown() {
    const double now = secondsNow();
    if (frames_ == 0) start_ = windowStart_ = now;
    ++frames_;
    if (frames_ == next_ || frames_ == last_) {
      sample(now);
      next_ = next_ < last_ / 10 ? last_ / 10 : next_ + last_ / 10;
    }
    if (paced_ && now - windowStart_ >= 10) {
      const double fps = (double)(frames_ - windowFrame_) / (now - windowStart_);
      if (slowest_ < 0 || fps < slowest_) slowest_ = fps;
      windowStart_ = now;
      windowFrame_ = frames_;
      const double first = firstStretchFps();
      if (first > 0 && fps < first / 2) {
        std::printf("hamon_soak: %.1f frames a second at frame %ld, against %.1f at the start\n",
                    fps, frames_, first);
        tooSlow_ = true;
      }
    }
    return frames_ == last_ || tooSlow_;
  }

  long frames() const { return frames_; }
  bool tooSlow() const { return tooSlow_; }
  double slowest() const { return slowest_; }
  const std::vector<Sample>& samples() const { return samples_; }

  // Frames a second from frame 1000 to the first tenth, and over the last
  // tenth; 0 when not sampled.
  double firstStretchFps() const { return fps(1000, last_ / 10); }
  double lastStretchFps() const { return fps(last_ - last_ / 10, last_); }

 private:
  void sample(double now) {
    if (samples_.empty())
      std::printf("%10s %10s %10s %12s %14s\n", "frame", "seconds", "fps", "heap KiB",
                  "resident KiB");
    samples_.push_back({frames_, now - start_, heapKiB(), residentKiB()});
    const Sample& s = samples_.back();
    const Sample* before = samples_.size() > 1 ? &samples_[samples_.size() - 2] : nullptr;
    const double fps = before && s.seconds > before->seconds
                           ? (double)(s.frame - before->frame) / (s.seconds - before->seconds)
                           : 0;
    std::printf("%10ld %10.1f %10.2f %12ld %14ld\n", s.frame, s.seconds, fps, s.heapKiB,
                s.residentKiB);
    std::fflush(stdout);
  }

  double fps(long from, long to) const {
    const Sample *a = nullptr, *b = nullptr;
    for (const Sample& s : samples_) {
      if (s.frame == from) a = &s;
      if (s.frame == to) b = &s;
    }
    return a && b && b->seconds > a->seconds ? (double)(to - from) / (b->seconds - a->seconds) : 0;
  }

  long last_;
  bool paced_;
  long frames_ = 0;
  long next_ = 1000;
  double start_ = 0, windowStart_ = 0, slowest_ = -1;
  long windowFrame_ = 0;
  bool tooSlow_ = false;
  std::vector<Sample> samples_;
};

// The headless display without its record of every frame (which would grow
// with the run): frames are counted, and the key is scripted after the last
// one.
class SoakDisplay : public posix_layer::HeadlessDisplay {
 public:
  SoakDisplay(int width, int height, FrameWatch& watch)
      : HeadlessDisplay(width, height), w_(watch) {
    setTimeLimit(UINT64_MAX);
  }

  void present(NativeWindow, int, int, const FrameRows&) override {
    if (!w_.frameShown()) return;
    Scripted key = {};
    key.time = now();
    key.event.kind = DisplayEvent::KeyDown;
    key.event.virtualKey = 'A';
    key.event.scanCode = 'A';
    script(key);
  }

 private:
  FrameWatch& w_;
};

// A real display, every call passed on to it; the frames it is given are
// counted, and after the last one a key comes from it, as the user's would.
class WatchedDisplay : public posix_layer::Display {
 public:
  WatchedDisplay(posix_layer::Display* inner, FrameWatch& watch) : d_(inner), w_(watch) {}

  int screenWidth() override { return d_->screenWidth(); }
  int screenHeight() override { return d_->screenHeight(); }
  bool canWarpPointer() override { return d_->canWarpPointer(); }
  bool seesOtherWindows() override { return d_->seesOtherWindows(); }
  bool windowExists(NativeWindow window) override { return d_->windowExists(window); }
  bool windowScreenRect(NativeWindow window, RECT* rect) override {
    return d_->windowScreenRect(window, rect);
  }
  NativeWindow createWindow(const posix_layer::WindowRequest& request) override {
    return d_->createWindow(request);
  }
  void showWindow(NativeWindow window, bool takeInput) override {
    d_->showWindow(window, takeInput);
  }
  void destroyWindow(NativeWindow window) override { d_->destroyWindow(window); }
  NativeWindow rootWindow() override { return d_->rootWindow(); }
  NativeWindow findTopLevel(const char* className, const char* title) override {
    return d_->findTopLevel(className, title);
  }
  NativeWindow foregroundWindow() override { return d_->foregroundWindow(); }
  bool otherProcessShows(const char* className) override {
    return d_->otherProcessShows(className);
  }
  void fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) override {
    d_->fillRect(window, rect, rgb);
  }
  void present(NativeWindow window, int x, int y, const FrameRows& rows) override {
    d_->present(window, x, y, rows);
    if (w_.frameShown()) keyFor_ = window;
  }
  void flush() override { d_->flush(); }
  bool cursorPos(POINT* point) override { return d_->cursorPos(point); }
  bool warpPointer(int x, int y) override { return d_->warpPointer(x, y); }
  void setCursorVisible(bool visible) override { d_->setCursorVisible(visible); }
  void releaseInput() override { d_->releaseInput(); }
  void takeInput() override { d_->takeInput(); }
  uint64_t now() override { return d_->now(); }
  bool pollEvent(DisplayEvent* event) override {
    if (keyFor_) {
      *event = DisplayEvent();
      event->kind = DisplayEvent::KeyDown;
      event->window = keyFor_;
      event->virtualKey = 'A';
      event->scanCode = 'A';
      keyFor_ = 0;
      return true;
    }
    return d_->pollEvent(event);
  }
  bool wait(int64_t timeoutMs) override { return keyFor_ || d_->wait(timeoutMs); }
  bool waitOrReadable(int64_t timeoutMs, int fd) override {
    return keyFor_ || d_->waitOrReadable(timeoutMs, fd);
  }
  void messageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, const char* textUtf8,
                  const char* captionUtf8) override {
    d_->messageBox(owner, text, caption, type, textUtf8, captionUtf8);
  }
  const char* defaultLocker() override { return d_->defaultLocker(); }

 private:
  std::unique_ptr<posix_layer::Display> d_;
  FrameWatch& w_;
  NativeWindow keyFor_ = 0;
};

bool parseLong(const char* text, long* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v <= 0) return false;
  *value = v;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: hamon_soak [--display headless|x11|wayland] [--frames N] [--size WxH] "
               "[--slack KIB]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 1000000, width = 1920, height = 1080, slack = 256;
  std::string kind = "headless";
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--frames") {
      if (!parseLong(value, &frames) || frames < 10000) return usage();
    } else if (option == "--slack") {
      if (!parseLong(value, &slack)) return usage();
    } else if (option == "--display") {
      kind = value;
      if (kind != "headless" && kind != "x11" && kind != "wayland") return usage();
    } else if (option == "--size") {
      const char* x = std::strchr(value, 'x');
      if (!x || !parseLong(std::string(value, x).c_str(), &width) || !parseLong(x + 1, &height))
        return usage();
    } else {
      return usage();
    }
  }

  const bool paced = kind != "headless";
  // A first stretch from frame 1000 to the first tenth.
  if (paced && frames < 20000) return usage();
  FrameWatch watch(frames, paced);
  SoakDisplay* headless = nullptr;
  if (kind == "headless") {
    headless = new SoakDisplay(static_cast<int>(width), static_cast<int>(height), watch);
    posix_layer::setDisplay(headless);
  } else {
    std::string why = "no server at $DISPLAY";
    posix_layer::Display* real =
        kind == "x11" ? posix_layer::newX11Display() : posix_layer::newWaylandDisplay(&why);
    if (!real || real->screenWidth() <= 0) {
      std::printf("hamon_soak: no %s display: %s\n", kind.c_str(), why.c_str());
      delete real;
      return 1;
    }
    std::printf("hamon_soak: %s, %dx%d\n", kind.c_str(), real->screenWidth(), real->screenHeight());
    posix_layer::setDisplay(new WatchedDisplay(real, watch));
  }

  // A fresh system: no registry file, so the gate lets the key close it.
  const std::string dir = makeTemporaryDirectory("hamon-soak");
  if (dir.empty()) return 1;
  std::string registry = dir + "/registry.reg";
  setenv("HAMON_REGISTRY", registry.c_str(), 1);

  int status = WinMain(GetModuleHandleA(NULL), NULL, const_cast<LPSTR>("/s"), SW_SHOWDEFAULT);

  bool closed = status == 0 && !(headless && headless->timedOut()) && !IsWindow(saverWindow) &&
                watch.frames() == frames && frameImage.height() == 0;
  std::printf("after the window: heap %ld KiB, resident %ld KiB\n", heapKiB(), residentKiB());

  std::remove(registry.c_str());
  rmdir(dir.c_str());
  if (!closed) {
    std::printf("hamon_soak: the saver did not close normally after %ld of %ld frames\n",
                watch.frames(), frames);
    return 1;
  }
  // The baseline: the sample at a tenth of the run.
  const std::vector<Sample>& s = watch.samples();
  const Sample* base = nullptr;
  for (const Sample& sample : s)
    if (!base && sample.frame >= frames / 10) base = &sample;
  const Sample& end = s.back();
  long heapGrowth = end.heapKiB - base->heapKiB,
       residentGrowth = end.residentKiB - base->residentKiB;
  std::printf("from frame %ld to %ld: heap %+ld KiB, resident %+ld KiB (slack %ld KiB)\n",
              base->frame, end.frame, heapGrowth, residentGrowth, slack);
  bool flat = true;
  if (heapGrowth > slack || residentGrowth > slack) {
    std::printf("hamon_soak: memory grew while the saver ran\n");
    flat = false;
  }
  if (paced) {
    const double first = watch.firstStretchFps(), last = watch.lastStretchFps();
    std::printf(
        "frames a second: %.2f from frame 1000 to %ld, %.2f from %ld to %ld, %.2f in the "
        "slowest 10 seconds\n",
        first, frames / 10, last, frames - frames / 10, frames, watch.slowest());
    if (first <= 0 || last < first * 0.95) {
      std::printf("hamon_soak: the frames slowed down while the saver ran\n");
      flat = false;
    }
  }
  return flat ? 0 : 1;
}
