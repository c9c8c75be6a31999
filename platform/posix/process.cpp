// SPDX-License-Identifier: MIT
// The process: its command line in the Windows form (with the Linux daemons'
// ways of asking for a saver in their window), the signals that end it, the
// ANSI code page's lead bytes, and message boxes.
#include <iconv.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "hamon_version.h"
#include "layer_state.h"
#include "process_info.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

// Outside text in a message: printable ASCII as it is, other bytes escaped.
std::string printable(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    if (*p >= ' ' && *p < 0x7F && *p != '"' && *p != '\\') {
      out += (char)*p;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", *p);
      out += escaped;
    }
  }
  return out + "\"";
}

}  // namespace

std::string safeProgramName(const char* path) {
  const char* base = path ? std::strrchr(path, '/') : nullptr;
  base = base ? base + 1 : (path ? path : "");
  if (!*base) return "hamon";
  std::string name;
  for (const unsigned char* p = (const unsigned char*)base; *p; ++p)
    name += (*p <= ' ' || *p == '"' || *p >= 0x7F) ? '_' : (char)*p;
  return name;
}

std::string buildCommandLine(int argc, const char* const* argv) {
  std::string line = safeProgramName(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    const char* arg = argv[i] ? argv[i] : "";
    // Arguments with blanks are quoted, as the system would pass them.
    bool quote = !arg[0] || std::strpbrk(arg, " \t") != nullptr;
    if (quote) line += '"';
    line += arg;
    if (quote) line += '"';
  }
  return line;
}

NativeWindow parseWindowId(const char* text) {
  if (!text) return 0;
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (!*text) return 0;
  uint64_t value = 0;
  for (; *text; ++text) {
    int digit;
    if (*text >= '0' && *text <= '9')
      digit = *text - '0';
    else if (base == 16 && *text >= 'a' && *text <= 'f')
      digit = *text - 'a' + 10;
    else if (base == 16 && *text >= 'A' && *text <= 'F')
      digit = *text - 'A' + 10;
    else
      return 0;
    value = value * (uint64_t)base + (uint64_t)digit;
    if (value > 0xFFFFFFFFu) return 0;
  }
  return value;
}

DaemonRequest daemonRequest(int argc, const char* const* argv, const char* environmentWindow) {
  DaemonRequest request = {DaemonRequest::None, 0, std::string()};
  auto is = [&](int i, const char* a, const char* b) {
    return argv[i] && (std::strcmp(argv[i], a) == 0 || std::strcmp(argv[i], b) == 0);
  };
  if (argc == 2 && is(1, "-root", "--root")) {
    if (!environmentWindow || !*environmentWindow) {
      request.kind = DaemonRequest::Root;
      return request;
    }
    request.window = parseWindowId(environmentWindow);
    request.kind = request.window ? DaemonRequest::GivenWindow : DaemonRequest::Malformed;
    if (!request.window)
      request.problem = "XSCREENSAVER_WINDOW is not a window id: " + printable(environmentWindow);
    return request;
  }
  if ((argc == 2 || argc == 3) && is(1, "-window-id", "--window-id")) {
    request.window = argc == 3 ? parseWindowId(argv[2]) : 0;
    request.kind = request.window ? DaemonRequest::GivenWindow : DaemonRequest::Malformed;
    if (argc == 2)
      request.problem = std::string(argv[1]) + " needs a window id";
    else if (!request.window)
      request.problem = "not a window id: " + printable(argv[2]);
  }
  return request;
}

std::string programInformation(int argc, const char* const* argv) {
  if (argc != 2 || !argv[1]) return std::string();
  if (std::strcmp(argv[1], "--version") == 0) return "hamon " HAMON_VERSION "\n";
  if (std::strcmp(argv[1], "--help") == 0)
    return "usage: hamon /s | /p WINDOW | /c | /a WINDOW\n"
           "       hamon -root | -window-id ID\n"
           "       hamon --version | --help\n"
           "The hamon screen saver: coloured rings on black. See hamon(6).\n";
  return std::string();
}

bool programCommandLine(int argc, const char* const* argv, const char* environmentWindow,
                        std::string* line, std::string* failure) {
  DaemonRequest request = daemonRequest(argc, argv, environmentWindow);
  if (request.kind == DaemonRequest::None) {
    *line = buildCommandLine(argc, argv);
    return true;
  }
  if (request.kind == DaemonRequest::Malformed) {
    *failure = "hamon: " + request.problem;
    return false;
  }
  const char* displayName = std::getenv("DISPLAY");
  std::string where = displayName && *displayName ? printable(displayName) : "(DISPLAY not set)";
  NativeWindow root = display().rootWindow();
  if (!root) {
    *failure = "hamon: cannot open display " + where;
    return false;
  }
  NativeWindow window = request.kind == DaemonRequest::Root ? root : request.window;
  if (!display().windowExists(window)) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", (unsigned long long)window);
    *failure = std::string("hamon: no window ") + id + " on display " + where;
    return false;
  }
  // The window is an X id of 29 bits, so the decimal handle stays positive.
  std::string handle = std::to_string((unsigned long long)window);
  const char* preview[] = {argv[0], "/p", handle.c_str()};
  *line = buildCommandLine(3, preview);
  return true;
}

