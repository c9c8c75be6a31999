// SPDX-License-Identifier: MIT
#include "posix_test.h"

#include "display/headless/headless_display.h"
#include "layer_state.h"
#include "module_table.h"
#include "registry/registry_file.h"

using namespace posix_layer;

namespace posix_test {
namespace {

// Points to the same display that reset() hands to setDisplay(), so what a test scripts or reads
// here is what the layer itself uses. Null until the first reset.
HeadlessDisplay* headless = nullptr;
std::vector<std::string> registryStepNames;

void recordRegistryStep(const char* step) {
  registryStepNames.push_back(step);
}

// A test that never called reset() gets one here, at the default 1024x768. That reset also clears
// monitors and module doubles set up earlier, so call reset() before preparing those.
HeadlessDisplay& hd() {
  if (!headless) reset();
  return *headless;
}

// The layer's own windows are looked up for their native id. A handle with no record is taken to
// be a native id already, which is the form addForeignWindow returns.
NativeWindow nativeOf(HWND window) {
  WindowRecord* w = findWindow(window);
  return w ? w->native : (NativeWindow)(uintptr_t)window;
}

void scriptEvent(uint64_t at, DisplayEvent e, HWND target) {
  e.window = target ? nativeOf(target) : 0;
  HeadlessDisplay::Scripted s;
  s.time = at;
  s.isCall = false;
  s.event = e;
  hd().script(s);
}

void scriptKey(uint64_t at, unsigned vk, bool alt, HWND target, bool down) {
  DisplayEvent e = {};
  e.kind = down ? DisplayEvent::KeyDown : DisplayEvent::KeyUp;
  e.virtualKey = vk;
  // No keyboard layout is consulted: the scan code is the low byte of the virtual key, so key 0x1B
  // also gets scan code 0x1B.
  e.scanCode = vk & 0xFF;
  e.alt = alt;
  scriptEvent(at, e, target);
}

void scriptButton(uint64_t at, int button, int x, int y, HWND target, bool down) {
  DisplayEvent e = {};
  e.kind = down ? DisplayEvent::ButtonDown : DisplayEvent::ButtonUp;
  e.button = button;
  e.x = x;
  e.y = y;
  scriptEvent(at, e, target);
}

}  // namespace

void reset(int screenWidth, int screenHeight) {
  resetWindows();
  resetClasses();
  resetMessages();
  resetTimers();
  resetCursor();
  resetDeviceContexts();
  resetLastError();
  // Puts the default PASSWORD.CPL and MPR.DLL entries back with zero counts, rather than leaving
  // the table empty.
  resetModules();
  resetMonitors();
  resetRegistryCache();
  // Cleared after the registry cache is reset, so nothing recorded up to that point reaches the
  // next test's list.
  registryStepNames.clear();
  observeRegistrySteps(recordRegistryStep);
  // Restores the signal actions saved by watchEndSignals and forgets a signal already received,
  // which endSignalled() would otherwise still report in the next test.
  resetEndSignals();
  headless = newHeadlessDisplay(screenWidth, screenHeight);
  setDisplay(headless);
}

void layOutMonitors(const std::vector<RECT>& monitors) {
  // The qualifier is needed: without it the name would resolve to this very function and recurse
  // without end.
  posix_layer::layOutMonitors(monitors);
}

void setTimeLimit(uint64_t ms) {
  hd().setTimeLimit(ms);
}
uint64_t now() {
  return hd().now();
}
bool timedOut() {
  return hd().timedOut();
}

void keyDown(uint64_t at, unsigned vk, bool alt, HWND target) {
  scriptKey(at, vk, alt, target, true);
}
void keyUp(uint64_t at, unsigned vk, bool alt, HWND target) {
  scriptKey(at, vk, alt, target, false);
}
void buttonDown(uint64_t at, int button, int x, int y, HWND target) {
  scriptButton(at, button, x, y, target, true);
}
void buttonUp(uint64_t at, int button, int x, int y, HWND target) {
  scriptButton(at, button, x, y, target, false);
}
void mouseMove(uint64_t at, int x, int y, HWND target) {
  DisplayEvent e = {};
  e.kind = DisplayEvent::Motion;
  e.x = x;
  e.y = y;
  scriptEvent(at, e, target);
}

void at(uint64_t time, std::function<void()> action) {
  HeadlessDisplay::Scripted s;
  s.time = time;
  // Tells the two kinds of script entry apart: here `call` carries the work and the event is
  // blank, while scriptEvent fills in the event.
  s.isCall = true;
  s.event = DisplayEvent();
  s.call = std::move(action);
  hd().script(s);
}

HWND addForeignWindow(int x, int y, int width, int height, const char* className, HWND parent) {
  return (HWND)(uintptr_t)hd().addForeign(parent ? nativeOf(parent) : 0, x, y, width, height,
                                          className);
}
void closeForeignWindow(HWND window) {
  hd().closeForeign((NativeWindow)(uintptr_t)window);
}
void resizeForeignWindow(HWND window, int width, int height) {
  hd().resizeForeign((NativeWindow)(uintptr_t)window, width, height);
}
void setForegroundWindow(HWND window) {
  hd().setForeground(nativeOf(window));
}

// Nothing here undoes these settings singly; they last until reset() selects a new display.
void likeACompositor(bool otherSaverShown, const char* locker) {
  hd().cannotWarpPointer();
  hd().cannotSeeOtherWindows(otherSaverShown);
  hd().setDefaultLocker(locker);
}

std::vector<Frame> frames() {
  std::vector<Frame> out;
  for (auto& f : hd().frames())
    out.push_back(Frame{(HWND)(uintptr_t)f.window, f.x, f.y, f.width, f.height, f.time});
  return out;
}

std::vector<Fill> fills() {
  std::vector<Fill> out;
  for (auto& f : hd().fills()) out.push_back(Fill{(HWND)(uintptr_t)f.window, f.rect, f.rgb});
  return out;
}

std::vector<MessageBoxRecord> messageBoxes() {
  std::vector<MessageBoxRecord> out;
  for (auto& b : hd().boxes())
    out.push_back(
        MessageBoxRecord{b.owner, b.text, b.caption, b.textUtf8, b.captionUtf8, b.type, b.time});
  return out;
}

void onMessageBox(std::function<void()> action) {
  hd().onMessageBox(std::move(action));
}

uint32_t pixel(HWND window, int x, int y) {
  const HeadlessDisplay::Surface* s = hd().surface(nativeOf(window));
  if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height || s->pixels.empty())
    return 0xFFFFFFFF;
  // Rows are stored top to bottom without padding: in a surface 100 wide, (5, 2) is element 205.
  return s->pixels[(size_t)y * s->width + x];
}

