// SPDX-License-Identifier: MIT
// A small compositor for the wayland display's tests, on a thread of its
// own (libwayland-server): wl_compositor, wl_shm, the layer shell (unless
// told otherwise), xdg-output of the version the test asks for (or none),
// wl_output of the version asked for, outputs that can be plugged in and
// unplugged, a seat with a keyboard whose keymap the test gives, and on
// demand wp_viewporter and wp_fractional_scale_manager_v1. Outputs are
// named FAKE-1, FAKE-2, ... in the order made, told by wl_output from
// version 4 and by xdg-output from version 2. It answers as a compositor would where
// the display relies on it (a configure of the output's size, a buffer
// released when the next one is committed, frame callbacks done at once
// unless held, a preferred scale before the first configure or, as kwin
// does, 1 first and the output's own once the surface shows a buffer) and
// does what a real one seldom shows on demand: closing a surface with its
// output left, unplugging an output with a frame pending, dying in the
// middle of a frame, changing an output's scale.
//
// It watches rules as it goes: no buffer is destroyed while it is what a
// surface shows, unless that surface is closed; no buffer is written while
// the compositor holds it; a buffer shown without a
// viewport's destination is a whole number of times its buffer scale; no
// viewport or fractional-scale object outlives its surface; every pixel a
// commit changes is in its damage (it keeps what a compositor that
// repaints only the damage would show, and compares).
#ifndef HAMON_TESTS_PLATFORM_DISPLAY_WAYLAND_FAKE_COMPOSITOR_H
#define HAMON_TESTS_PLATFORM_DISPLAY_WAYLAND_FAKE_COMPOSITOR_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeCompositor {
 public:
  // What one of the client's surfaces is now.
  struct SurfaceState {
    int output = -1;  // the index of the output it covers
    bool closed = false;
    bool destroyed = false;
    bool showsBuffer = false;
    long litPixels = 0;  // of the buffer it shows
    int bufferWidth = 0, bufferHeight = 0;
    int bufferScale = 1;
    // The commit that made it show its buffer damaged all of that buffer.
    bool damagedWhole = false;
    int framesPending = 0;
    // What a compositor that repaints only the damage shows of it, rows of
    // seenWidth XRGB pixels.
    std::vector<uint32_t> seen;
    int seenWidth = 0;
    bool hasViewport = false, hasFractionalScale = false;
    // The viewport's destination in effect, -1 x -1 when none is.
    int viewportWidth = -1, viewportHeight = -1;
  };

  struct OutputSpec {
    int width = 0, height = 0;  // logical, in the layout
    int scale = 1;              // wl_output's
    // In 120ths, for fractional-scale objects on it; 0: none is told.
    int preferredScale = 0;
    // The mode's size; 0: the logical size at the preferred scale, else at
    // the integer one.
    int modeWidth = 0, modeHeight = 0;
    // A mode the output prefers but does not use, told after the current
    // one when set.
    int preferredModeWidth = 0, preferredModeHeight = 0;
    // Its mode, scale and done are held back until sendOutputDetails: a
    // client first hears only its geometry (and name), and what xdg-output
    // tells of it.
    bool detailsHeld = false;
  };
  struct Options {
    std::vector<OutputSpec> outputs;  // side by side
    std::string keymap;               // a seat with a keyboard unless empty
    bool viewporter = false, fractionalScale = false;
    // Each fractional-scale object is told 120 at once, and its output's
    // scale only once its surface shows a buffer, as kwin 5.27 does.
    bool scaleOnceShown = false;
    bool layerShell = true;
    // A buffer replaced by a commit is released only at the commit after,
    // as a compositor still reading it does.
    bool releaseLate = false;
    int outputVersion = 3;     // wl_output's, 2 to 4
    int xdgOutputVersion = 3;  // 0: no xdg-output at all
  };

  // The socket is in `runtimeDir`.
  FakeCompositor(const std::string& runtimeDir, const Options& options);
  // Outputs of these sizes at scale 1.
  FakeCompositor(const std::string& runtimeDir, const std::vector<std::pair<int, int>>& outputs,
                 const std::string& keymap = "");
  ~FakeCompositor();
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The socket's name, for WAYLAND_DISPLAY; "" when it did not start.
  const std::string& socketName() const { return socket_; }

  // Frame callbacks are held from now on (true) or done at once again.
  void holdFrames(bool hold);
  // Output `index` goes; its surfaces are told `closed` first when
  // `closeFirst`, as sway does, and their pending frame callbacks are done
  // after the removal when `framesDoneAfter`.
  void unplugOutput(int index, bool closeFirst, bool framesDoneAfter = false);
  // A new output, right of the others; its index.
  int plugOutput(const OutputSpec& spec);
  // Output `index`'s mode, scale and done, held back until now.
  void sendOutputDetails(int index);
  // Sends `closed` to the surface on output `index`, which stays.
  void closeSurfaceOn(int index);
  // Presses and releases key `key` (an evdev code) on the client's surface.
  void tapKey(uint32_t key);
  // The keyboard enters the client's newest surface with `held` down, as
  // a compositor tells keys pressed before the surface took the keyboard.
  void enterKeyboard(const std::vector<uint32_t>& held);
  // Key `key` goes down (or up) on the surface the keyboard is in.
  void sendKey(uint32_t key, bool pressed);
  // Ends the connection to every client, as a compositor that dies does.
  void dropClients();
  // A protocol error on the first surface, which ends that client.
  void protocolErrorOnSurface();
  // Output `index` takes the preferred scale `preferredScale` and the
  // logical size `width` x `height`, its mode staying: xdg-output's new
  // size and wl_output's done, then the new scale to the fractional-scale
  // objects on it, then a configure of the new size where it changed.
  void rescaleOutput(int index, int preferredScale, int width, int height);

  std::vector<SurfaceState> surfaces();
  // What broke the rules above, one line each.
  std::vector<std::string> violations();

  struct State;

 private:
  // Runs `work` on the compositor's thread and waits for it.
  void run(const std::function<void(State&)>& work);

  std::unique_ptr<State> state_;
  std::string socket_;
};

#endif
