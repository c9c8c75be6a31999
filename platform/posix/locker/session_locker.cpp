// SPDX-License-Identifier: MIT
// The session's screen locker on the session bus, through sd-bus. One
// attempt: watch the locker's name and its ActiveChanged signal, ask who
// owns the name, call Lock(), and once Lock() has answered ask GetActive()
// every little while. The first report of an active lock, from the name's
// owner, ends the attempt with success; an error answer to Lock(), the name
// changing hands or a lock not active in time end it with failure. The bus
// is read from the saver's own message loop, so frames go on meanwhile.
#include "session_locker.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/display.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

const char SERVICE[] = "org.freedesktop.ScreenSaver";
const char OBJECT[] = "/ScreenSaver";
const char INTERFACE[] = "org.freedesktop.ScreenSaver";
const char BUS[] = "org.freedesktop.DBus";
const char BUS_OBJECT[] = "/org/freedesktop/DBus";

// Posted to the thread when an attempt has its outcome (wParam: the
// attempt's number), so that the modal loop's GetMessageA returns.
constexpr UINT SESSION_LOCK_SETTLED = 0x8000 + 0x3A12;  // in the WM_APP range
constexpr uint64_t US_PER_MS = 1000;
constexpr uint64_t LOCK_TIMEOUT_US = 5000 * US_PER_MS;
constexpr uint64_t ACTIVE_POLL_US = 200 * US_PER_MS;
constexpr uint64_t PROBE_TIMEOUT_US = 1000 * US_PER_MS;
// How soon the bus is looked at again while it has output it could not send.
constexpr int64_t OUTPUT_RETRY_MS = 10;

struct Attempt {
  sd_bus* bus = nullptr;
  WPARAM number = 0;
  std::string owner;  // the unique name that owns SERVICE, once known
  enum Outcome { Open, Locked, Failed } outcome = Open;
  std::string why;  // of a failure
  bool lockAnswered = false;
  bool askingActive = false;
  uint64_t deadline = 0, nextAsk = 0;  // CLOCK_MONOTONIC, microseconds
  bool told = false;                   // SESSION_LOCK_SETTLED is in the queue
};
Attempt attempt;
WPARAM attempts = 0;

uint64_t nowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
}

void settle(Attempt::Outcome outcome, const std::string& why = "") {
  if (attempt.outcome != Attempt::Open) return;
  attempt.outcome = outcome;
  attempt.why = why;
  attempt.told = PostMessageA(NULL, SESSION_LOCK_SETTLED, attempt.number, 0) != FALSE;
}

void fail(const std::string& why) {
  settle(Attempt::Failed, why);
}

std::string errorText(const sd_bus_error* error) {
  std::string text = error && error->name ? error->name : "an error";
  if (error && error->message && error->message[0]) text += std::string(": ") + error->message;
  return text;
}

bool fromLocker(sd_bus_message* m) {
  const char* sender = sd_bus_message_get_sender(m);
  return !attempt.owner.empty() && sender && attempt.owner == sender;
}

int onActive(sd_bus_message* m, void*, sd_bus_error*) {
  attempt.askingActive = false;
  attempt.nextAsk = nowUs() + ACTIVE_POLL_US;
  int active = 0;
  // An error is no verdict: the signal may still come, and the next ask.
  if (!sd_bus_message_is_method_error(m, nullptr) && fromLocker(m) &&
      sd_bus_message_read(m, "b", &active) > 0 && active)
    settle(Attempt::Locked);
  return 0;
}

void askActive() {
  attempt.askingActive = true;
  int r = sd_bus_call_method_async(attempt.bus, nullptr, SERVICE, OBJECT, INTERFACE, "GetActive",
                                   onActive, nullptr, "");
  if (r < 0) fail(std::string("cannot ask the screen locker: ") + std::strerror(-r));
}

int onLock(sd_bus_message* m, void*, sd_bus_error*) {
  if (attempt.outcome != Attempt::Open) return 0;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    fail("the screen locker refused to lock (" + errorText(sd_bus_message_get_error(m)) + ")");
    return 0;
  }
  attempt.lockAnswered = true;
  askActive();
  return 0;
}

int onOwner(sd_bus_message* m, void*, sd_bus_error*) {
  const char* owner = nullptr;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) <= 0) {
    fail(std::string("no screen locker on the session bus (") + SERVICE + ")");
    return 0;
  }
  attempt.owner = owner;
  return 0;
}

int onOwnerChanged(sd_bus_message* m, void*, sd_bus_error*) {
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender || std::strcmp(sender, BUS) != 0 ||
      sd_bus_message_read(m, "sss", &name, &before, &after) <= 0 || std::strcmp(name, SERVICE) != 0)
    return 0;
  // Before the owner is known, the answer to GetNameOwner tells.
  if (!attempt.owner.empty() && attempt.owner != after)
    fail("the screen locker left the session bus");
  return 0;
}

int onActiveChanged(sd_bus_message* m, void*, sd_bus_error*) {
  int active = 0;
  // Anyone on the bus may send this signal: only the locker's own counts.
  if (fromLocker(m) && sd_bus_message_read(m, "b", &active) > 0 && active) settle(Attempt::Locked);
  return 0;
}

int onWatchInstalled(sd_bus_message* m, void*, sd_bus_error*) {
  if (sd_bus_message_is_method_error(m, nullptr))
    fail("cannot watch the screen locker (" + errorText(sd_bus_message_get_error(m)) + ")");
  return 0;
}

