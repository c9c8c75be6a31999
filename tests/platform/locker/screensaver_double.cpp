// SPDX-License-Identifier: MIT
// A stand-in for a session's screen locker in the tests: it takes the name
// org.freedesktop.ScreenSaver on the session bus ($DBUS_SESSION_BUS_ADDRESS)
// and answers Lock() and GetActive() at /ScreenSaver the way MODE says:
//
//   hamon-screensaver-double MODE
//
//   answers        Lock() answers, and the lock is active from then on
//                  (GetActive() true; no signal)
//   signal-first   Lock() sends ActiveChanged(true) and never answers
//   slow           Lock() answers; the lock turns active 800 ms later,
//                  with no signal
//   refuses        Lock() answers with an error
//   refuses-once   the first Lock() answers with an error, later ones as
//                  "answers"
//   never          Lock() answers; the lock never turns active
//   leaves         Lock() makes it leave the bus without an answer
//   spoofed        as "never", while another connection sends
//                  ActiveChanged(true) from the same path
//
// It prints "ready" once the name is its own. When $SCREENSAVER_DOUBLE_REPORT
// names a file, it appends "call MEMBER" to it for every call.
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char OBJECT[] = "/ScreenSaver";
const char INTERFACE[] = "org.freedesktop.ScreenSaver";

struct State {
  std::string mode;
  sd_bus* bus = nullptr;
  bool active = false;
  int locks = 0;
  uint64_t activeAt = 0;  // CLOCK_MONOTONIC microseconds; 0: not scheduled
  bool leave = false;
};

uint64_t nowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
}

void report(const char* member) {
  const char* path = std::getenv("SCREENSAVER_DOUBLE_REPORT");
  if (!path || !path[0]) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "call %s\n", member);
    std::fclose(f);
  }
}

int emitActive(sd_bus* bus, bool active) {
  return sd_bus_emit_signal(bus, OBJECT, INTERFACE, "ActiveChanged", "b", (int)active);
}

int lock(State* s, sd_bus_message* m) {
  ++s->locks;
  const std::string& mode = s->mode;
  if (mode == "leaves") {
    s->leave = true;
    return 1;
  }
  if (mode == "signal-first") {
    s->active = true;
    return emitActive(s->bus, true) < 0 ? -1 : 1;
  }
  if (mode == "refuses" || (mode == "refuses-once" && s->locks == 1))
    return sd_bus_reply_method_errorf(m, "org.freedesktop.ScreenSaver.Error.Refused",
                                      "this double refuses to lock");
  if (mode == "answers" || mode == "refuses-once") s->active = true;
  if (mode == "slow") s->activeAt = nowUs() + 800 * 1000;
  if (mode == "spoofed") {
    // From a connection of its own: a peer that is not the locker.
    sd_bus* other = nullptr;
    if (sd_bus_open_user(&other) >= 0) {
      emitActive(other, true);
      sd_bus_flush_close_unref(other);
    }
  }
  return sd_bus_reply_method_return(m, "");
}

int onCall(sd_bus_message* m, void* data, sd_bus_error*) {
  State* s = (State*)data;
  if (!sd_bus_message_is_method_call(m, INTERFACE, nullptr)) return 0;
  const char* member = sd_bus_message_get_member(m);
  if (!member) return 0;
  report(member);
  if (!std::strcmp(member, "Lock")) return lock(s, m);
  if (!std::strcmp(member, "GetActive")) return sd_bus_reply_method_return(m, "b", (int)s->active);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  State s;
  s.mode = argc > 1 ? argv[1] : "answers";
  int r = sd_bus_open_user(&s.bus);
  if (r < 0) {
    std::fprintf(stderr, "screensaver double: no session bus: %s\n", std::strerror(-r));
    return 2;
  }
  if (sd_bus_add_object(s.bus, nullptr, OBJECT, onCall, &s) < 0 ||
      sd_bus_request_name(s.bus, "org.freedesktop.ScreenSaver", 0) < 0) {
    std::fprintf(stderr, "screensaver double: cannot take the name\n");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    r = sd_bus_process(s.bus, nullptr);
    if (r < 0) return 0;  // the bus went away
    if (s.leave) {
      sd_bus_flush_close_unref(s.bus);
      return 0;
    }
    if (s.activeAt && nowUs() >= s.activeAt) {
      s.activeAt = 0;
      s.active = true;
    }
    if (r > 0) continue;
    uint64_t wait = s.activeAt ? s.activeAt - std::min(s.activeAt, nowUs()) : UINT64_MAX;
    if (sd_bus_wait(s.bus, wait) < 0) return 0;
  }
}