// A window without a surface counts 0, just like one that is entirely black.
long nonBlackPixels(HWND window) {
  const HeadlessDisplay::Surface* s = hd().surface(nativeOf(window));
  long count = 0;
  if (s)
    for (uint32_t p : s->pixels) count += p != 0;
  return count;
}

POINT cursorPos() {
  POINT p;
  hd().cursorPos(&p);
  return p;
}
bool cursorVisible() {
  return hd().cursorVisible();
}
int cursorShowCount() {
  return posix_layer::cursorShowCount();
}
HWND inputWindow() {
  return (HWND)(uintptr_t)hd().inputWindow();
}
bool inputHeld() {
  return hd().inputHeld();
}
int inputReleases() {
  return hd().inputReleases();
}
int inputRetakes() {
  return hd().inputRetakes();
}

std::vector<WindowInfo> windows() {
  std::vector<WindowInfo> out;
  for (auto& w : allWindows()) {
    const HeadlessDisplay::Surface* s = hd().surface(w->native);
    // A window may have no surface, and is then reported as not visible.
    out.push_back(WindowInfo{w->handle, w->windowClass->name, w->title, w->style, w->exStyle,
                             w->parent, w->x, w->y, w->width, w->height, w->alive,
                             s && s->visible});
  }
  return out;
}

int activeTimers() {
  return posix_layer::activeTimerCount();
}

std::vector<MSG> postedMessages() {
  return posix_layer::postedMessages();
}

// An existing entry loses its old procedures, its counts and its presence check, so a double for
// PASSWORD.CPL loads even when no locker is available.
void registerModule(const char* name, std::vector<std::pair<const char*, FARPROC>> procs) {
  std::vector<ModuleProc> list;
  for (auto& p : procs) list.push_back(ModuleProc{p.first, p.second});
  posix_layer::registerModule(name, list);
}
void removeModule(const char* name) {
  posix_layer::removeModule(name);
}
// -1 means no such entry, 0 an entry not loaded since it was registered or reset. The name needs
// its extension: LoadLibraryA turns "MPR" into "MPR.DLL", but this lookup does not.
int moduleLoads(const char* name) {
  const ModuleEntry* m = moduleEntry(name);
  return m ? m->loads : -1;
}
int moduleFrees(const char* name) {
  const ModuleEntry* m = moduleEntry(name);
  return m ? m->frees : -1;
}

int openRegistryKeys() {
  return openRegistryKeyCount();
}
void failRegistryStep(int n) {
  posix_layer::failRegistryStep(n);
}
int registryStepsBeforeFailure() {
  return posix_layer::registryStepsBeforeFailure();
}
std::vector<std::string> takeRegistrySteps() {
  std::vector<std::string> steps;
  // Swapping with an empty list hands over the names and clears the record at once, so the next
  // call returns just the later steps.
  steps.swap(registryStepNames);
  return steps;
}

void startX11FencesBeforeWrap(uint32_t tokens) {
  posix_layer::startX11FencesBeforeWrap(tokens);
}
X11FenceWaits x11FenceWaits() {
  const posix_layer::X11FenceWaits w = posix_layer::x11FenceWaits();
  return X11FenceWaits{w.waits, w.atDeadline};
}

// Uses display() and not hd(), which could run reset() and replace the display in use with a
// headless one.
void syncDisplay() {
  display().flush();
}

}  // namespace posix_test
