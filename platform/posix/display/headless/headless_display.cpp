// SPDX-License-Identifier: MIT
#include "display/headless/headless_display.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "display/row_convert.h"

namespace posix_layer {

// Simulates a screen in memory. Windows are surfaces in windows_, linked by parent id; drawing
// writes their pixels and is also logged. Time is now_, which wait and waitOrReadable move on to
// the next item of script_ or to the timeout. pollEvent then takes the items that are due, running
// calls and turning events into entries of pending_, which it hands out in order. A run therefore
// alternates the two: poll until nothing is left, then wait.
HeadlessDisplay::HeadlessDisplay(int width, int height) : width_(width), height_(height) {
  cursor_ = {width / 2, height / 2};
  Surface root;
  root.parent = 0;
  root.x = root.y = 0;
  root.width = width;
  root.height = height;
  root.ours = false;
  root.visible = true;
  root.takesInput = false;
  windows_[root_] = std::move(root);
}

bool HeadlessDisplay::windowExists(NativeWindow window) {
  return windows_.count(window) != 0;
}

// Adds up positions along the parent chain, which ends at an id not in windows_, such as the
// parent 0 of a top-level window. A child at (10, 20) in a window at (100, 50) gives (110, 70).
void HeadlessDisplay::screenOrigin(NativeWindow window, int* x, int* y) const {
  *x = *y = 0;
  for (auto it = windows_.find(window); it != windows_.end();
       it = windows_.find(it->second.parent)) {
    *x += it->second.x;
    *y += it->second.y;
  }
}

bool HeadlessDisplay::windowScreenRect(NativeWindow window, RECT* rect) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  int x, y;
  screenOrigin(window, &x, &y);
  *rect = {x, y, x + it->second.width, y + it->second.height};
  return true;
}

NativeWindow HeadlessDisplay::createWindow(const WindowRequest& request) {
  if (request.parent && !windowExists(request.parent)) return 0;
  NativeWindow id = nextId_++;
  Surface s;
  s.parent = request.parent;
  s.x = request.x;
  s.y = request.y;
  s.width = request.width;
  s.height = request.height;
  s.className = request.className ? request.className : "";
  s.title = request.title ? request.title : "";
  s.ours = true;
  s.visible = false;
  s.takesInput = false;
  // One 0xRRGGBB value per pixel, black at first. Drawing indexes this by the surface's width, so
  // the array must be remade whenever the size changes.
  s.pixels.assign((size_t)request.width * (size_t)request.height, 0);
  windows_[id] = std::move(s);
  // Input that names no window goes to the newest one while none has taken the input.
  newest_ = id;
  return id;
}

void HeadlessDisplay::showWindow(NativeWindow window, bool takeInput) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  it->second.visible = true;
  it->second.takesInput = takeInput;
  // Showing another window without takeInput leaves the input where it was.
  if (takeInput) {
    input_ = window;
    inputHeld_ = true;
  }
  DisplayEvent e = {};
  e.kind = DisplayEvent::Exposed;
  e.window = window;
  pending_.push_back(e);
}

// Removes the window with all its descendants, children first, so that their Destroyed events come
// before the parent's. Only closeForeign asks for those events; a window the layer destroys itself
// goes silently.
void HeadlessDisplay::removeTree(NativeWindow window, bool reportOurs) {
  // The ids are collected first because the recursion erases from windows_, which must not happen
  // while the loop walks it.
  std::vector<NativeWindow> children;
  for (auto& w : windows_)
    if (w.second.parent == window) children.push_back(w.first);
  for (NativeWindow child : children) removeTree(child, reportOurs);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  if (reportOurs && it->second.ours) {
    DisplayEvent e = {};
    e.kind = DisplayEvent::Destroyed;
    e.window = window;
    pending_.push_back(e);
  }
  windows_.erase(it);
  if (input_ == window) {
    input_ = 0;
    inputHeld_ = false;
  }
  if (foreground_ == window) foreground_ = 0;
}

void HeadlessDisplay::destroyWindow(NativeWindow window) {
  removeTree(window, false);
}

NativeWindow HeadlessDisplay::findTopLevel(const char* className, const char* title) {
  for (auto& w : windows_) {
    const Surface& s = w.second;
    // The root has parent 0 like any top-level window, so it is left out by its id.
    if (s.ours || s.parent || w.first == root_) continue;
    if (className && strcasecmp(s.className.c_str(), className) != 0) continue;
    if (title && s.title != title) continue;
    return w.first;
  }
  return 0;
}