// The watches first: the bus handles one connection's messages in order,
// so they are in place before anything Lock() sets off.
int startAttempt() {
  std::string owners = std::string("type='signal',sender='") + BUS + "',path='" + BUS_OBJECT +
                       "',interface='" + BUS + "',member='NameOwnerChanged',arg0='" + SERVICE + "'";
  std::string active = std::string("type='signal',path='") + OBJECT + "',interface='" + INTERFACE +
                       "',member='ActiveChanged'";
  int r = sd_bus_add_match_async(attempt.bus, nullptr, owners.c_str(), onOwnerChanged,
                                 onWatchInstalled, nullptr);
  if (r >= 0)
    r = sd_bus_add_match_async(attempt.bus, nullptr, active.c_str(), onActiveChanged,
                               onWatchInstalled, nullptr);
  if (r >= 0)
    r = sd_bus_call_method_async(attempt.bus, nullptr, BUS, BUS_OBJECT, BUS, "GetNameOwner",
                                 onOwner, nullptr, "s", SERVICE);
  if (r >= 0)
    r = sd_bus_call_method_async(attempt.bus, nullptr, SERVICE, OBJECT, INTERFACE, "Lock", onLock,
                                 nullptr, "");
  return r;
}

// Handles what the bus has, then what the clock says.
void pump() {
  if (!attempt.bus || attempt.outcome != Attempt::Open) return;
  int r;
  while ((r = sd_bus_process(attempt.bus, nullptr)) > 0 && attempt.outcome == Attempt::Open) {
  }
  if (attempt.outcome != Attempt::Open) return;
  if (r < 0) {
    fail(std::string("the session bus went away (") + std::strerror(-r) + ")");
    return;
  }
  uint64_t now = nowUs();
  if (now >= attempt.deadline) {
    fail("the screen locker did not lock within " +
         std::to_string(LOCK_TIMEOUT_US / US_PER_MS / 1000) + " s");
    return;
  }
  if (attempt.lockAnswered && !attempt.askingActive && now >= attempt.nextAsk) askActive();
}

// Dispatches the saver's messages until the attempt has its outcome. False
// when a quit request came first; it is posted again for the program's loop.
bool runUntilSettled() {
  MSG m;
  for (;;) {
    // Also between messages: frames that are always due never let the loop
    // wait. The message then ends the loop after what was posted before it.
    pump();
    if (attempt.outcome != Attempt::Open && !attempt.told) return true;
    BOOL got = GetMessageA(&m, NULL, 0, 0);
    if (got == 0 || got == -1) {
      PostQuitMessage(got == 0 ? (int)m.wParam : 0);
      return false;
    }
    if (!m.hwnd && m.message == SESSION_LOCK_SETTLED && m.wParam == attempt.number) return true;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

}  // namespace

bool sessionLockerPresent() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  // Asked and waited for here, to a deadline of its own: a bus that never
  // answers must not hold up the saver.
  struct Probe {
    bool answered = false, owned = false;
  } probe;
  auto onAnswer = [](sd_bus_message* m, void* data, sd_bus_error*) {
    Probe* p = (Probe*)data;
    int owned = 0;
    p->answered = true;
    p->owned = !sd_bus_message_is_method_error(m, nullptr) &&
               sd_bus_message_read(m, "b", &owned) > 0 && owned;
    return 0;
  };
  int r = sd_bus_call_method_async(bus, nullptr, BUS, BUS_OBJECT, BUS, "NameHasOwner", onAnswer,
                                   &probe, "s", SERVICE);
  const uint64_t deadline = nowUs() + PROBE_TIMEOUT_US;
  while (r >= 0 && !probe.answered) {
    r = sd_bus_process(bus, nullptr);
    if (r != 0) continue;
    uint64_t now = nowUs();
    if (now >= deadline) break;
    r = sd_bus_wait(bus, deadline - now);
  }
  sd_bus_close_unref(bus);
  return probe.owned;
}

bool lockThroughSession() {
  attempt = Attempt();
  attempt.number = ++attempts;
  int r = sd_bus_open_user(&attempt.bus);
  if (r < 0) {
    attempt.bus = nullptr;
    std::fprintf(stderr, "PASSWORD.CPL: no session bus: %s\n", std::strerror(-r));
    return false;
  }
  attempt.deadline = nowUs() + LOCK_TIMEOUT_US;
  r = startAttempt();
  if (r < 0) fail(std::string("cannot ask the screen locker: ") + std::strerror(-r));
  bool settled = runUntilSettled();
  Attempt done = attempt;
  sd_bus_close_unref(attempt.bus);
  attempt = Attempt();
  if (!settled) return false;
  if (done.outcome == Attempt::Failed) std::fprintf(stderr, "PASSWORD.CPL: %s\n", done.why.c_str());
  return done.outcome == Attempt::Locked;
}

bool waitForSessionLock(int64_t timeoutMs, bool* waited) {
  *waited = attempt.bus != nullptr;
  if (!attempt.bus) return true;
  if (attempt.outcome != Attempt::Open) return display().wait(timeoutMs);
  uint64_t now = nowUs(), wake = attempt.deadline, busTimeout = UINT64_MAX;
  if (attempt.lockAnswered && !attempt.askingActive) wake = std::min(wake, attempt.nextAsk);
  if (sd_bus_get_timeout(attempt.bus, &busTimeout) >= 0) wake = std::min(wake, busTimeout);
  int64_t untilWake = wake > now ? (int64_t)((wake - now + US_PER_MS - 1) / US_PER_MS) : 0;
  if (sd_bus_get_events(attempt.bus) & POLLOUT) untilWake = std::min(untilWake, OUTPUT_RETRY_MS);
  timeoutMs = timeoutMs < 0 ? untilWake : std::min(timeoutMs, untilWake);
  bool live = display().waitOrReadable(timeoutMs, sd_bus_get_fd(attempt.bus));
  pump();
  return live;
}

}  // namespace posix_layer
