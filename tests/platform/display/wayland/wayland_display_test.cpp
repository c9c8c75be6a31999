// SPDX-License-Identifier: MIT
// The wayland display against a small compositor of the test's own
// (fake_compositor.h): the animation moving off an unplugged output, an
// output that goes with a frame pending, a surface the compositor closes,
// a compositor that dies in the middle of a frame, a keymap that does not
// compile, and buffers at fractional and integer scales. The compositor
// checks as it goes that no buffer is destroyed while a surface shows it,
// that buffers fit their buffer scale, and that no viewport or
// fractional-scale object outlives its surface.
#include "display/wayland/wayland_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_compositor.h"
#include "temporary_directory.h"

namespace {

using namespace posix_layer;

// The environment variables a test sets, as they were.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& n : names_) {
      const char* v = std::getenv(n.c_str());
      values_.push_back(v ? std::make_unique<std::string>(v) : nullptr);
    }
  }
  ~SavedEnvironment() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (values_[i])
        setenv(names_[i].c_str(), values_[i]->c_str(), 1);
      else
        unsetenv(names_[i].c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<std::string>> values_;
};

// What the process writes to standard error while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  // The lines written so far that hold `word`.
  std::vector<std::string> lines(const std::string& word) {
    fflush(stderr);
    std::vector<std::string> found;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);)
      if (line.find(word) != std::string::npos) found.push_back(line);
    return found;
  }
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Rows of `width` x `height`, black with one coloured block.
struct Picture {
  Picture(int width, int height) : pixels((size_t)width * height * 3, 0) {
    rows.first = pixels.data();
    rows.step = width * 3;
    rows.width = width;
    rows.height = height;
    for (int y = 2; y < 10 && y < height; ++y)
      for (int x = 2; x < 10 && x < width; ++x) {
        BYTE* p = &pixels[((size_t)y * width + x) * 3];
        p[0] = 0x40, p[1] = 0x80, p[2] = 0xFF;
      }
  }
  std::vector<BYTE> pixels;
  FrameRows rows;
};

const char kBrokenKeymap[] = "xkb_keymap {\n  xkb_keycodes \"broken\" { <ESC> = ; };\n};\n";

std::string usKeymap() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::string text;
  if (keymap) {
    char* s = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    text = s;
    std::free(s);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return text;
}

class WaylandDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTemporaryDirectory("hamon-wayland");
    ASSERT_FALSE(dir.empty());
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    unsetenv("WAYLAND_SOCKET");
    unsetenv("HAMON_OUTPUT");
    unsetenv("HAMON_DEBUG");
  }
  void TearDown() override {
    display.reset();
    fake.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Two outputs side by side unless told otherwise.
  void start(const std::vector<std::pair<int, int>>& outputs = {{64, 48}, {80, 60}},
             const std::string& keymap = "") {
    fake = std::make_unique<FakeCompositor>(dir, outputs, keymap);
    connect();
  }
  void start(const FakeCompositor::Options& options) {
    fake = std::make_unique<FakeCompositor>(dir, options);
    connect();
  }
  void connect() {
    ASSERT_FALSE(fake->socketName().empty());
    setenv("WAYLAND_DISPLAY", fake->socketName().c_str(), 1);
    std::string why;
    display.reset(WaylandDisplay::open(&why));
    ASSERT_TRUE(display) << why;
  }

  void showSaver() {
    WindowRequest request = {0,
                             0,
                             0,
                             display->screenWidth(),
                             display->screenHeight(),
                             true,
                             "MIREL.vrt",
                             "Screen Saver"};
    window = display->createWindow(request);
    ASSERT_NE(window, 0u);
    display->showWindow(window, true);
  }

  void presentRings() {
    Picture p(display->screenWidth(), display->screenHeight());
    display->present(window, 0, 0, p.rows);
  }

  // Runs the display's loop until `done` holds, for at most two seconds;
  // the events it posts are kept.
  bool pumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      bool live = display->wait(10);
      for (DisplayEvent e; display->pollEvent(&e);) events.push_back(e);
      if (done()) return true;
      if (!live || std::chrono::steady_clock::now() > deadline) return done();
    }
  }

  // What the display has posted by the time the compositor answers.
  void settle() {
    display->flush();
    for (DisplayEvent e; display->pollEvent(&e);) events.push_back(e);
  }

  bool posted(DisplayEvent::Kind kind) const {
    for (const DisplayEvent& e : events)
      if (e.kind == kind) return true;
    return false;
  }

  // The surface that covers output `index` now.
  FakeCompositor::SurfaceState surfaceOn(int index) {
    FakeCompositor::SurfaceState found;
    for (const auto& s : fake->surfaces())
      if (s.output == index && !s.destroyed) found = s;
    return found;
  }

  std::string dir;
  std::unique_ptr<FakeCompositor> fake;
  std::unique_ptr<WaylandDisplay> display;
  NativeWindow window = 0;
  std::vector<DisplayEvent> events;
};

