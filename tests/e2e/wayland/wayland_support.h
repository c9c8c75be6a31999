// SPDX-License-Identifier: MIT
// What the Wayland tests share: a private headless sway for each test
// (scripts/with-sway), its screenshots (grim), and wltool, the virtual
// keyboard and pointer that the seat of a headless sway otherwise lacks.
#ifndef HAMON_TESTS_E2E_WAYLAND_SUPPORT_H
#define HAMON_TESTS_E2E_WAYLAND_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"

// One screenshot of one output: width x height pixels, red, green, blue.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  uint32_t pixel(int x, int y) const;
  // Pixels that are not black.
  long lit() const;
  // Pixels of exactly this colour (0xRRGGBB).
  long ofColour(uint32_t rgb) const;
  // Of the 2 x 2 blocks (at even coordinates) that are not all black, how
  // many hold more than one colour; on an output of scale 2 they all hold one
  // when the picture was drawn at half the output's pixels and doubled.
  long mixedBlocks(long* litBlocks) const;
};

// sway's own background where no client draws.
constexpr uint32_t kSwayBackground = 0x3F3F3F;

class SwaySession {
 public:
  SwaySession() = default;
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;
  ~SwaySession() { stop(); }

  // A headless sway whose first output is `size` (WxH); with `parent`, a
  // sway inside that one instead, each of its outputs a window there.
  bool start(const std::string& size, const SwaySession* parent = nullptr);
  // Stops it (when it still runs) and waits until it has gone.
  void stop();

  // NAME=VALUE entries (NAME alone: removed) for a client of this sway,
  // for Child::environment.
  std::vector<std::string> clientEnvironment() const;
  // swaymsg's standard output for these arguments; "" when it fails.
  std::string swaymsg(const std::vector<std::string>& arguments) const;
  bool screenshot(const std::string& output, Screenshot* shot) const;
  // A new headless output, `size` at (x, y) of the layout; its name.
  std::string addOutput(const std::string& size, int x, int y) const;

  pid_t swayPid = -1;
  std::string display, runtimeDir, swaySocket;

 private:
  Child wrapper_;
  int input_ = -1;
};

// wltool on a session: commands answered "ok" once sway has handled them.
class InputTool {
 public:
  InputTool() = default;
  InputTool(const InputTool&) = delete;
  InputTool& operator=(const InputTool&) = delete;
  ~InputTool();

  bool start(const SwaySession& session);
  // On any compositor, named by these client environment entries.
  bool start(const std::vector<std::string>& environment);
  // Sends one command; false (the test failing) unless it was answered ok.
  bool send(const std::string& command);
  // Sends them one after another, each `spacing` after the last: the
  // compositor merges pointer motion that comes too close together.
  bool sendSpaced(const std::vector<std::string>& commands,
                  std::chrono::milliseconds spacing = std::chrono::milliseconds(80));

 private:
  Child tool_;
  int in_ = -1, out_ = -1;
};

#endif