void HeadlessDisplay::fillRect(NativeWindow window, const RECT& rect, uint32_t rgb) {
  // Logged before any check, so a fill of an unknown window is on record too.
  fills_.push_back(Fill{window, rect, rgb});
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  Surface& s = it->second;
  for (int y = std::max<int>(rect.top, 0); y < std::min<int>(rect.bottom, s.height); ++y)
    for (int x = std::max<int>(rect.left, 0); x < std::min<int>(rect.right, s.width); ++x)
      s.pixels[(size_t)y * s.width + x] = rgb;
}

void HeadlessDisplay::present(NativeWindow window, int x, int y, const FrameRows& rows) {
  frames_.push_back(Frame{window, x, y, rows.width, rows.height, now_});
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  Surface& s = it->second;
  // The columns of the rows that fall inside the window.
  int first = std::max(0, -x), last = std::min(rows.width, s.width - x);
  // Rows 100 wide put at x = -10 in a window 50 wide give first 10 and last 60: the 50 columns
  // that show, the first of them landing in window column 0.
  if (first >= last) return;
  RowConverter convert = rowConverter();
  for (int r = 0; r < rows.height; ++r) {
    int dy = y + r;
    if (dy < 0 || dy >= s.height) continue;
    convert(rows.first + rows.step * r + 3 * first, &s.pixels[(size_t)dy * s.width + x + first],
            last - first);
  }
}

bool HeadlessDisplay::cursorPos(POINT* point) {
  *point = cursor_;
  // The position is written either way; the result says whether it counts as known.
  return pointerSeen_;
}

bool HeadlessDisplay::warpPointer(int x, int y) {
  // Clamped to the screen before the comparison below, so a second move towards the same point
  // outside it makes no Motion.
  x = std::min(std::max(x, 0), width_ - 1);
  y = std::min(std::max(y, 0), height_ - 1);
  if (x == cursor_.x && y == cursor_.y) return true;
  cursor_ = {x, y};
  // Moving the pointer is a pointer motion, as on a real screen.
  NativeWindow target = input_ ? input_ : newest_;
  if (windows_.count(target)) {
    int ox, oy;
    screenOrigin(target, &ox, &oy);
    DisplayEvent e = {};
    e.kind = DisplayEvent::Motion;
    e.window = target;
    e.x = x - ox;
    e.y = y - oy;
    pending_.push_back(e);
  }
  return true;
}

// Called when an event falls due, not when it is scripted, so a script can be written before its
// window exists.
NativeWindow HeadlessDisplay::targetFor(const DisplayEvent& event) const {
  if (event.window) return event.window;
  return input_ ? input_ : newest_;
}

void HeadlessDisplay::script(const Scripted& item) {
  // upper_bound puts an item after those of the same time, so equal times run in the order they
  // were scripted. The list must stay sorted, since pollEvent and wait look only at its front.
  auto at = std::upper_bound(script_.begin(), script_.end(), item.time,
                             [](uint64_t t, const Scripted& s) { return t < s.time; });
  script_.insert(at, item);
}

bool HeadlessDisplay::pollEvent(DisplayEvent* event) {
  while (pending_.empty() && !script_.empty() && script_.front().time <= now_) {
    Scripted item = script_.front();
    // Taken off the list before it runs, because a call may itself script more items.
    script_.erase(script_.begin());
    if (item.isCall) {
      item.call();
      continue;
    }
    DisplayEvent e = item.event;
    e.window = targetFor(e);
    // An event whose window is gone by now is dropped, and the loop goes on to the next item.
    if (!windows_.count(e.window)) continue;
    if (e.kind == DisplayEvent::Motion || e.kind == DisplayEvent::ButtonDown ||
        e.kind == DisplayEvent::ButtonUp) {
      int ox, oy;
      screenOrigin(e.window, &ox, &oy);
      // Scripted pointer events carry client coordinates, while cursor_ is on the screen.
      cursor_ = {ox + e.x, oy + e.y};
      pointerSeen_ = true;
    }
    pending_.push_back(e);
  }
  if (pending_.empty()) return false;
  *event = pending_.front();
  pending_.pop_front();
  return true;
}

