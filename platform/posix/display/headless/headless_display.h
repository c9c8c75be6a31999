// SPDX-License-Identifier: MIT
// The headless display: windows in memory, a virtual clock, input from a
// script, and a record of what was drawn and said.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_HEADLESS_HEADLESS_DISPLAY_H
#define HAMON_PLATFORM_POSIX_DISPLAY_HEADLESS_HEADLESS_DISPLAY_H

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "display/display.h"

namespace posix_layer {

class HeadlessDisplay : public Display {
 public:
  struct Surface {
    NativeWindow parent;
    int x, y, width, height;  // relative to the parent (the screen for top-level windows)
    std::string className, title;
    bool ours, visible, takesInput;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, top-down, ours only
  };
  struct Frame {
    NativeWindow window;
    int x, y, width, height;
    uint64_t time;
  };
  struct Fill {
    NativeWindow window;
    RECT rect;
    uint32_t rgb;
  };
  struct Box {
    HWND owner;
    std::string text, caption, textUtf8, captionUtf8;
    UINT type;
    uint64_t time;
  };
  struct Scripted {
    uint64_t time;
    bool isCall;
    DisplayEvent event;  // window 0: the window that takes input, else the newest of ours
    std::function<void()> call;
  };

  HeadlessDisplay(int width, int height);

  int screenWidth() override { return width_; }
  int screenHeight() override { return height_; }
  bool canWarpPointer() override { return warps_; }
  bool seesOtherWindows() override { return seesOthers_; }
  NativeWindow rootWindow() override { return root_; }
  bool windowExists(NativeWindow window) override;
  bool windowScreenRect(NativeWindow window, RECT* rect) override;
  NativeWindow createWindow(const WindowRequest& request) override;
  void showWindow(NativeWindow window, bool takeInput) override;
  void destroyWindow(NativeWindow window) override;
  NativeWindow findTopLevel(const char* className, const char* title) override;
  NativeWindow foregroundWindow() override { return foreground_; }
  bool otherProcessShows(const char*) override { return otherShows_; }
  void fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) override;
  void present(NativeWindow window, int x, int y, const FrameRows& rows) override;
  void flush() override {}
  bool cursorPos(POINT* point) override;
  bool warpPointer(int x, int y) override;
  void setCursorVisible(bool visible) override { cursorVisible_ = visible; }
  void releaseInput() override;
  void takeInput() override;
  uint64_t now() override { return now_; }
  bool pollEvent(DisplayEvent* event) override;
  bool wait(int64_t timeoutMs) override;
  // The virtual clock follows the real one while this wait lasts.
  bool waitOrReadable(int64_t timeoutMs, int fd) override;
  void messageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, const char* textUtf8,
                  const char* captionUtf8) override;
  const char* defaultLocker() override { return locker_; }

  // Test controls.
  void setTimeLimit(uint64_t ms) { limit_ = ms; }
  bool timedOut() const { return timedOut_; }
  void script(const Scripted& item);
  NativeWindow addForeign(NativeWindow parent, int x, int y, int width, int height,
                          const char* className);
  void closeForeign(NativeWindow window);
  void resizeForeign(NativeWindow window, int width, int height);
  void setForeground(NativeWindow window) { foreground_ = window; }
  void onMessageBox(std::function<void()> hook) { boxHook_ = std::move(hook); }
  // Like a compositor's display: the pointer cannot be moved, and where it
  // is is known only once a scripted pointer event has come.
  void cannotWarpPointer() {
    warps_ = false;
    pointerSeen_ = false;
  }
  // Like a compositor's display: no other program's window can be seen;
  // `otherShows` answers otherProcessShows.
  void cannotSeeOtherWindows(bool otherShows) {
    seesOthers_ = false;
    otherShows_ = otherShows;
  }
  // The display's own screen locker; null: none can lock it.
  void setDefaultLocker(const char* locker) { locker_ = locker; }

  const std::vector<Frame>& frames() const { return frames_; }
  const std::vector<Fill>& fills() const { return fills_; }
  const std::vector<Box>& boxes() const { return boxes_; }
  const Surface* surface(NativeWindow window) const;
  bool cursorVisible() const { return cursorVisible_; }
  NativeWindow inputWindow() const { return input_; }
  // Whether the input window holds the keyboard and pointer grabs, and how
  // often they were let go and taken back.
  bool inputHeld() const { return inputHeld_; }
  int inputReleases() const { return inputReleases_; }
  int inputRetakes() const { return inputRetakes_; }

 private:
  NativeWindow targetFor(const DisplayEvent& event) const;
  void removeTree(NativeWindow window, bool reportOurs);
  void screenOrigin(NativeWindow window, int* x, int* y) const;

  int width_, height_;
  uint64_t now_ = 0;
  uint64_t limit_ = 10000;
  bool timedOut_ = false;
  NativeWindow root_ = 0x000001E5;  // a window of another program, the screen's size
  NativeWindow nextId_ = 0x00E00001;
  NativeWindow foreground_ = 0;
  NativeWindow input_ = 0;
  bool inputHeld_ = false;
  int inputReleases_ = 0, inputRetakes_ = 0;
  NativeWindow newest_ = 0;
  std::map<NativeWindow, Surface> windows_;
  std::deque<DisplayEvent> pending_;
  std::vector<Scripted> script_;  // kept in time order
  POINT cursor_ = {0, 0};
  bool warps_ = true, pointerSeen_ = true;
  bool seesOthers_ = true, otherShows_ = false;
  const char* locker_ = "xsecurelock";
  bool cursorVisible_ = true;
  std::vector<Frame> frames_;
  std::vector<Fill> fills_;
  std::vector<Box> boxes_;
  std::function<void()> boxHook_;
};

}  // namespace posix_layer

#endif