// A compositor may tell the surface it closed before it removes the output
// (sway does), or remove the output alone.
class WaylandUnplugTest : public WaylandDisplayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WaylandUnplugTest, TheAnimationMovesOffAnUnpluggedOutputAndNoShownBufferGoesFirst) {
  start();
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels > 0; })) << "no rings on the first";
  EXPECT_TRUE(surfaceOn(1).showsBuffer);
  EXPECT_EQ(surfaceOn(1).litPixels, 0) << "the second output is not black";

  fake->unplugOutput(0, GetParam());
  ASSERT_TRUE(pumpUntil([&] { return fake->surfaces()[0].destroyed; }))
      << "the unplugged output's surface stays";
  // The window is now the size of the output left.
  EXPECT_TRUE(posted(DisplayEvent::Resized));
  EXPECT_EQ(display->screenWidth(), 80);
  presentRings();
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(1).litPixels > 0; }))
      << "the animation did not move to the output left";
  EXPECT_TRUE(display->windowExists(window));
  EXPECT_FALSE(posted(DisplayEvent::Destroyed));
  EXPECT_EQ(fake->violations(), std::vector<std::string>());

  // The window goes as a whole: every surface unmapped before its buffers.
  display->destroyWindow(window);
  for (const auto& s : fake->surfaces()) EXPECT_TRUE(s.destroyed);
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandUnplugTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ClosedThenRemoved" : "RemovedOnly");
                         });

// The frame callback of the surface that goes is done after the removal:
// it must reach nothing (the sanitizer sees a callback into freed frames).
TEST_F(WaylandDisplayTest, AnOutputUnpluggedWithAFramePendingLeavesNothingBehind) {
  start();
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels > 0; }));
  fake->holdFrames(true);
  presentRings();
  presentRings();  // waits for the callback
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).framesPending > 0; }));

  fake->unplugOutput(0, true, true);
  ASSERT_TRUE(pumpUntil([&] { return fake->surfaces()[0].destroyed; }));
  fake->holdFrames(false);
  presentRings();
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(1).litPixels > 0; }))
      << "the animation did not go on on the output left";
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

// Closed with its output left, the window ends as its destruction would,
// whether the compositor closed the black surface or the animated one; the
// other surfaces go with it, and so does the lock: no saver stays behind
// unseen, keeping every later one from starting.
class WaylandClosedSurfaceTest : public WaylandDisplayTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(WaylandClosedSurfaceTest, ASurfaceTheCompositorClosesWithItsOutputLeftEndsTheWindow) {
  start();
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels > 0; }));
  ASSERT_TRUE(display->otherProcessShows("MIREL.vrt")) << "the shown window holds no lock";
  fake->closeSurfaceOn(GetParam());
  ASSERT_TRUE(pumpUntil([&] { return posted(DisplayEvent::Destroyed); }))
      << "the window did not end";
  EXPECT_FALSE(display->windowExists(window));
  EXPECT_FALSE(display->otherProcessShows("MIREL.vrt")) << "the ended window keeps its lock";
  EXPECT_TRUE(pumpUntil([&] {
    for (const auto& s : fake->surfaces())
      if (!s.destroyed) return false;
    return true;
  })) << "a surface of the ended window stays";
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
  // A new window covers the outputs again.
  showSaver();
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(1).showsBuffer; }));
}

INSTANTIATE_TEST_SUITE_P(Surfaces, WaylandClosedSurfaceTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "TheAnimatedOne" : "ABlackOne");
                         });

// What a fill or a present of part of the window leaves is what the
// surface showed, changed there only, whichever buffer it lands in.
TEST_F(WaylandDisplayTest, FillsAndPartialPresentsChangeOnlyTheirRectangle) {
  start();
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 64; }));
  display->fillRect(window, RECT{40, 20, 44, 24}, 0xFFFFFF);
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 64 + 16; }))
      << surfaceOn(0).litPixels;
  Picture part(12, 12);
  display->present(window, 50, 30, part.rows);
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 64 + 16 + 64; }))
      << surfaceOn(0).litPixels;
  display->fillRect(window, RECT{0, 0, 64, 48}, 0);
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 0; })) << surfaceOn(0).litPixels;
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

// Frames whose colour moves, appears and goes, each against the one the
// surface showed before, with the compositor's frame callbacks held now and
// then so that frames wait and are replaced: a compositor that repaints
// only the damage shows each one exactly (it tells of any pixel changed
// outside the damage), and the last, black, leaves nothing lit.
TEST_F(WaylandDisplayTest, EveryPixelAFrameChangesIsInItsDamage) {
  start({{200, 90}});
  showSaver();
  const int width = display->screenWidth(), height = display->screenHeight();
  ASSERT_EQ(width, 200);
  std::vector<BYTE> pixels((size_t)width * height * 3);
  FrameRows rows = {pixels.data(), width * 3, width, height};
  // A square `side` wide at (x, y) in `value`.
  auto square = [&](int x, int y, int side, BYTE value) {
    for (int r = y; r < y + side && r < height; ++r)
      for (int c = x; c < x + side && c < width; ++c)
        for (int k = 0; k < 3; ++k) pixels[((size_t)r * width + c) * 3 + k] = value;
  };
  for (int frame = 0; frame < 24; ++frame) {
    std::fill(pixels.begin(), pixels.end(), 0);
    // One square moving right by less than a chunk, one jumping from band
    // to band and side to side, and one that comes every third frame only.
    square(3 + 5 * frame, 10, 9, (BYTE)(40 + frame));
    square(frame % 2 ? 150 : 20, frame % 3 * 30, 20, 0xFF);
    if (frame % 3 == 0) square(100, 70, 6, 0x80);
    fake->holdFrames(frame % 4 == 1);
    display->present(window, 0, 0, rows);
    if (frame % 4 != 1) {
      EXPECT_TRUE(pumpUntil([&] { return surfaceOn(0).framesPending == 0; }));
    }
  }
  std::fill(pixels.begin(), pixels.end(), 0);
  display->present(window, 0, 0, rows);
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 0; })) << surfaceOn(0).litPixels;
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