// Never sleeps: the clock jumps. At 1000 with a timeout of 50, an item due at 1030 moves it to
// 1030, and without one it goes to 1050. An overdue item leaves it as it is, for time must not run
// backwards.
bool HeadlessDisplay::wait(int64_t timeoutMs) {
  if (!pending_.empty()) return true;
  bool haveScript = !script_.empty();
  if (timeoutMs < 0 && !haveScript) return false;  // nothing can ever happen
  uint64_t target = UINT64_MAX;
  if (timeoutMs >= 0) target = now_ + (uint64_t)timeoutMs;
  if (haveScript) target = std::min(target, std::max(script_.front().time, now_));
  // A target exactly at the limit is still reached; one beyond it stops the clock there and ends
  // the run.
  if (target > limit_) {
    now_ = std::max(now_, limit_);
    timedOut_ = true;
    return false;
  }
  now_ = target;
  return true;
}

void HeadlessDisplay::releaseInput() {
  ++inputReleases_;
  inputHeld_ = false;
}

void HeadlessDisplay::takeInput() {
  ++inputRetakes_;
  // There is nothing to take back unless some window took the input before.
  inputHeld_ = input_ != 0;
}

// Like wait, but the span is really slept through, since what happens at `fd` does not follow the
// virtual clock.
bool HeadlessDisplay::waitOrReadable(int64_t timeoutMs, int fd) {
  if (!pending_.empty()) return true;
  uint64_t target = UINT64_MAX;
  if (timeoutMs >= 0) target = now_ + (uint64_t)timeoutMs;
  if (!script_.empty()) target = std::min(target, std::max(script_.front().time, now_));
  bool pastLimit = target > limit_;
  if (pastLimit) target = std::max(limit_, now_);
  uint64_t span = target - now_;
  auto start = std::chrono::steady_clock::now();
  pollfd p = {fd, POLLIN, 0};
  // With no descriptor, poll on zero entries is a plain sleep. The span is capped because poll
  // takes an int.
  int ready = poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0,
                   (int)std::min<uint64_t>(span, (uint64_t)INT_MAX));
  if (ready != 0) {
    // Readable (or interrupted) before the span was over.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The clock advances by the real time spent, but not past the target: 53 ms measured for a
    // span of 50 count as 50.
    now_ += std::min<uint64_t>((uint64_t)elapsed.count(), span);
    return true;
  }
  now_ = target;
  if (pastLimit) {
    timedOut_ = true;
    return false;
  }
  return true;
}

void HeadlessDisplay::messageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type,
                                 const char* textUtf8, const char* captionUtf8) {
  // Recorded before the hook runs, so that the hook finds this box in the list.
  boxes_.push_back(
      Box{owner, text ? text : "", caption ? caption : "", textUtf8, captionUtf8, type, now_});
  if (boxHook_) boxHook_();
}

NativeWindow HeadlessDisplay::addForeign(NativeWindow parent, int x, int y, int width, int height,
                                         const char* className) {
  // newest_ is not touched here, so another program's window does not become the default target of
  // input.
  NativeWindow id = nextId_++;
  Surface s;
  s.parent = parent;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  s.className = className ? className : "";
  s.ours = false;
  s.visible = true;
  s.takesInput = false;
  windows_[id] = std::move(s);
  return id;
}

void HeadlessDisplay::closeForeign(NativeWindow window) {
  // Our windows inside the closed one go with it, and the layer learns of each by a Destroyed
  // event.
  removeTree(window, true);
}

void HeadlessDisplay::resizeForeign(NativeWindow window, int width, int height) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  it->second.width = width;
  it->second.height = height;
  // Our children of it follow its size, as the x11 display's previews do.
  for (auto& w : windows_) {
    if (w.second.parent != window || !w.second.ours) continue;
    w.second.width = width;
    w.second.height = height;
    // The old picture is lost and the surface is black until the layer draws again at the new
    // size.
    w.second.pixels.assign((size_t)width * (size_t)height, 0);
    DisplayEvent e = {};
    e.kind = DisplayEvent::Resized;
    e.window = w.first;
    e.width = width;
    e.height = height;
    pending_.push_back(e);
  }
}

// The pointer leads into windows_ and is good only while that window exists; an unknown id gives
// null.
const HeadlessDisplay::Surface* HeadlessDisplay::surface(NativeWindow window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

}  // namespace posix_layer
