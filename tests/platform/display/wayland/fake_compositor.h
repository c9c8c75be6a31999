// SPDX-License-Identifier: MIT
// A small compositor for the wayland display's tests, on a thread of its
// own (libwayland-server): wl_compositor, wl_shm, the layer shell, outputs
// that can be unplugged, and a seat with a keyboard whose keymap the test
// gives. It answers as a compositor would where the display relies on it
// (a configure of the output's size, a buffer released when the next one is
// committed, frame callbacks done at once unless held) and does what a real
// one seldom shows on demand: closing a surface with its output left,
// unplugging an output with a frame pending, dying in the middle of a frame.
//
// It watches one rule as it goes: no buffer is destroyed while it is what a
// surface shows, unless that surface is closed.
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
    int framesPending = 0;
  };

  // Starts it with outputs of these sizes (scale 1, side by side), and a
  // seat with a keyboard when `keymap` is not empty; the socket is in
  // `runtimeDir`.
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
  // Sends `closed` to the surface on output `index`, which stays.
  void closeSurfaceOn(int index);
  // Presses and releases key `key` (an evdev code) on the client's surface.
  void tapKey(uint32_t key);
  // Ends the connection to every client, as a compositor that dies does.
  void dropClients();
  // A protocol error on the first surface, which ends that client.
  void protocolErrorOnSurface();

  std::vector<SurfaceState> surfaces();
  // Buffers destroyed while a surface that was not closed showed them.
  std::vector<std::string> violations();

  struct State;

 private:
  // Runs `work` on the compositor's thread and waits for it.
  void run(const std::function<void(State&)>& work);

  std::unique_ptr<State> state_;
  std::string socket_;
};

#endif
