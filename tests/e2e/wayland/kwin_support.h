// SPDX-License-Identifier: MIT
// What the kwin tests need beside the sway tests' support: a private
// kwin_wayland --virtual for each test (scripts/with-kwin) with a plain
// background, its screenshots (org.kde.KWin.ScreenShot2 on its session bus)
// and its screen locker's state (org.freedesktop.ScreenSaver).
#ifndef HAMON_TESTS_E2E_KWIN_SUPPORT_H
#define HAMON_TESTS_E2E_KWIN_SUPPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "wayland_support.h"

// The background put behind everything, where the saver does not cover.
constexpr uint32_t kKwinBackground = 0x3F3F3F;

struct KwinOptions {
  std::string size = "1024x768";  // of each output, in the layout
  int outputs = 1;                // Virtual-0, Virtual-1, ... side by side
  std::string scale = "1";
  bool lockscreen = false;               // kwin's own screen locker on its bus
  std::string pam;                       // with lockscreen: the PAM file for its greeter
  std::vector<std::string> environment;  // for kwin, as Child::environment
};

class KwinSession {
 public:
  KwinSession() = default;
  KwinSession(const KwinSession&) = delete;
  KwinSession& operator=(const KwinSession&) = delete;
  ~KwinSession() { stop(); }

  // kwin, and the background on every output.
  bool start(const KwinOptions& options);
  void stop();

  // NAME=VALUE entries (NAME alone: removed) for a client of this kwin.
  std::vector<std::string> clientEnvironment() const;
  // One output at its own pixels; false when kwin gives none.
  bool screenshot(const std::string& output, Screenshot* shot) const;
  // GetActive of the screen locker on kwin's bus: 1 or 0, -1 when it cannot
  // be asked.
  int lockActive() const;

  pid_t kwinPid = -1;
  std::string display, runtimeDir, busAddress;

 private:
  Child wrapper_, background_;
  int input_ = -1;
};

#endif
