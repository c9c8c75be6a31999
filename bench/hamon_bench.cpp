// SPDX-License-Identifier: MIT
// hamon-bench: the cost of a frame beside a memset of the same pixel block.
//
// A frame benchmark is named "frame:SUBJECT/LABEL"; its memset is either a
// "memset_us" counter of its own or a benchmark named "memset:SUBJECT/LABEL".
// After the run, the ratio of each frame's time to its memset's is printed;
// and where the frame also has "warm_frame_us" and "warm_memset_us"
// counters (medians of runs back to back), the ratio of those two: the frame
// beside a memset that finds the block as cached as it can be.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "raster_image.h"
#include "ripple_field.h"

namespace {

struct Size {
  int width, height;
};
const Size kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};

// A fresh animation at the given size, 60 frames in (about 45 rings alive).
void startAnimation(const Size& size) {
  rippleRandomState = 1;
  screenWidth = static_cast<int16_t>(size.width);
  screenHeight = static_cast<int16_t>(size.height);
  RippleField::reset();
  frameImage.create(size.width, size.height, 24);
  for (int frame = 0; frame < 60; ++frame) RippleField::advanceFrame();
}

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The median time of 200 runs of `work` back to back (after 5 unmeasured),
// so that each finds its memory as cached as the machine can keep it.
template <class Work>
double warmSeconds(Work work) {
  std::vector<double> times;
  for (int run = 0; run < 205; ++run) {
    Clock::time_point start = Clock::now();
    work(run);
    benchmark::ClobberMemory();
    if (run >= 5) times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return median(times);
}

// advanceFrame and a memset of the same pixel block, timed in turn in every
// iteration so that both see the same machine; the benchmark's time is the
// frame's, and "memset_us" the memset's. Then both warm: "warm_frame_us" is
// the median of frames back to back, "warm_memset_us" that of memsets.
void advanceFrameBench(benchmark::State& state, Size size) {
  startAnimation(size);
  // The memset's own block of the frame's size: the image is written only
  // through its primitives.
  std::vector<unsigned char> block(static_cast<size_t>(frameImage.stride()) * frameImage.height(),
                                   1);
  double memsetSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    RippleField::advanceFrame();
    benchmark::ClobberMemory();
    Clock::time_point framed = Clock::now();
    std::memset(block.data(), 0, block.size());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    Clock::time_point cleared = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(framed - start).count());
    memsetSeconds += std::chrono::duration<double>(cleared - framed).count();
  }
  int live = 0;
  for (int r : RippleField::radius) live += r < RippleField::INACTIVE_RADIUS;
  state.counters["rings"] = live;
  state.counters["memset_us"] =
      benchmark::Counter(memsetSeconds * 1e6 / static_cast<double>(state.iterations()));
  const double warmFrame = warmSeconds([](int) { RippleField::advanceFrame(); });
  const double warmMemset = warmSeconds([&block](int run) {
    std::memset(block.data(), run & 1, block.size());
    benchmark::DoNotOptimize(block.data());
  });
  state.counters["warm_frame_us"] = benchmark::Counter(warmFrame * 1e6);
  state.counters["warm_memset_us"] = benchmark::Counter(warmMemset * 1e6);
  frameImage.destroy();
}

// Prints the console report, then one ratio line per pair.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      size_t colon = name.find(':');
      if (colon == std::string::npos) continue;
      std::string kind = name.substr(0, colon), key = name.substr(colon + 1);
      const std::string manual = "/manual_time";
      if (key.size() > manual.size() &&
          key.compare(key.size() - manual.size(), manual.size(), manual) == 0)
        key.erase(key.size() - manual.size());
      double time = run.GetAdjustedRealTime();
      if (kind == "frame") frames_[key] = time;
      if (kind == "memset") memsets_[key] = time;
      auto memsetCounter = run.counters.find("memset_us");
      if (kind == "frame" && memsetCounter != run.counters.end())
        memsets_[key] =
            memsetCounter->second.value * 1e-6 * benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto warmFrame = run.counters.find("warm_frame_us");
      auto warmMemset = run.counters.find("warm_memset_us");
      if (kind == "frame" && warmFrame != run.counters.end() && warmMemset != run.counters.end() &&
          warmMemset->second.value > 0)
        warm_[key] = warmFrame->second.value / warmMemset->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [key, frame] : frames_) {
      auto memset = memsets_.find(key);
      if (memset == memsets_.end() || memset->second <= 0) continue;
      std::printf("ratio %-28s %6.2f  (frame / memset of the same block)\n", key.c_str(),
                  frame / memset->second);
    }
    for (const auto& [key, ratio] : warm_)
      std::printf("warm  %-28s %6.2f  (frames / memsets of the same block, back to back)\n",
                  key.c_str(), ratio);
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> frames_, memsets_, warm_;
};

}  // namespace

// bench/x11_frame_bench.cpp: a whole frame on the X11 display, in the same pairs.
void registerX11FrameBenchmarks();

int main(int argc, char** argv) {
  for (const Size& size : kSizes) {
    std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
    benchmark::RegisterBenchmark(("frame:advanceFrame/" + label).c_str(), advanceFrameBench, size)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  registerX11FrameBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