// A compositor that holds each buffer until the commit after the one that
// replaced it, with frame callbacks held for three frames now and then:
// every frame shows
// exactly as drawn, where colour stays, changes, comes and goes, in the
// same chunks from frame to frame; and no buffer is written while the
// compositor holds it.
TEST_F(WaylandDisplayTest, EachFrameShowsExactlyWhileTheCompositorHoldsItsBuffers) {
  FakeCompositor::Options options;
  options.outputs = {{FakeCompositor::OutputSpec{96, 40}}};
  options.releaseLate = true;
  start(options);
  showSaver();
  const int width = display->screenWidth(), height = display->screenHeight();
  ASSERT_EQ(width, 96);
  std::vector<BYTE> pixels((size_t)width * height * 3);
  FrameRows rows = {pixels.data(), width * 3, width, height};
  // The compositor comes to show `drawn` (XRGB), frame `frame`, exactly.
  auto expectShows = [&](const std::vector<uint32_t>& drawn, int frame) {
    FakeCompositor::SurfaceState shown;
    pumpUntil([&] {
      shown = surfaceOn(0);
      return shown.seen == drawn;
    });
    ASSERT_EQ(shown.seen.size(), drawn.size()) << "frame " << frame;
    int wrong = 0;
    for (size_t i = 0; i < drawn.size(); ++i)
      if (shown.seen[i] != drawn[i] && wrong++ == 0)
        ADD_FAILURE() << "frame " << frame << " at " << i % width << "," << i / width << " shows "
                      << std::hex << shown.seen[i] << ", drawn " << drawn[i];
    EXPECT_EQ(wrong, 0) << "pixels of frame " << frame << " not as drawn";
  };
  std::vector<uint32_t> waiting;
  for (int frame = 0; frame < 18; ++frame) {
    std::fill(pixels.begin(), pixels.end(), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        BYTE* p = &pixels[((size_t)y * width + x) * 3];
        // A band coloured in every frame in the same chunks, its colour
        // changing each frame; a block that moves by a pixel a frame inside
        // one chunk; and a row that is coloured every other frame only.
        if (y >= 4 && y < 12 && x >= 16 && x < 48)
          p[0] = (BYTE)(10 * frame + 1), p[1] = (BYTE)(x * 5), p[2] = (BYTE)(200 - y);
        if (y >= 20 && y < 26 && x >= 64 + frame % 8 && x < 68 + frame % 8)
          p[0] = p[1] = p[2] = 0xFF;
        if (frame % 2 == 0 && y == 33) p[2] = (BYTE)(x + 1);
      }
    std::vector<uint32_t> drawn((size_t)width * height);
    for (size_t i = 0; i < drawn.size(); ++i)
      drawn[i] =
          (uint32_t)pixels[3 * i + 2] << 16 | (uint32_t)pixels[3 * i + 1] << 8 | pixels[3 * i];
    // Three frames while the compositor holds its frame callbacks: the
    // first shows, the second waits for the callback, the third takes the
    // waiting one's place and shows once the callbacks come again.
    const bool held = frame % 6 >= 2 && frame % 6 <= 4;
    fake->holdFrames(held);
    if (!held && !waiting.empty()) {
      expectShows(waiting, frame - 1);
      waiting.clear();
    }
    display->wait(1);  // what came meanwhile, as the program reads it between frames
    display->present(window, 0, 0, rows);
    if (held) {
      waiting = drawn;
      continue;
    }
    expectShows(drawn, frame);
  }
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

struct Ending {
  const char* name;
  std::function<void(FakeCompositor&)> end;
  const char* told;
};

void PrintTo(const Ending& e, std::ostream* out) {
  *out << e.name;
}

class WaylandEndingTest : public WaylandDisplayTest,
                          public ::testing::WithParamInterface<Ending> {};

// In the middle of a frame (a callback pending, one frame waiting for it):
// the loop ends, nothing is sent any more, and one line says why.
TEST_P(WaylandEndingTest, TheCompositorGoingInTheMiddleOfAFrameEndsTheLoopOnce) {
  setenv("HAMON_DEBUG", "x11,wayland", 1);
  StderrCapture said(dir + "/stderr");
  start();
  showSaver();
  fake->holdFrames(true);
  presentRings();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).framesPending > 0; }));

  GetParam().end(*fake);
  EXPECT_TRUE(pumpUntil([] { return false; }) == false);
  EXPECT_FALSE(display->wait(10)) << "the loop goes on without a compositor";
  DisplayEvent e;
  EXPECT_FALSE(display->pollEvent(&e));
  presentRings();
  display->flush();
  EXPECT_FALSE(display->windowExists(window));
  display.reset();
  std::vector<std::string> lines = said.lines(GetParam().told);
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(said.lines("hamon"));
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("hamon: wayland: ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WaylandEndingTest,
    ::testing::Values(Ending{"Dies", [](FakeCompositor& f) { f.dropClients(); },
                             "the connection to the compositor is lost"},
                      Ending{"ProtocolError", [](FakeCompositor& f) { f.protocolErrorOnSurface(); },
                             "protocol error 1 on wl_surface@"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

struct KeymapCase {
  const char* name;
  bool broken;
  const char* debug;  // HAMON_DEBUG, null: unset
  size_t linesTold;
  bool keyRead;
};

void PrintTo(const KeymapCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandKeymapTest : public WaylandDisplayTest,
                          public ::testing::WithParamInterface<KeymapCase> {};

TEST_P(WaylandKeymapTest, AKeymapThatDoesNotCompileIsToldInOneLine) {
  const KeymapCase& c = GetParam();
  if (c.debug) setenv("HAMON_DEBUG", c.debug, 1);
  StderrCapture said(dir + "/stderr");
  std::string keymap = c.broken ? kBrokenKeymap : usKeymap();
  ASSERT_FALSE(keymap.empty()) << "no xkb data (xkb-data)";
  start({{64, 48}}, keymap);
  showSaver();
  fake->tapKey(KEY_A);
  // The compositor sent the key before it answers the round trip.
  display->flush();
  for (DisplayEvent e; display->pollEvent(&e);) events.push_back(e);
  EXPECT_EQ(posted(DisplayEvent::KeyDown), c.keyRead);
  said.restore();
  std::vector<std::string> lines = said.lines("keymap");
  ASSERT_EQ(lines.size(), c.linesTold) << ::testing::PrintToString(lines);
  if (c.linesTold) {
    EXPECT_EQ(lines[0],
              "hamon: wayland: the keymap the compositor sent does not compile: no key can end "
              "the saver");
  }
  if (!c.debug) {
    EXPECT_EQ(said.lines("hamon").size(), 0u) << "said without HAMON_DEBUG";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keymaps, WaylandKeymapTest,
    ::testing::Values(KeymapCase{"BrokenTold", true, "wayland", 1, false},
                      KeymapCase{"BrokenTheOtherDisplayNamed", true, "x11", 0, false},
                      KeymapCase{"BrokenUntold", true, nullptr, 0, false},
                      KeymapCase{"UsReadAndNotTold", false, "wayland", 0, true}),
    [](const ::testing::TestParamInfo<KeymapCase>& info) { return std::string(info.param.name); });

// Fractional scales: where the compositor offers wp_fractional_scale_v1 and
// wp_viewporter, buffers have the output's own pixels (the logical size at
// the preferred scale, rounded half away from zero), at buffer scale 1,
// shown by the viewport at the logical size; without both, the logical
// size at the integer scale, at that buffer scale. The window, and so the
// image, is the animated buffer's size.
struct ScaleCase {
  const char* name;
  FakeCompositor::OutputSpec output;  // both outputs
  bool viewporter, fractionalScale, scaleOnceShown;
  int bufferWidth, bufferHeight, bufferScale;
  bool viewport;  // a viewport shows the buffer at the logical size
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.name;
}

FakeCompositor::OutputSpec scaledOutput(int width, int height, int scale, int preferredScale) {
  FakeCompositor::OutputSpec o;
  o.width = width;
  o.height = height;
  o.scale = scale;
  o.preferredScale = preferredScale;
  return o;
}

class WaylandScaleTest : public WaylandDisplayTest,
                         public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(WaylandScaleTest, BuffersHaveTheOutputsPixels) {
  const ScaleCase& c = GetParam();
  FakeCompositor::Options options;
  options.outputs = {c.output, c.output};
  options.viewporter = c.viewporter;
  options.fractionalScale = c.fractionalScale;
  options.scaleOnceShown = c.scaleOnceShown;
  start(options);
  // Reckoned before there is any surface to be told a scale.
  EXPECT_EQ(display->screenWidth(), c.bufferWidth);
  EXPECT_EQ(display->screenHeight(), c.bufferHeight);
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] {
    return surfaceOn(0).litPixels == 64 && surfaceOn(0).bufferWidth == c.bufferWidth &&
           surfaceOn(1).bufferWidth == c.bufferWidth;
  })) << surfaceOn(0).bufferWidth
      << "x" << surfaceOn(0).bufferHeight << ", " << surfaceOn(0).litPixels << " lit";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "the animated output" : "the black output");
    FakeCompositor::SurfaceState s = surfaceOn(i);
    EXPECT_EQ(s.bufferWidth, c.bufferWidth);
    EXPECT_EQ(s.bufferHeight, c.bufferHeight);
    EXPECT_EQ(s.bufferScale, c.bufferScale);
    EXPECT_EQ(s.hasViewport, c.viewport);
    EXPECT_EQ(s.hasFractionalScale, c.viewport);
    EXPECT_EQ(s.viewportWidth, c.viewport ? c.output.width : -1);
    EXPECT_EQ(s.viewportHeight, c.viewport ? c.output.height : -1);
    // A compositor that trusts damage would show nothing of an undamaged one.
    if (i == 1) {
      EXPECT_TRUE(s.damagedWhole) << "the black buffer was committed undamaged";
    }
  }
  EXPECT_EQ(display->screenWidth(), c.bufferWidth);
  EXPECT_EQ(display->screenHeight(), c.bufferHeight);
  // The window was made at its size: no other size is news to it.
  for (const DisplayEvent& e : events) {
    if (e.kind != DisplayEvent::Resized) continue;
    EXPECT_EQ(e.width, c.bufferWidth);
    EXPECT_EQ(e.height, c.bufferHeight);
  }
  display->destroyWindow(window);
  for (const auto& s : fake->surfaces()) EXPECT_TRUE(s.destroyed);
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Scales, WaylandScaleTest,
    ::testing::Values(
        ScaleCase{"OneAndAHalf", scaledOutput(1024, 768, 2, 180), true, true, false, 1536, 1152, 1,
                  true},
        // 1 at first and 1.5 once shown, both before the program reads its
        // events: it hears one size. (On kwin the second can come later.)
        ScaleCase{"OneAndAHalfToldAsKwinDoes", scaledOutput(1024, 768, 2, 180), true, true, true,
                  1536, 1152, 1, true},
        ScaleCase{"OneAndThreeQuarters", scaledOutput(1024, 768, 2, 210), true, true, false, 1792,
                  1344, 1, true},
        // 1282.5 x 957.5.
        ScaleCase{"OneAndAQuarterHalvesAwayFromZero", scaledOutput(1026, 766, 2, 150), true, true,
                  false, 1283, 958, 1, true},
        // 1281.25 x 958.75.
        ScaleCase{"OneAndAQuarterToTheNearest", scaledOutput(1025, 767, 2, 150), true, true, false,
                  1281, 959, 1, true},
        ScaleCase{"TwoAsAFraction", scaledOutput(512, 384, 2, 240), true, true, false, 1024, 768, 1,
                  true},
        ScaleCase{"One", scaledOutput(64, 48, 1, 120), true, true, false, 64, 48, 1, true},
        ScaleCase{"IntegerTwoWithNeither", scaledOutput(512, 384, 2, 0), false, false, false, 1024,
                  768, 2, false},
        // sway 1.7 at 1.5: a viewporter, wl_output scale 2, a mode of 1.5 times.
        ScaleCase{"IntegerTwoWithAViewporterAlone", scaledOutput(512, 384, 2, 180), true, false,
                  false, 1024, 768, 2, false},
        ScaleCase{"IntegerTwoWithFractionalScalesAlone", scaledOutput(512, 384, 2, 180), false,
                  true, false, 1024, 768, 2, false}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// A new scale while the saver runs: the animated surface gets frames of the
// new size and the window hears it (the program makes its image afresh at
// that size), as after a new logical size. A preferred scale of 0 is none:
// the one before stays. The output's mode is twice its logical size, so
// that only the scale told gives 1.5.
struct RescaleCase {
  const char* name;
  int preferredScale, width, height;  // what the output becomes
  int bufferWidth, bufferHeight;
};

void PrintTo(const RescaleCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandRescaleTest : public WaylandDisplayTest,
                           public ::testing::WithParamInterface<RescaleCase> {};

TEST_P(WaylandRescaleTest, ANewScaleGivesFramesAndAWindowOfTheNewSize) {
  const RescaleCase& c = GetParam();
  FakeCompositor::Options options;
  options.outputs = {scaledOutput(1024, 768, 2, 180)};
  options.outputs[0].modeWidth = 2048;
  options.outputs[0].modeHeight = 1536;
  options.viewporter = options.fractionalScale = true;
  start(options);
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 64; }));
  ASSERT_EQ(surfaceOn(0).bufferWidth, 1536);
  events.clear();

  fake->rescaleOutput(0, c.preferredScale, c.width, c.height);
  settle();
  const DisplayEvent* resized = nullptr;
  for (const DisplayEvent& e : events)
    if (e.kind == DisplayEvent::Resized) resized = &e;
  if (c.bufferWidth == 1536 && c.bufferHeight == 1152) {
    EXPECT_FALSE(resized) << "resized to " << resized->width << "x" << resized->height;
  } else {
    ASSERT_TRUE(resized) << "the window did not hear of the new size";
    EXPECT_EQ(resized->width, c.bufferWidth);
    EXPECT_EQ(resized->height, c.bufferHeight);
  }
  EXPECT_EQ(display->screenWidth(), c.bufferWidth);
  EXPECT_EQ(display->screenHeight(), c.bufferHeight);
  presentRings();
  EXPECT_TRUE(pumpUntil([&] {
    FakeCompositor::SurfaceState s = surfaceOn(0);
    return s.bufferWidth == c.bufferWidth && s.bufferHeight == c.bufferHeight && s.litPixels == 64;
  })) << surfaceOn(0).bufferWidth
      << "x" << surfaceOn(0).bufferHeight;
  EXPECT_EQ(surfaceOn(0).bufferScale, 1);
  EXPECT_EQ(surfaceOn(0).viewportWidth, c.width);
  EXPECT_EQ(surfaceOn(0).viewportHeight, c.height);
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Rescales, WaylandRescaleTest,
    ::testing::Values(RescaleCase{"ToOne", 120, 1024, 768, 1024, 768},
                      RescaleCase{"ToTwo", 240, 1024, 768, 2048, 1536},
                      // The logical size follows the scale: 1536.25 x 1152.5.
                      RescaleCase{"ToOneAndAQuarterAsKwinDoes", 150, 1229, 922, 1536, 1153},
                      RescaleCase{"ToZeroWhichIsNone", 0, 1024, 768, 1536, 1152}),
    [](const ::testing::TestParamInfo<RescaleCase>& info) { return std::string(info.param.name); });

