// SPDX-License-Identifier: MIT
// hamon_soak: a whole "/s" run of many frames on the headless display, with
// the heap and the resident memory sampled along the way. A key ends the run
// after the last frame, through the password gate as usual.
//
//   hamon_soak [--frames N] [--size WxH] [--slack KIB]
//
// Prints a sample as it is taken. Exits 1 when the saver did not close normally,
// or when the heap in use or the resident size at the end is more than
// `slack` KiB (256 unless given) above what it was after the first tenth of
// the frames: the saver's memory must stay flat however long it runs.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/headless/headless_display.h"
#include "program_entry.h"
#include "raster_image.h"
#include "saver_window.h"
#include "temporary_directory.h"

namespace {

struct Sample {
  long frame;
  long heapKiB, residentKiB, litBytes;
};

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

// The headless display without its record of every frame (which would grow
// with the run): frames are counted, sampled now and then, and the key is
// scripted after the last one.
class SoakDisplay : public posix_layer::HeadlessDisplay {
 public:
  SoakDisplay(int width, int height, long frames) : HeadlessDisplay(width, height), last_(frames) {
    setTimeLimit(UINT64_MAX);
  }

  void present(posix_layer::NativeWindow, int, int, const posix_layer::FrameRows& rows) override {
    ++frames_;
    if (frames_ == next_ || frames_ == last_) {
      long lit = 0;
      for (int r = 0; r < rows.height; ++r) {
        const BYTE* row = rows.first + rows.step * r;
        for (int k = 0; k < 3 * rows.width; ++k) lit += row[k] != 0;
      }
      if (samples_.empty())
        std::printf("%12s %12s %14s %14s\n", "frame", "heap KiB", "resident KiB", "lit bytes");
      samples_.push_back({frames_, heapKiB(), residentKiB(), lit});
      const Sample& s = samples_.back();
      std::printf("%12ld %12ld %14ld %14ld\n", s.frame, s.heapKiB, s.residentKiB, s.litBytes);
      std::fflush(stdout);
      next_ = next_ < last_ / 10 ? next_ * 10 : next_ + last_ / 10;
    }
    if (frames_ == last_) {
      Scripted key = {};
      key.time = now();
      key.event.kind = posix_layer::DisplayEvent::KeyDown;
      key.event.virtualKey = 'A';
      key.event.scanCode = 'A';
      script(key);
    }
  }

  long frames() const { return frames_; }
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  long last_;
  long frames_ = 0;
  long next_ = 1000;
  std::vector<Sample> samples_;
};

bool parseLong(const char* text, long* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v <= 0) return false;
  *value = v;
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: hamon_soak [--frames N] [--size WxH] [--slack KIB]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 1000000, width = 1920, height = 1080, slack = 256;
  for (int i = 1; i + 1 < argc + 1; i += 2) {
    if (i + 1 >= argc) return usage();
    std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--frames") {
      if (!parseLong(value, &frames) || frames < 10) return usage();
    } else if (option == "--slack") {
      if (!parseLong(value, &slack)) return usage();
    } else if (option == "--size") {
      const char* x = std::strchr(value, 'x');
      if (!x || !parseLong(std::string(value, x).c_str(), &width) || !parseLong(x + 1, &height))
        return usage();
    } else {
      return usage();
    }
  }

  // A fresh system: no registry file, so the gate lets the key close it.
  const std::string dir = makeTemporaryDirectory("hamon-soak");
  if (dir.empty()) return 1;
  std::string registry = dir + "/registry.reg";
  setenv("HAMON_REGISTRY", registry.c_str(), 1);

  SoakDisplay* display = new SoakDisplay(static_cast<int>(width), static_cast<int>(height), frames);
  posix_layer::setDisplay(display);
  int status = WinMain(GetModuleHandleA(NULL), NULL, const_cast<LPSTR>("/s"), SW_SHOWDEFAULT);

  bool closed = status == 0 && !display->timedOut() && !IsWindow(saverWindow) &&
                display->frames() == frames && frameImage.height() == 0;
  std::printf("after the window: heap %ld KiB, resident %ld KiB\n", heapKiB(), residentKiB());

  std::remove(registry.c_str());
  rmdir(dir.c_str());
  if (!closed) {
    std::printf("hamon_soak: the saver did not close normally after %ld of %ld frames\n",
                display->frames(), frames);
    return 1;
  }
  // The baseline: the first sample at or after a tenth of the run.
  const std::vector<Sample>& s = display->samples();
  const Sample* base = nullptr;
  for (const Sample& sample : s)
    if (!base && sample.frame >= frames / 10) base = &sample;
  const Sample& end = s.back();
  long heapGrowth = end.heapKiB - base->heapKiB,
       residentGrowth = end.residentKiB - base->residentKiB;
  std::printf("from frame %ld to %ld: heap %+ld KiB, resident %+ld KiB (slack %ld KiB)\n",
              base->frame, end.frame, heapGrowth, residentGrowth, slack);
  if (heapGrowth > slack || residentGrowth > slack) {
    std::printf("hamon_soak: memory grew while the saver ran\n");
    return 1;
  }
  return 0;
}
