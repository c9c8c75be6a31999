// SPDX-License-Identifier: MIT
// Helpers of the process part of the layer, visible to its tests.
#ifndef HAMON_PLATFORM_POSIX_PROCESS_INFO_H
#define HAMON_PLATFORM_POSIX_PROCESS_INFO_H

#include <string>
#include <vector>

#include "display/display.h"

namespace posix_layer {

// The program's name as the command line carries it: the last part of the
// path, with every byte that could end the name early or be read as a quote
// or a double-byte lead byte (blanks, control bytes, '"', 0x7F and above)
// made '_'. An empty name is "hamon".
std::string safeProgramName(const char* path);
// The Windows form of a command line: the program's safe name, then the
// arguments joined by blanks, those that hold blanks (or nothing) in double
// quotes.
std::string buildCommandLine(int argc, const char* const* argv);

// A window id as daemons write it: decimal or 0x hex digits and nothing else,
// at most 32 bits. 0 when the text is no window id.
NativeWindow parseWindowId(const char* text);

// How a Linux screen-saver daemon or locker asks for a saver in its window:
// "-root" / "--root" (the window in $XSCREENSAVER_WINDOW, else the root
// window) or "-window-id ID" / "--window-id ID", standing alone as the
// arguments. Anything else is no such request.
struct DaemonRequest {
  enum Kind { None, Root, GivenWindow, Malformed };
  Kind kind;
  NativeWindow window;  // GivenWindow
  std::string problem;  // Malformed: what cannot be read, for the message
};
DaemonRequest daemonRequest(int argc, const char* const* argv, const char* environmentWindow);

// What the program prints instead of running when its one argument is
// "--version" (its name and version) or "--help" (a short usage); empty for
// anything else, so that no Windows switch changes meaning.
std::string programInformation(int argc, const char* const* argv);

// The command line the program sees: the Windows form of its arguments, or
// for a daemon's request a preview ("/p" and the window's decimal handle) in
// the daemon's window. False when that window cannot be used (malformed, no
// display, no such window), with the one line that says so in `failure`.
bool programCommandLine(int argc, const char* const* argv, const char* environmentWindow,
                        std::string* line, std::string* failure);

// CP932 bytes to UTF-8; bytes that are not CP932 become '?'.
std::string cp932ToUtf8(const char* text);

}  // namespace posix_layer

#endif