// Without xdg-output an output's size is its current mode's over its
// scale, whatever mode it would prefer, told after the current one.
struct ModeCase {
  const char* name;
  int scale, modeWidth, modeHeight, preferredWidth, preferredHeight;
  int bufferWidth, bufferHeight;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandModeTest : public WaylandDisplayTest,
                        public ::testing::WithParamInterface<ModeCase> {};

TEST_P(WaylandModeTest, WithoutXdgOutputAnOutputHasItsCurrentModesSize) {
  const ModeCase& c = GetParam();
  FakeCompositor::Options options;
  FakeCompositor::OutputSpec o =
      scaledOutput(c.modeWidth / c.scale, c.modeHeight / c.scale, c.scale, 0);
  o.preferredModeWidth = c.preferredWidth;
  o.preferredModeHeight = c.preferredHeight;
  options.outputs = {o, o};
  options.xdgOutputVersion = 0;
  start(options);
  EXPECT_EQ(display->screenWidth(), c.bufferWidth);
  EXPECT_EQ(display->screenHeight(), c.bufferHeight);
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 64 && surfaceOn(1).showsBuffer; }));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(surfaceOn(i).bufferWidth, c.bufferWidth) << i;
    EXPECT_EQ(surfaceOn(i).bufferHeight, c.bufferHeight) << i;
    EXPECT_EQ(surfaceOn(i).bufferScale, c.scale) << i;
  }
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WaylandModeTest,
    ::testing::Values(ModeCase{"ScaleOne", 1, 64, 48, 128, 96, 64, 48},
                      ModeCase{"ScaleTwo", 2, 128, 96, 256, 192, 128, 96},
                      ModeCase{"APreferredModeSmallerThanTheCurrent", 1, 96, 72, 64, 48, 96, 72}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// An output whose mode, scale and done have not come yet is neither
// covered nor chosen for the animation, with every xdg-output version (1
// and 2 end what they tell with a done of their own, which may come first)
// and with none: at the start, and plugged in while the saver runs.
class WaylandLateOutputTest : public WaylandDisplayTest, public ::testing::WithParamInterface<int> {
 protected:
  // 40 x 30 at scale 2, its details held back.
  static FakeCompositor::OutputSpec lateOutput() {
    FakeCompositor::OutputSpec o = scaledOutput(40, 30, 2, 0);
    o.detailsHeld = true;
    return o;
  }
  void startWith(const std::vector<FakeCompositor::OutputSpec>& outputs) {
    FakeCompositor::Options options;
    options.outputs = outputs;
    options.xdgOutputVersion = GetParam();
    start(options);
  }
  bool covered(int index) {
    for (const auto& s : fake->surfaces())
      if (s.output == index && !s.destroyed) return true;
    return false;
  }
};

TEST_P(WaylandLateOutputTest, AtTheStartTheAnimationGoesToAnOutputThatIsComplete) {
  startWith({lateOutput(), scaledOutput(64, 48, 1, 0)});
  EXPECT_EQ(display->screenWidth(), 64) << "the screen is an output not yet complete";
  EXPECT_EQ(display->screenHeight(), 48);
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(1).litPixels == 64; }))
      << "no rings on the complete output";
  EXPECT_FALSE(covered(0)) << "covered before its mode and scale came";

  fake->sendOutputDetails(0);
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).showsBuffer; })) << "not covered once complete";
  EXPECT_EQ(surfaceOn(0).litPixels, 0);
  EXPECT_EQ(surfaceOn(0).bufferWidth, 80);
  EXPECT_EQ(surfaceOn(0).bufferScale, 2);
  presentRings();
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(1).litPixels == 64; })) << "the animation moved";
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

