// SPDX-License-Identifier: MIT
#include "kwin_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// A connection to the bus at `address`, or null.
sd_bus* connect(const std::string& address) {
  // Each call opens a connection of its own, which the caller must release. The address and the
  // bus client flag have to be set before sd_bus_start; the flag makes sd-bus say Hello, which a
  // message bus requires before other calls.
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// The unsigned entries of an a{sv} reply that the screenshot's size needs.
bool readImageFacts(sd_bus_message* m, uint32_t* width, uint32_t* height, uint32_t* stride) {
  // Keys that are missing leave the caller's values as they were, so the caller starts them at 0
  // and checks for that afterwards.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_read(m, "s", &key) <= 0 ||
        sd_bus_message_peek_type(m, &type, &contents) <= 0)
      return false;
    uint32_t* into = !std::strcmp(key, "width")    ? width
                     : !std::strcmp(key, "height") ? height
                     : !std::strcmp(key, "stride") ? stride
                                                   : nullptr;
    if (into && contents && !std::strcmp(contents, "u")) {
      if (sd_bus_message_read(m, "v", "u", into) <= 0) return false;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      // Entries of no interest must still be consumed, because sd-bus refuses to leave a container
      // that has unread contents.
      return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// All of `fd` until its end, within `limit`.
bool readAll(int fd, std::string& data, std::chrono::milliseconds limit) {
  // One deadline for the whole transfer, not for each read: after 3 s of a 5 s limit, the next
  // poll waits 2 s at most.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (poll(&p, 1, (int)left.count()) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return false;
    data.append(buffer, (size_t)n);
  }
}

}  // namespace

// Starts the wrapper with two pipes: one is its standard input, whose write end is kept in input_
// to hold the session open, the other brings back four lines that describe the session.
// Close-on-exec keeps programs started later, such as the background, from inheriting input_ and
// so holding back the end of input that stop() relies on.
bool KwinSession::start(const KwinOptions& options) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv = {
      WITH_KWIN, "--size",     options.size, "--outputs", std::to_string(options.outputs),
      "--scale", options.scale};
  if (options.lockscreen) argv.push_back("--lockscreen");
  if (!options.pam.empty()) argv.insert(argv.end(), {"--pam", options.pam});
  // Run inside the session, where these variables are set. The order of the four lines must match
  // the readLine calls below. cat then stays until its standard input ends.
  argv.insert(argv.end(), {"sh", "-c",
                           "printf '%s\\n' \"$WAYLAND_DISPLAY\" \"$XDG_RUNTIME_DIR\" "
                           "\"$DBUS_SESSION_BUS_ADDRESS\" \"$KWIN_PID\"; exec cat >/dev/null"});
  wrapper_.environment = options.environment;
  ::start(wrapper_, argv, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  std::string pid;
  // The first line waits for the compositor to come up, hence 30 s; the others are printed with it
  // and get 2 s each.
  bool told = readLine(out[0], display, 30s) && readLine(out[0], runtimeDir, 2s) &&
              readLine(out[0], busAddress, 2s) && readLine(out[0], pid, 2s);
  close(out[0]);
  if (!told || display.empty()) {
    ADD_FAILURE() << "kwin did not start: " << wrapper_.stderrText();
    return false;
  }
  kwinPid = std::atoi(pid.c_str());
  // Only possible now, as clientEnvironment() is made of the lines just read.
  background_.environment = clientEnvironment();
  ::start(background_, {"swaybg", "-c", "#3f3f3f"});
  // Ready for a test once screenshots show the background.
  bool shown = waitUntil(
      20s,
      [&] {
        // More than nine tenths of the pixels must have the background's colour: for 1024 x 768
        // that is more than 707788 of 786432. A failed screenshot counts as not yet ready and is
        // tried again.
        Screenshot s;
        return screenshot("Virtual-0", &s) &&
               s.ofColour(kKwinBackground) > (long)s.width * s.height * 9 / 10;
      },
      100ms);
  if (!shown) ADD_FAILURE() << "kwin shows no background: " << wrapper_.stderrText();
  return shown;
}

// Closing the pipe gives cat its end of input, which is the signal to finish. input_ is then -1,
// so a second call does not close a descriptor number that may since belong to something else.
void KwinSession::stop() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (wrapper_.pid > 0 && !wrapper_.finished(15s)) ADD_FAILURE() << "with-kwin did not end";
  background_.finished(5s);
}

std::vector<std::string> KwinSession::clientEnvironment() const {
  return {"WAYLAND_DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtimeDir,
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "DISPLAY", "SWAYSOCK"};
}

// Hands kwin the write end of a pipe over D-Bus: the reply carries the size, the pipe the raw
// pixels. *shot is changed only when everything has succeeded.
bool KwinSession::screenshot(const std::string& output, Screenshot* shot) const {
  sd_bus* bus = connect(busAddress);
  if (!bus) return false;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    sd_bus_unref(bus);
    return false;
  }
  // Null from the start, since the chain below can stop at any step and both are released whatever
  // happened.
  sd_bus_message *call = nullptr, *reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  uint32_t width = 0, height = 0, stride = 0;
  // While the screen is locked kwin does not answer: a short wait.
  bool answered = sd_bus_message_new_method_call(
                      bus, &call, "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2",
                      "org.kde.KWin.ScreenShot2", "CaptureScreen") >= 0 &&
                  sd_bus_message_append(call, "sa{sv}h", output.c_str(), 1, "native-resolution",
                                        "b", 1, pipeFds[1]) >= 0 &&
                  sd_bus_call(bus, call, 3 * 1000 * 1000, &error, &reply) >= 0 &&
                  readImageFacts(reply, &width, &height, &stride);
  // The call holds a copy of the pipe's end: the end of the data is seen
  // only once every copy is closed.
  close(pipeFds[1]);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  std::string data;
  // Without a valid reply the pipe is not read at all.
  bool read = answered && readAll(pipeFds[0], data, 5s);
  close(pipeFds[0]);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  // Rows may be padded, so stride can exceed width * 4 but not be less. For 1536 x 1152 without
  // padding, stride is 6144 and at least 7077888 bytes must have arrived. This keeps the loop
  // below within the data.
  if (!read || width == 0 || height == 0 || stride < width * 4 ||
      data.size() < (size_t)stride * height)
    return false;
  // Each pixel is 32 bits in memory order blue, green, red, alpha.
  shot->width = (int)width;
  shot->height = (int)height;
  shot->rgb.resize((size_t)width * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // The source steps by stride, the result is packed. With width 1536 and stride 6144, pixel x
      // = 2, y = 1 is read at byte 6152 and written at 4614.
      const unsigned char* p = (const unsigned char*)data.data() + (size_t)y * stride + x * 4;
      unsigned char* q = &shot->rgb[((size_t)y * width + x) * 3];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  return true;
}

// Returns 1 for locked, 0 for not locked and -1 when the bus gave no answer, so a caller waiting
// for 0 does not take a failed call for an unlocked screen.
int KwinSession::lockActive() const {
  sd_bus* bus = connect(busAddress);
  if (!bus) return -1;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // sd-bus stores a D-Bus boolean as an int, so a bool here would be overrun.
  int active = 0;
  int answer =
      sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/ScreenSaver",
                         "org.freedesktop.ScreenSaver", "GetActive", &error, &reply, "") >= 0 &&
              sd_bus_message_read(reply, "b", &active) > 0
          ? (active ? 1 : 0)
          : -1;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return answer;
}