std::string cp932ToUtf8(const char* text) {
  if (!text) return std::string();
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == (iconv_t)-1) return text;
  size_t inLeft = std::strlen(text);
  char* in = const_cast<char*>(text);
  char buffer[256];
  while (inLeft > 0) {
    char* o = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer, (size_t)(o - buffer));
    if (r == (size_t)-1 && errno != E2BIG) {
      out += '?';  // a byte that is not CP932
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

namespace {

// Plain values, so that no constructor of this file can run after the
// arguments were captured and wipe them.
int argumentCount = -1;
char** arguments = nullptr;
char* commandLine = nullptr;

// glibc hands functions in .init_array the program's arguments. They are
// copied, since the program may rewrite argv before the line is made.
void captureArguments(int argc, char** argv, char**) {
  if (argc < 0 || !argv) return;
  arguments = (char**)std::calloc((size_t)argc + 1, sizeof(char*));
  if (!arguments) return;
  for (int i = 0; i < argc; ++i) arguments[i] = strdup(argv[i] ? argv[i] : "");
  argumentCount = argc;
}
__attribute__((section(".init_array"),
               used)) void (*captureArgumentsEntry)(int, char**, char**) = captureArguments;

std::string readProcCommandLine() {
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  std::string raw;
  if (f) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) raw.append(buffer, got);
    std::fclose(f);
  }
  return raw;
}

// The process's arguments as they were at its start; `raw` holds them when
// they come from /proc.
void processArguments(std::string* raw, std::vector<const char*>* args) {
  if (argumentCount >= 0) {
    args->assign(arguments, arguments + argumentCount);
    return;
  }
  *raw = readProcCommandLine();
  for (size_t at = 0; at < raw->size(); at += std::strlen(raw->c_str() + at) + 1)
    args->push_back(raw->c_str() + at);
}

// The signals that ask the program to end: daemons and lockers send SIGTERM
// (and SIGUSR1 to restart a saver), a terminal SIGINT, a session or a
// terminal that goes away SIGHUP.
const int endSignals[] = {SIGTERM, SIGINT, SIGUSR1, SIGHUP};
struct sigaction previousActions[sizeof endSignals / sizeof endSignals[0]];
bool watchingSignals = false;
volatile sig_atomic_t endSignal = 0;

// Started by a daemon or locker to draw into its window.
bool forDaemon = false;

// SA_RESETHAND gives the signal taken back its default at once; the other
// two follow here, so that a second signal of any of the three kinds ends a
// program that hangs on its way out.
void onEndSignal(int signal) {
  endSignal = signal;
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int s : endSignals) sigaction(s, &fallback, nullptr);
}

}  // namespace

void watchEndSignals() {
  if (watchingSignals) return;
  watchingSignals = true;
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < sizeof endSignals / sizeof endSignals[0]; ++i) {
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // A second one ends the process at once, as if nothing were watching.
    action.sa_flags = SA_RESETHAND;
    sigaction(endSignals[i], &action, &previousActions[i]);
    // Started to outlive its terminal (nohup): SIGHUP stays ignored.
    if (endSignals[i] == SIGHUP && previousActions[i].sa_handler == SIG_IGN)
      sigaction(SIGHUP, &previousActions[i], nullptr);
    else
      sigaddset(&set, endSignals[i]);
  }
  // A daemon may have started the program with them ignored or blocked.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int endSignalled() {
  return endSignal;
}

bool drawsForDaemon() {
  return forDaemon;
}

bool argumentsNameAWindow() {
  std::string raw;
  std::vector<const char*> args;
  processArguments(&raw, &args);
  if (daemonRequest((int)args.size(), args.data(), nullptr).kind != DaemonRequest::None)
    return true;
  // The program reads its switches in this order: a preview's switch counts
  // only when no configure switch stands anywhere in the line.
  std::string line;
  for (size_t i = 1; i < args.size(); ++i) line += std::string(args[i]) + " ";
  for (const char* configure : {"-c", "-C", "/c", "/C"})
    if (line.find(configure) != std::string::npos) return false;
  for (const char* preview : {"-p", "-P", "/p", "/P"})
    if (line.find(preview) != std::string::npos) return true;
  return false;
}

void resetEndSignals() {
  if (watchingSignals)
    for (size_t i = 0; i < sizeof endSignals / sizeof endSignals[0]; ++i)
      sigaction(endSignals[i], &previousActions[i], nullptr);
  watchingSignals = false;
  endSignal = 0;
}

}  // namespace posix_layer

using namespace posix_layer;

// The command line is made on first use, when the process is fully started:
// a daemon's window is checked here, and one that cannot be used ends the
// process with one line and status 1, before anything else happens.
LPSTR WINAPI GetCommandLineA(void) {
  if (!commandLine) {
    std::string raw;
    std::vector<const char*> args;
    processArguments(&raw, &args);
    std::string information = programInformation((int)args.size(), args.data());
    if (!information.empty()) {
      std::fputs(information.c_str(), stdout);
      std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    }
    std::string line, failure;
    if (!programCommandLine((int)args.size(), args.data(), std::getenv("XSCREENSAVER_WINDOW"),
                            &line, &failure)) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      std::exit(1);
    }
    forDaemon = daemonRequest((int)args.size(), args.data(), nullptr).kind != DaemonRequest::None;
    commandLine = strdup(line.c_str());
  }
  static char empty[1] = {0};
  return commandLine ? commandLine : empty;
}

BOOL WINAPI IsDBCSLeadByte(BYTE testChar) {
  return (testChar >= 0x81 && testChar <= 0x9F) || (testChar >= 0xE0 && testChar <= 0xFC);
}

// A message box is a line on standard error, `caption: text`, in UTF-8; there
// is no one to click it, so it answers OK at once.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::string textUtf8 = cp932ToUtf8(text ? text : "");
  std::string captionUtf8 = cp932ToUtf8(caption ? caption : "Error");
  std::fprintf(stderr, "%s: %s\n", captionUtf8.c_str(), textUtf8.c_str());
  std::fflush(stderr);
  display().messageBox(owner, text, caption, type, textUtf8.c_str(), captionUtf8.c_str());
  return IDOK;
}
