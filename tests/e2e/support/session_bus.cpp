// SPDX-License-Identifier: MIT
#include "session_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace std::chrono_literals;

// Starts a test's helper processes and takes the first line each writes to a pipe as its sign of
// readiness. The address returned for the bus can reach the double through its environment
// entries, and the double's report file is later counted line by line.
std::string startSessionBus(Child& bus, const std::string& dir) {
  const std::string address = "unix:path=" + dir + "/bus", config = dir + "/bus.conf";
  // The temporary stream is closed at the end of this statement, so the configuration is on disk
  // before the daemon reads it.
  std::ofstream(config) << "<busconfig><type>session</type><listen>" << address
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  start(bus, {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, -1,
        out[1]);
  // While the test holds this write end, a daemon that dies early gives no end of input, and
  // readLine would wait the full 10 s.
  close(out[1]);
  std::string line;
  // Only the prefix is compared, since dbus-daemon appends ",guid=..." to the address it prints.
  bool up = readLine(out[0], line, 10s) && line.rfind(address, 0) == 0;
  close(out[0]);
  if (!up) {
    ADD_FAILURE() << "the session bus did not start: " << bus.stderrText();
    return "";
  }
  return address;
}

bool startScreensaverDouble(Child& locker, const std::string& program, const std::string& mode,
                            const std::vector<std::string>& environment, const std::string& calls) {
  locker.environment = environment;
  locker.environment.push_back("SCREENSAVER_DOUBLE_REPORT=" + calls);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  start(locker, {program, mode}, -1, out[1]);
  close(out[1]);
  std::string line;
  bool ready = readLine(out[0], line, 10s) && line == "ready";
  close(out[0]);
  if (!ready) ADD_FAILURE() << "the locker double did not start: " << locker.stderrText();
  return ready;
}

long screensaverCalls(const std::string& calls, const std::string& member) {
  std::istringstream in(readFile(calls));
  long n = 0;
  // Whole lines must match; an unreadable file gives 0.
  for (std::string line; std::getline(in, line);) n += line == "call " + member;
  return n;
}
