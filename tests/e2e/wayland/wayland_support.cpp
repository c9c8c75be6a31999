// SPDX-License-Identifier: MIT
#include "wayland_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

// Packs a pixel as 0xRRGGBB, so it compares directly with constants such as 0x2A4B6C. Rows lie end
// to end without padding: in a picture 1024 wide, x 2 and y 1 start at byte (1024 + 2) * 3 = 3078.
// The caller keeps x and y inside the picture.
uint32_t Screenshot::pixel(int x, int y) const {
  const size_t at = ((size_t)y * (size_t)width + (size_t)x) * 3;
  return (uint32_t)rgb[at] << 16 | (uint32_t)rgb[at + 1] << 8 | rgb[at + 2];
}

long Screenshot::lit() const {
  long n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += (rgb[i] | rgb[i + 1] | rgb[i + 2]) != 0;
  return n;
}

long Screenshot::ofColour(uint32_t colour) const {
  long n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) n += pixel(x, y) == colour;
  return n;
}

// Walks separate 2 x 2 blocks; an odd last row or column is left out. A picture of half the size,
// doubled, has four equal pixels in each block and gives 0, so mixed blocks are evidence of detail
// at full resolution.
long Screenshot::mixedBlocks(long* litBlocks) const {
  long mixed = 0, lit = 0;
  for (int y = 0; y + 1 < height; y += 2)
    for (int x = 0; x + 1 < width; x += 2) {
      uint32_t a = pixel(x, y), b = pixel(x + 1, y), c = pixel(x, y + 1), d = pixel(x + 1, y + 1);
      // Black blocks count in neither total, so a mostly dark screen does not dilute the ratio.
      if ((a | b | c | d) == 0) continue;
      ++lit;
      mixed += !(a == b && a == c && a == d);
    }
  *litBlocks = lit;
  return mixed;
}

// The session lasts as long as the write end of its input: the shell prints four lines, then
// becomes a cat that waits for end of file.
bool SwaySession::start(const std::string& size, const SwaySession* parent) {
  int in[2], out[2];
  // Close-on-exec keeps later children from inheriting the write end, which would hold cat open
  // after stop() closes it.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv = {WITH_SWAY, "--size", size};
  if (parent) {
    argv.push_back("--nested");
    wrapper_.environment = parent->clientEnvironment();
  }
  // What the session is, then wait for the end of the input.
  argv.insert(argv.end(), {"sh", "-c",
                           "printf '%s\\n' \"$WAYLAND_DISPLAY\" \"$XDG_RUNTIME_DIR\" "
                           "\"$SWAYSOCK\" \"$SWAY_PID\"; exec cat >/dev/null"});
  ::start(wrapper_, argv, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  std::string pid;
  // Read in the order printf writes them. The first wait is the long one, as it includes the
  // compositor's start.
  bool told = readLine(out[0], display, 15s) && readLine(out[0], runtimeDir, 2s) &&
              readLine(out[0], swaySocket, 2s) && readLine(out[0], pid, 2s);
  close(out[0]);
  // An unset WAYLAND_DISPLAY still prints a blank line, so an empty name also counts as a failed
  // start.
  if (!told || display.empty()) {
    ADD_FAILURE() << "sway did not start: " << wrapper_.stderrText();
    return false;
  }
  swayPid = std::atoi(pid.c_str());
  return true;
}

// Closing the input ends cat, and only then is the wrapper waited for. A repeated call finds
// input_ at -1 and closes nothing twice.
void SwaySession::stop() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (wrapper_.pid > 0 && !wrapper_.finished(10s)) ADD_FAILURE() << "with-sway did not end";
}

std::vector<std::string> SwaySession::clientEnvironment() const {
  return {"WAYLAND_DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtimeDir, "SWAYSOCK=" + swaySocket,
          "DISPLAY"};
}

// Failure and a success that prints nothing both come back as an empty string.
std::string SwaySession::swaymsg(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"swaymsg", "-s", swaySocket};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string out;
  return capture(argv, out, 10s) == 0 ? out : "";
}

bool SwaySession::screenshot(const std::string& output, Screenshot* shot) const {
  std::string ppm;
  if (capture({"env", "WAYLAND_DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtimeDir, "grim", "-t",
               "ppm", "-o", output, "-"},
              ppm, 10s) != 0)
    return false;
  // P6, the width and height, 255, one blank, then the pixels.
  int width = 0, height = 0, depth = 0, consumed = 0;
  // %n is not counted in sscanf's result, hence 3.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &depth, &consumed) != 3 ||
      depth != 255 || width <= 0 || height <= 0)
    return false;
  // Exactly one byte is skipped, since pixel data may itself begin with a blank's value. For
  // "P6\n1024 768\n255\n" consumed is 15 and the pixels start at 16.
  const size_t start = (size_t)consumed + 1, bytes = (size_t)width * (size_t)height * 3;
  if (ppm.size() < start + bytes) return false;
  shot->width = width;
  shot->height = height;
  shot->rgb.assign(ppm.begin() + (ptrdiff_t)start, ppm.begin() + (ptrdiff_t)(start + bytes));
  return true;
}

std::string SwaySession::addOutput(const std::string& size, int x, int y) const {
  std::string before = swaymsg({"-t", "get_outputs", "-r"});
  if (swaymsg({"create_output"}).empty()) return "";
  // The new one is the name not there before.
  std::string after = swaymsg({"-t", "get_outputs", "-r"});
  // The quotes belong to the search: without them HEADLESS-1 would be found inside HEADLESS-12.
  for (int n = 1; n < 100; ++n) {
    std::string name = "HEADLESS-" + std::to_string(n);
    if (after.find("\"" + name + "\"") == std::string::npos ||
        before.find("\"" + name + "\"") != std::string::npos)
      continue;
    if (swaymsg(
            {"output", name, "resolution", size, "position", std::to_string(x), std::to_string(y)})
            .empty())
      return "";
    return name;
  }
  return "";
}

// End of input comes first, then up to 5 s for the tool to exit.
InputTool::~InputTool() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  tool_.finished(5s);
}

bool InputTool::start(const SwaySession& session) {
  return start(session.clientEnvironment());
}

bool InputTool::start(const std::vector<std::string>& environment) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  tool_.environment = environment;
  ::start(tool_, {WLTOOL_BINARY}, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  std::string line;
  if (!readLine(out_, line, 10s) || line != "ready") {
    ADD_FAILURE() << "wltool did not start: " << line << tool_.stderrText();
    return false;
  }
  return true;
}

// Returns true only once the tool has answered "ok", so commands stay in step with their answers.
// Other lines are skipped, each with a fresh 10 s wait.
bool InputTool::send(const std::string& command) {
  std::string text = command + "\n";
  if (write(in_, text.data(), text.size()) != (ssize_t)text.size()) {
    ADD_FAILURE() << "wltool is gone: " << command;
    return false;
  }
  std::string line;
  while (readLine(out_, line, 10s)) {
    if (line == "ok") return true;
    if (line.rfind("error", 0) == 0) break;
  }
  ADD_FAILURE() << "wltool " << command << ": " << line << tool_.stderrText();
  return false;
}

// Stops at the first command that fails; the pause also follows the last one.
bool InputTool::sendSpaced(const std::vector<std::string>& commands,
                           std::chrono::milliseconds spacing) {
  for (const std::string& c : commands) {
    if (!send(c)) return false;
    std::this_thread::sleep_for(spacing);
  }
  return true;
}