TEST_P(WaylandLateOutputTest, PluggedInItIsCoveredAndAnimatedOnlyOnceComplete) {
  startWith({scaledOutput(64, 48, 1, 0)});
  showSaver();
  presentRings();
  ASSERT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 64; }));
  // With the animated output gone, the next one that comes takes the animation.
  fake->unplugOutput(0, false);
  ASSERT_TRUE(pumpUntil([&] { return fake->surfaces()[0].destroyed; }));
  events.clear();

  int late = fake->plugOutput(lateOutput());
  // The new global, then what the output and its xdg-output tell at once.
  settle();
  settle();
  EXPECT_FALSE(covered(late)) << "covered before its mode and scale came";
  EXPECT_FALSE(posted(DisplayEvent::Resized)) << "the window took the size of an incomplete output";

  fake->sendOutputDetails(late);
  ASSERT_TRUE(pumpUntil([&] { return posted(DisplayEvent::Resized); }));
  for (const DisplayEvent& e : events) {
    if (e.kind != DisplayEvent::Resized) continue;
    EXPECT_EQ(e.width, 80);
    EXPECT_EQ(e.height, 60);
  }
  presentRings();
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(late).litPixels == 64; }))
      << "no rings on the output plugged in";
  EXPECT_EQ(surfaceOn(late).bufferWidth, 80);
  EXPECT_EQ(surfaceOn(late).bufferScale, 2);
  EXPECT_EQ(fake->violations(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(XdgOutputVersions, WaylandLateOutputTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? "XdgOutputV" + std::to_string(info.param)
                                             : std::string("NoXdgOutput");
                         });

// HAMON_OUTPUT names the output by the name wl_output tells (version 4) or
// the one xdg-output tells (version 2): below wl_output 4 only xdg-output
// has it. With no name told, the first output animates.
struct NameCase {
  const char* name;
  int outputVersion, xdgOutputVersion;
  int animated;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandOutputNameTest : public WaylandDisplayTest,
                              public ::testing::WithParamInterface<NameCase> {};

TEST_P(WaylandOutputNameTest, HamonOutputNamesTheAnimatedOutput) {
  const NameCase& c = GetParam();
  setenv("HAMON_OUTPUT", "FAKE-2", 1);
  FakeCompositor::Options options;
  options.outputs = {scaledOutput(64, 48, 1, 0), scaledOutput(80, 60, 1, 0)};
  options.outputVersion = c.outputVersion;
  options.xdgOutputVersion = c.xdgOutputVersion;
  start(options);
  EXPECT_EQ(display->screenWidth(), c.animated ? 80 : 64);
  showSaver();
  presentRings();
  const int black = 1 - c.animated;
  ASSERT_TRUE(pumpUntil([&] {
    return surfaceOn(c.animated).litPixels == 64 && surfaceOn(black).showsBuffer;
  })) << "no rings on output "
      << c.animated;
  EXPECT_EQ(surfaceOn(black).litPixels, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WaylandOutputNameTest,
    ::testing::Values(NameCase{"WlOutputV4Alone", 4, 0, 1}, NameCase{"XdgOutputV2", 3, 2, 1},
                      NameCase{"XdgOutputV3", 3, 3, 1},
                      NameCase{"XdgOutputBelowWlOutputV3", 2, 3, 1}, NameCase{"Both", 4, 3, 1},
                      NameCase{"NoNameTold", 3, 1, 0}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// WAYLAND_DISPLAY may name the socket by its path, with no XDG_RUNTIME_DIR;
// a name relative to a runtime directory that is not set names nothing,
// and nothing is tried (libwayland would say so on standard error).
TEST_F(WaylandDisplayTest, WaylandDisplayAsAPathNeedsNoRuntimeDirectory) {
  fake = std::make_unique<FakeCompositor>(dir, std::vector<std::pair<int, int>>{{64, 48}});
  ASSERT_FALSE(fake->socketName().empty());
  SavedEnvironment saved({"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"});
  unsetenv("XDG_RUNTIME_DIR");
  StderrCapture said(dir + "/stderr");
  std::string why;
  setenv("WAYLAND_DISPLAY", fake->socketName().c_str(), 1);
  display.reset(WaylandDisplay::open(&why));
  EXPECT_FALSE(display) << "a relative name found without a directory";
  EXPECT_EQ(why, "no Wayland compositor answers");

  setenv("WAYLAND_DISPLAY", (dir + "/" + fake->socketName()).c_str(), 1);
  display.reset(WaylandDisplay::open(&why));
  ASSERT_TRUE(display) << why;
  showSaver();
  presentRings();
  EXPECT_TRUE(pumpUntil([&] { return surfaceOn(0).litPixels == 64; }));
  said.restore();
  EXPECT_EQ(said.lines("").size(), 0u) << ::testing::PrintToString(said.lines(""));
}

// A key ends the saver when it goes down. One held since before the saver
// took the keyboard (the shortcut that started it) comes up first: that is
// no press, and the saver stays.
TEST_F(WaylandDisplayTest, AKeyIsPressedWhenItGoesDownNotWhenItComesUp) {
  std::string keymap = usKeymap();
  ASSERT_FALSE(keymap.empty()) << "no xkb data (xkb-data)";
  start({{64, 48}}, keymap);
  showSaver();
  fake->enterKeyboard({KEY_LEFTMETA, KEY_L});
  fake->sendKey(KEY_L, false);
  fake->sendKey(KEY_LEFTMETA, false);
  settle();
  EXPECT_FALSE(posted(DisplayEvent::KeyDown)) << "a key coming up was taken for a press";
  ASSERT_TRUE(posted(DisplayEvent::KeyUp));

  events.clear();
  fake->sendKey(KEY_B, true);
  settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DisplayEvent::KeyDown);
  EXPECT_EQ(events[0].virtualKey, (unsigned)'B');
  events.clear();
  fake->sendKey(KEY_B, false);
  settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DisplayEvent::KeyUp);
}

// The program, run with `environment` added to this process's (NAME
// alone: removed), its standard error in a file; killed if it still runs
// when the test ends.
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const std::string& stderrPath)
      : stderrPath_(stderrPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& change : environment) {
        std::string name = change.substr(0, change.find('='));
        replaced |= entry.compare(0, name.size() + 1, name + "=") == 0;
      }
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& change : environment)
      if (change.find('=') != std::string::npos) env.push_back(change);
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether it ended within `seconds`; then `status` is how.
  bool finished(int seconds) {
    if (pid_ <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(10000);
    }
    pid_ = -1;
    return true;
  }
  std::string said() const {
    std::ifstream in(stderrPath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int status = -1;

 private:
  std::string stderrPath_;
  pid_t pid_ = -1;
};

// A compositor without a layer shell has no display here. With no X
// display to fall back on, the program says so in one line, then shows the
// creation message, and exits 0: no surface is ever asked of a layer shell
// that is not there.
TEST_F(WaylandDisplayTest, ACompositorWithoutALayerShellGetsOneLineAndTheCreationMessage) {
  FakeCompositor::Options options;
  options.outputs = {scaledOutput(64, 48, 1, 0)};
  options.layerShell = false;
  fake = std::make_unique<FakeCompositor>(dir, options);
  ASSERT_FALSE(fake->socketName().empty());
  setenv("WAYLAND_DISPLAY", fake->socketName().c_str(), 1);
  std::string why;
  display.reset(WaylandDisplay::open(&why));
  EXPECT_FALSE(display) << "connected to a compositor without a layer shell";
  EXPECT_EQ(why, "this Wayland compositor has no layer shell (zwlr_layer_shell_v1)");

  Program program({HAMON_BINARY, "/s"},
                  {"WAYLAND_DISPLAY=" + fake->socketName(), "XDG_RUNTIME_DIR=" + dir,
                   "HAMON_REGISTRY=" + dir + "/registry.reg", "DISPLAY", "HAMON_DISPLAY",
                   "WAYLAND_SOCKET", "HAMON_DEBUG"},
                  dir + "/program-stderr");
  ASSERT_TRUE(program.finished(20)) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(program.status)) << "ended by signal " << WTERMSIG(program.status) << "\n"
                                         << program.said();
  EXPECT_EQ(WEXITSTATUS(program.status), 0);
  EXPECT_EQ(program.said(),
            "hamon: this Wayland compositor has no layer shell (zwlr_layer_shell_v1), and DISPLAY "
            "is not set\n"
            "初期化エラー: ウィンドウが作成できません\n");
}

// The program on two outputs: when the compositor closes one of its
// surfaces and keeps the output, the saver ends with status 0 and takes its
// surfaces and its lock along. It does not run on unseen, keeping every
// later saver from starting.
TEST_F(WaylandDisplayTest, TheProgramEndsWhenTheCompositorClosesASurface) {
  fake =
      std::make_unique<FakeCompositor>(dir, std::vector<std::pair<int, int>>{{64, 48}, {80, 60}});
  ASSERT_FALSE(fake->socketName().empty());
  setenv("WAYLAND_DISPLAY", fake->socketName().c_str(), 1);
  Program program({HAMON_BINARY, "/s"},
                  {"WAYLAND_DISPLAY=" + fake->socketName(), "XDG_RUNTIME_DIR=" + dir,
                   "HAMON_REGISTRY=" + dir + "/registry.reg", "DISPLAY", "HAMON_DISPLAY",
                   "WAYLAND_SOCKET", "HAMON_DEBUG", "HAMON_OUTPUT"},
                  dir + "/program-stderr");
  const std::string lock = windowLockPath("MIREL.vrt");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(surfaceOn(0).litPixels > 0 && surfaceOn(1).showsBuffer && windowLockHeld(lock)) &&
         std::chrono::steady_clock::now() < deadline && !program.finished(0))
    usleep(10000);
  ASSERT_GT(surfaceOn(0).litPixels, 0) << "no rings\n" << program.said();
  ASSERT_TRUE(windowLockHeld(lock)) << "the shown saver holds no lock";

  fake->closeSurfaceOn(1);
  ASSERT_TRUE(program.finished(10)) << "the saver runs on with a surface closed";
  EXPECT_TRUE(WIFEXITED(program.status) && WEXITSTATUS(program.status) == 0)
      << program.status << "\n"
      << program.said();
  EXPECT_EQ(program.said(), "");
  EXPECT_FALSE(windowLockHeld(lock));
  auto allGone = [&] {
    for (const auto& s : fake->surfaces())
      if (!s.destroyed) return false;
    return true;
  };
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!allGone() && std::chrono::steady_clock::now() < deadline) usleep(10000);
  EXPECT_TRUE(allGone()) << "a surface of the ended saver stays";
}

}  // namespace
