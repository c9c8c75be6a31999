// SPDX-License-Identifier: MIT
// hamon.scr end to end under Wine, on the test's X display (scripts/with-xvfb),
// run by the Windows build's CTest: the program file, the full-screen saver and
// the inputs that close it or not, the password gate with the verifier double,
// the preview inside a host, the quick starts, the password change, and
// several monitors, each test of those on an X server of its own.
//
// Input comes from xdotool, pixels from the X server (xtool), and what the
// windows are from winprobe inside the prefix; every Windows program runs
// through scripts/wine-run. Every wait has a deadline, so a hang fails the
// test instead of blocking the run.
//
// Environment (set by CTest): WINEPREFIX (prepared by scripts/wine-prefix
// start; for WineMonitors* by monitors-prefix start), HAMON_BIN (hamon.scr,
// winprobe.exe, preview_host.exe, keeper.exe), HAMON_DOUBLES (the doubles of
// MPR.DLL and PASSWORD.CPL), HAMON_WORK (a scratch directory).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cp932_text.h"
#include "e2e_support.h"
#include "messages.h"
#include "monitor_covers.h"
#include "saver_window.h"
#include "wine_driver.h"

namespace {

using namespace std::chrono_literals;

// Wine merges pointer moves that come closer together than this; it paces
// the input and is no wait for a result.
constexpr auto kMoveSpacing = 150ms;
// A fresh window takes its first input only once its creation is through;
// this, too, only paces the input.
constexpr auto kSettle = 300ms;
// How long input is given to close the saver before it counts as not closing.
constexpr auto kStaysOpen = 800ms;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A window as winprobe prints it.
struct WindowInfo {
  unsigned long handle = 0;
  std::string className, title;
  long x = 0, y = 0, w = 0, h = 0;
  unsigned long style = 0, exStyle = 0;
  bool visible = false;
};

bool parseWindow(const std::string& line, WindowInfo& info) {
  static const std::regex form(
      "window ([0-9]+) pid=[0-9]+ class=(.*) title=(.*) x=(-?[0-9]+) y=(-?[0-9]+) w=([0-9]+) "
      "h=([0-9]+) style=0x([0-9a-f]+) exstyle=0x([0-9a-f]+) visible=([01])");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return false;
  info.handle = std::stoul(m[1]);
  info.className = m[2];
  info.title = m[3];
  info.x = std::stol(m[4]);
  info.y = std::stol(m[5]);
  info.w = std::stol(m[6]);
  info.h = std::stol(m[7]);
  info.style = std::stoul(m[8], nullptr, 16);
  info.exStyle = std::stoul(m[9], nullptr, 16);
  info.visible = m[10] == "1";
  return true;
}

struct Pointer {
  int x = -1, y = -1;
  bool operator==(const Pointer& o) const { return x == o.x && y == o.y; }
};

std::ostream& operator<<(std::ostream& out, const Pointer& p) {
  return out << p.x << "," << p.y;
}

Pointer pointer() {
  Pointer p;
  std::string out;
  capture({"xdotool", "getmouselocation", "--shell"}, out);
  for (const std::string& line : lines(out)) {
    if (startsWith(line, "X=")) p.x = std::atoi(line.c_str() + 2);
    if (startsWith(line, "Y=")) p.y = std::atoi(line.c_str() + 2);
  }
  return p;
}

void move(int x, int y) {
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
  std::this_thread::sleep_for(kMoveSpacing);
}

// The fixture of every Wine test: the prefix's environment, a scratch
// directory of the test's own, the probes inside the prefix, and no saver
// window left behind for the next test.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = environmentValue("HAMON_BIN");
    doubles = environmentValue("HAMON_DOUBLES");
    ASSERT_FALSE(environmentValue("WINEPREFIX").empty()) << "no WINEPREFIX (run through CTest)";
    ASSERT_FALSE(bin.empty()) << "no HAMON_BIN (run through CTest)";
    ASSERT_FALSE(environmentValue("HAMON_WORK").empty()) << "no HAMON_WORK (run through CTest)";
    ASSERT_FALSE(environmentValue("DISPLAY").empty()) << "no X display (run under with-xvfb)";
    scr = bin + "/hamon.scr";
    system32 = environmentValue("WINEPREFIX") + "/drive_c/windows/system32";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    work = environmentValue("HAMON_WORK") + "/" + name;
    removeTree(work);
    mkdir(environmentValue("HAMON_WORK").c_str(), 0755);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0) << work;
    log = work + "/double.log";
    std::string size;
    ASSERT_EQ(capture({"xdotool", "getdisplaygeometry"}, size), 0);
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &screenW, &screenH), 2) << size;
  }

  void TearDown() override {
    // Leave no saver window behind for the next test.
    if (!bin.empty()) probe({"gone", saverClassName, "10000"});
  }

  // winprobe inside the prefix: its exit status, its output in `out`.
  int probe(const std::vector<std::string>& arguments, std::string* out = nullptr) {
    std::vector<std::string> command = {bin + "/winprobe.exe"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string text;
    int status = capture(inPrefix(command), text);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (out) *out = text;
    return status;
  }

  int visibleSaverWindows() {
    std::string out;
    if (probe({"count", saverClassName}, &out) != 0) return -1;
    return std::atoi(out.c_str());
  }

  // Waits for the visible top-level saver window.
  ::testing::AssertionResult saverWindowShows(WindowInfo& info) {
    std::string out;
    if (probe({"wait", saverClassName, "15000"}, &out) != 0)
      return ::testing::AssertionFailure() << "no window of class " << saverClassName;
    std::vector<std::string> found = lines(out);
    if (found.empty() || !parseWindow(found[0], info))
      return ::testing::AssertionFailure() << "winprobe printed: " << out;
    return ::testing::AssertionSuccess() << found[0];
  }

  ::testing::AssertionResult saverWindowShows() {
    WindowInfo info;
    return saverWindowShows(info);
  }

  // "ScreenSaveUsePassword" of the desktop key, stored as `type` with `data`.
  void storeSetting(const char* type, const char* data) {
    std::string out;
    ASSERT_EQ(capture(inPrefix({"reg", "add", "HKCU\\Control Panel\\desktop", "/v",
                                "ScreenSaveUsePassword", "/t", type, "/d", data, "/f"}),
                      out),
              0)
        << "cannot store the setting";
  }

  void removeSetting() {
    std::string out;
    capture(inPrefix({"reg", "delete", "HKCU\\Control Panel\\desktop", "/v",
                      "ScreenSaveUsePassword", "/f"}),
            out);
  }

  // Starts `program` (hamon.scr unless given) with `arguments` in the work
  // directory, the doubles logging to the test's log.
  void startSaver(Child& saver, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {},
                  const std::string& program = "") {
    saver.directory = work;
    saver.environment = environment;
    saver.environment.push_back("HAMON_DOUBLE_LOG=" + winPath(log));
    std::vector<std::string> command = {program.empty() ? scr : program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    start(saver, inPrefix(command));
  }

  // The full-screen saver, up and past its creation, with the pointer at (x, y).
  void startFullScreen(Child& saver, int x, int y, const std::vector<std::string>& env = {}) {
    move(x, y);
    startSaver(saver, {"/s"}, env);
    ASSERT_TRUE(saverWindowShows());
    std::this_thread::sleep_for(kSettle);
  }

  ::testing::AssertionResult endsWithCodeZero(Child& program, std::chrono::milliseconds limit) {
    if (!program.finished(limit))
      return ::testing::AssertionFailure() << "it did not end within " << limit.count() << " ms";
    if (program.exitCode() != 0)
      return ::testing::AssertionFailure()
             << "it ended with exit code " << program.exitCode() << ": " << program.stderrText();
    return ::testing::AssertionSuccess();
  }

  // The saver window goes (it is hidden at once when destroyed) and the
  // program ends with exit code 0.
  ::testing::AssertionResult closedBy(Child& saver, const std::string& what) {
    if (probe({"hidden", saverClassName, "5000"}) != 0)
      return ::testing::AssertionFailure() << "the saver stayed open after " << what;
    ::testing::AssertionResult ended = endsWithCodeZero(saver, 15s);
    if (!ended) return ::testing::AssertionFailure() << "after " << what << ": " << ended.message();
    return ::testing::AssertionSuccess();
  }

  // The saver window stays for a while after the input (winprobe's wait for
  // it to be hidden runs out) and it is the only one.
  ::testing::AssertionResult stillOpenAfter(const std::string& what) {
    std::string limit = std::to_string(std::chrono::milliseconds(kStaysOpen).count());
    if (probe({"hidden", saverClassName, limit}) != 1 || visibleSaverWindows() != 1)
      return ::testing::AssertionFailure() << "the saver closed after " << what;
    return ::testing::AssertionSuccess();
  }

  // A message box with `caption` and `text` (code page 932) shows; its OK is
  // pressed and it goes.
  ::testing::AssertionResult messageShown(const char* captionCp932, const char* textCp932) {
    std::string caption = decodeCp932(captionCp932), text = decodeCp932(textCp932);
    const std::string title = hexTitle(caption);
    std::string box;
    if (probe({"wait-title", title, "10000"}, &box) != 0)
      return ::testing::AssertionFailure() << "no message box \"" << caption << "\"";
    bool hasText = false;
    for (const std::string& line : lines(box))
      if (startsWith(line, "child ") &&
          line.find(" class=Static text=" + text + " ") != std::string::npos)
        hasText = true;
    if (!hasText)
      return ::testing::AssertionFailure()
             << "message box \"" << caption << "\" without the text \"" << text << "\": " << box;
    probe({"dismiss", title});
    auto gone = [&] { return probe({"wait-title", title, "0"}) == 1; };
    if (!waitUntil(5s, gone, 100ms))
      return ::testing::AssertionFailure() << "message box \"" << caption << "\" did not go";
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> logLines() { return lines(readFile(log)); }

  // Lines of the doubles' log that start with `prefix`.
  size_t logCount(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : logLines())
      if (startsWith(line, prefix)) ++n;
    return n;
  }

  ::testing::AssertionResult logHas(const std::string& line) {
    std::vector<std::string> all = logLines();
    if (std::find(all.begin(), all.end(), line) != all.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the doubles' log has no line \"" << line << "\": " << readFile(log);
  }

  std::string bin, doubles, scr, system32, work, log;
  int screenW = 0, screenH = 0;
};

// ---- The program file

class WineProgramFileTest : public WineTest {};

TEST_F(WineProgramFileTest, IsA32BitGuiProgramThatNeedsOnlySystemLibraries) {
  std::string dump;
  ASSERT_EQ(capture({"i686-w64-mingw32-objdump", "-p", scr}, dump), 0)
      << "objdump cannot read hamon.scr";
  const std::set<std::string> system = {"ADVAPI32.DLL", "COMCTL32.DLL", "GDI32.DLL",
                                        "KERNEL32.DLL", "MSVCRT.DLL",   "USER32.DLL"};
  bool pe32 = false, gui = false;
  std::set<std::string> imports;
  for (const std::string& line : lines(dump)) {
    if (startsWith(line, "Magic") && line.find("(PE32)") != std::string::npos) pe32 = true;
    if (startsWith(line, "Subsystem") && line.find("(Windows GUI)") != std::string::npos)
      gui = true;
    size_t at = line.find("DLL Name: ");
    if (at != std::string::npos) {
      std::string dll = line.substr(at + 10);
      for (char& c : dll) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      imports.insert(dll);
    }
  }
  EXPECT_TRUE(pe32) << "not PE32";
  EXPECT_TRUE(gui) << "not a GUI program";
  EXPECT_FALSE(imports.empty());
  for (const std::string& dll : imports)
    EXPECT_TRUE(system.count(dll)) << "needs " << dll << ", which is not part of the system";
}

// The icon's source: its palette (RRGGBB, in order) and its rows with every
// pixel as its palette index in hex.
struct IconSource {
  std::vector<std::string> palette;
  std::vector<std::string> rows;
};

IconSource readIconSource() {
  IconSource icon;
  std::string letters;
  std::vector<std::string> picture;
  for (const std::string& line : lines(readFile(HAMON_ICON_SOURCE))) {
    if (line.empty() || line[0] == '#') continue;
    if (startsWith(line, "colour ") && line.size() == 15) {
      letters += line[7];
      icon.palette.push_back(line.substr(9));
    } else {
      picture.push_back(line);
    }
  }
  for (const std::string& row : picture) {
    std::string digits;
    for (char c : row) {
      size_t index = letters.find(c);
      digits += index < 16 ? "0123456789abcdef"[index] : '?';
    }
    icon.rows.push_back(digits);
  }
  return icon;
}

TEST_F(WineProgramFileTest, IconGroup101IsTheSourcePictureAsDescribed) {
  IconSource source = readIconSource();
  ASSERT_FALSE(source.palette.empty());
  ASSERT_EQ(source.rows.size(), 32u);
  std::string out;
  ASSERT_EQ(probe({"icon", winPath(scr), "101"}, &out), 0) << "no icon group 101: " << out;
  std::vector<std::string> palette, rows;
  bool group = false, entry = false;
  for (const std::string& line : lines(out)) {
    if (line == "group 101 language 0x0411 entries 1") group = true;
    if (line == "entry 0 width 32 height 32 colours 16 planes 1 bits 4") entry = true;
    if (startsWith(line, "palette ")) palette.push_back(line.substr(10));
    if (startsWith(line, "row ")) rows.push_back(line.substr(4));
  }
  EXPECT_TRUE(group) << "not one Japanese entry: " << out;
  EXPECT_TRUE(entry) << "not a 32 x 32 16-colour image: " << out;
  ASSERT_GE(palette.size(), source.palette.size());
  EXPECT_EQ(std::vector<std::string>(palette.begin(), palette.begin() + source.palette.size()),
            source.palette)
      << "the palette differs from the source";
  ASSERT_EQ(rows, source.rows) << "the picture differs from the source";

  // As described: black ground, red SCR across the top, yellow below, crossed
  // by a cyan streak.
  auto index = [&](const char* colour) {
    size_t i = std::find(palette.begin(), palette.end(), colour) - palette.begin();
    return i < 16 ? "0123456789abcdef"[i] : '?';
  };
  char black = index("000000"), red = index("ff0000"), yellow = index("ffff00"),
       cyan = index("00ffff");
  size_t redPixels = 0;
  for (int y = 1; y <= 7; ++y) {
    for (char c : rows[y]) EXPECT_TRUE(c == black || c == red) << "the top is not red on black";
    redPixels += std::count(rows[y].begin(), rows[y].end(), red);
  }
  EXPECT_GT(redPixels, 0u) << "no red letters at the top";
  size_t yellowPixels = 0, blackPixels = 0;
  bool streak = false;
  for (int y = 0; y < 32; ++y) {
    blackPixels += std::count(rows[y].begin(), rows[y].end(), black);
    if (y < 9) continue;
    yellowPixels += std::count(rows[y].begin(), rows[y].end(), yellow);
    if (rows[y].compare(3, 26, std::string(26, cyan)) == 0) streak = true;
  }
  EXPECT_GT(yellowPixels, 100u) << "no large yellow glyphs";
  EXPECT_TRUE(streak) << "no horizontal cyan streak";
  EXPECT_GT(blackPixels, 512u) << "the ground is not black";
}

// The icon group is the module's one; its version resource is the project's
// version, read by the system as Explorer's properties read it.
TEST_F(WineProgramFileTest, OneIconGroupAndTheProjectsVersionInJapaneseAndEnglish) {
  std::string out;
  ASSERT_EQ(probe({"icon-groups", winPath(scr)}, &out), 0) << out;
  EXPECT_EQ(out, "icon group 101\n");

  ASSERT_EQ(probe({"version", winPath(scr)}, &out), 0) << "no version resource: " << out;
  const std::string v = HAMON_PROJECT_VERSION;
  std::string expected = "file version " + v + ".0\nproduct version " + v + ".0\n";
  struct Block {
    const char* translation;
    const char* name;
    const char* description;
  } blocks[] = {{"0411 932", "041103a4", "波紋 スクリーン セーバー"},
                {"0409 1252", "040904e4", "hamon screen saver"}};
  for (const Block& b : blocks) {
    std::string prefix = std::string("string ") + b.name + " ";
    expected += std::string("translation ") + b.translation + "\n" + prefix +
                "FileDescription=" + b.description + "\n" + prefix + "FileVersion=" + v + "\n" +
                prefix + "ProductName=hamon\n" + prefix + "ProductVersion=" + v + "\n" + prefix +
                "OriginalFilename=hamon.scr\n";
  }
  EXPECT_EQ(out, expected);
}

// The module's manifest, as the system's loader reads it: resource type 24,
// id 1, well-formed XML declaring per-monitor DPI awareness (an element in
// the wrong namespace is silently ignored) and the Windows versions.
TEST_F(WineProgramFileTest, TheManifestDeclaresPerMonitorDpiAwareness) {
  std::string text;
  ASSERT_EQ(probe({"manifest", winPath(scr)}, &text), 0) << "no manifest resource 24/1";
  std::string file = work + "/manifest.xml";
  std::ofstream(file, std::ios::binary) << text;
  std::string out;
  ASSERT_EQ(capture({"xmllint", "--noout", file}, out), 0) << "not well-formed XML:\n" << text;

  auto xpath = [&](const std::string& expression) {
    std::string value;
    EXPECT_EQ(capture({"xmllint", "--xpath", expression, file}, value), 0) << expression;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  auto element = [](const char* name, const char* ns) {
    return std::string("*[local-name()='") + name + "' and namespace-uri()='" + ns + "']";
  };
  const std::string assembly = "/" + element("assembly", "urn:schemas-microsoft-com:asm.v1");
  EXPECT_EQ(xpath("string(" + assembly + "/@manifestVersion)"), "1.0");
  const std::string settings = assembly + "/" +
                               element("application", "urn:schemas-microsoft-com:asm.v3") + "/" +
                               element("windowsSettings", "urn:schemas-microsoft-com:asm.v3");
  EXPECT_EQ(
      xpath("string(" + settings + "/" +
            element("dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings") + ")"),
      "true/pm");
  EXPECT_EQ(
      xpath("string(" + settings + "/" +
            element("dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings") + ")"),
      "PerMonitorV2, PerMonitor");

  const std::string compatibility = "urn:schemas-microsoft-com:compatibility.v1";
  std::string ids = xpath(assembly + "/" + element("compatibility", compatibility.c_str()) + "/" +
                          element("application", compatibility.c_str()) + "/" +
                          element("supportedOS", compatibility.c_str()) + "/@Id");
  std::set<std::string> found;
  static const std::regex id("Id=\"([^\"]*)\"");
  for (std::sregex_iterator m(ids.begin(), ids.end(), id), end; m != end; ++m)
    found.insert((*m)[1]);
  const std::set<std::string> windows = {
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
  };
  EXPECT_EQ(found, windows);
}

// ---- The full-screen saver

class WineSaverTest : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (!HasFatalFailure()) storeSetting("REG_DWORD", "0");
  }
};

TEST_F(WineSaverTest, FullScreenTopmostPopupDrawsHidesTheCursorAndClosesOnAKey) {
  Child saver;
  move(700, 500);
  startSaver(saver, {"/s"});
  WindowInfo window;
  ASSERT_TRUE(saverWindowShows(window));
  EXPECT_EQ(window.title, saverWindowTitle);
  EXPECT_EQ(window.x, 0);
  EXPECT_EQ(window.y, 0);
  EXPECT_EQ(window.w, screenW);
  EXPECT_EQ(window.h, screenH);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE((window.style & 0x80000000) && !(window.style & 0x40000000))
      << "not a popup window: " << std::hex << window.style;
  EXPECT_TRUE(window.exStyle & 0x8) << "not topmost: " << std::hex << window.exStyle;

  std::string tree = output("xwininfo -root -tree 2>/dev/null");
  std::string geometry = std::to_string(screenW) + "x" + std::to_string(screenH) + "+0+0";
  bool xWindow = false;
  for (const std::string& line : lines(tree))
    if (line.find(std::string("\"") + saverWindowTitle + "\"") != std::string::npos &&
        line.find(geometry) != std::string::npos)
      xWindow = true;
  EXPECT_TRUE(xWindow) << "no X window \"" << saverWindowTitle << "\" of " << geometry << ":\n"
                       << tree;

  long lit = 0;
  EXPECT_TRUE(waitUntil(
      5s, [&] { return (lit = nonBlack(0, 0, screenW, screenH)) > 500; }, 100ms))
      << "no rings on the screen: " << lit << " non-black pixels";
  long first = lit;
  EXPECT_TRUE(waitUntil(
      5s, [&] { return nonBlack(0, 0, screenW, screenH) != first; }, 100ms))
      << "the picture does not change";

  std::string cursor;
  ASSERT_EQ(probe({"cursor"}, &cursor), 0) << "no cursor information";
  EXPECT_NE(cursor.find("showing=0"), std::string::npos) << "the cursor is not hidden: " << cursor;
  xdotool("key space");
  ASSERT_TRUE(closedBy(saver, "a key"));
  ASSERT_EQ(probe({"cursor"}, &cursor), 0);
  EXPECT_NE(cursor.find("showing=1"), std::string::npos)
      << "the cursor is not shown again: " << cursor;
}

struct InputCase {
  const char* name;
  const char* xdotoolArguments;
  bool closes;
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

class WineSaverInputTest : public WineSaverTest, public ::testing::WithParamInterface<InputCase> {};

// An input that does not close the saver leaves it open twice over; a key
// then still closes it.
TEST_P(WineSaverInputTest, ClosesTheSaverOrLeavesItRunning) {
  const InputCase& input = GetParam();
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startFullScreen(saver, 600, 400));
  xdotool(input.xdotoolArguments);
  if (input.closes) {
    ASSERT_TRUE(closedBy(saver, input.name));
    return;
  }
  ASSERT_TRUE(stillOpenAfter(input.name));
  xdotool(input.xdotoolArguments);
  ASSERT_TRUE(stillOpenAfter(std::string("a second ") + input.name));
  xdotool("key space");
  ASSERT_TRUE(closedBy(saver, "a key"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WineSaverInputTest,
    ::testing::Values(InputCase{"Key", "key space", true}, InputCase{"LeftClick", "click 1", true},
                      InputCase{"RightClick", "click 3", true}, InputCase{"Alt", "key alt", true},
                      InputCase{"F10", "key F10", true},
                      InputCase{"MiddleClick", "click 2", false}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// The window gets one move message when it appears under the pointer, then
// one per spaced pointer move: five moves make six messages.
TEST_F(WineSaverTest, TheSeventhMoveMessageFarOnBothAxesCloses) {
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startFullScreen(saver, 500, 400));
  for (int i = 1; i <= 5; ++i) {
    move(900 - i * 40, 700 - i * 40);
    ASSERT_TRUE(stillOpenAfter("move " + std::to_string(i) + " (message " + std::to_string(i + 1) +
                               "), far on both axes"));
  }
  move(100, 100);
  ASSERT_TRUE(closedBy(saver, "move 6 (message 7), far on both axes"));
}

class WineSweepTest : public WineSaverTest, public ::testing::WithParamInterface<bool> {};

// Twelve moves that stay within 3 pixels of the start on the other axis.
TEST_P(WineSweepTest, WithinThreePixelsOnTheOtherAxisDoesNotClose) {
  bool horizontal = GetParam();
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startFullScreen(saver, 500, 400));
  for (int i = 1; i <= 12; ++i) {
    int d = i % 7 - 3;  // -3 .. 3
    if (horizontal)
      move(20 + i * 80, 400 + d);
    else
      move(500 + d, 20 + i * 60);
  }
  ASSERT_TRUE(stillOpenAfter("a sweep of 12 moves within 3 pixels of the start on the other axis"));
  move(100, 100);
  ASSERT_TRUE(closedBy(saver, "a move far on both axes"));
}

INSTANTIATE_TEST_SUITE_P(Axes, WineSweepTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Horizontal" : "Vertical");
                         });

TEST_F(WineSaverTest, OneMonitorGetsNoCover) {
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startFullScreen(saver, 600, 400));
  std::string out;
  EXPECT_TRUE(holdsFor(
      kStaysOpen,
      [&] {
        return probe({"count", coverClassName}, &out) == 0 && std::atoi(out.c_str()) == 0;
      },
      100ms))
      << "a cover with one monitor";
  xdotool("key space");
  ASSERT_TRUE(closedBy(saver, "a key"));
}

TEST_F(WineSaverTest, SecondSaverEndsAtOnce) {
  Child first;
  ASSERT_NO_FATAL_FAILURE(startFullScreen(first, 600, 400));
  Child second;
  startSaver(second, {"/s"});
  ASSERT_TRUE(endsWithCodeZero(second, 10s)) << "the second /s";
  EXPECT_EQ(visibleSaverWindows(), 1) << "not exactly one saver window";
  xdotool("key space");
  ASSERT_TRUE(closedBy(first, "a key"));
}

// ---- The password gate

class WinePasswordTest : public WineTest {};

class WineUnreadableSettingTest : public WinePasswordTest,
                                  public ::testing::WithParamInterface<bool> {};

// Each close request shows the failure message and keeps the saver up,
// without asking the verifier; once the setting reads 0 a key closes it.
TEST_P(WineUnreadableSettingTest, ShowsTheMessageOnEveryCloseAndStaysUp) {
  if (GetParam())
    removeSetting();
  else
    ASSERT_NO_FATAL_FAILURE(storeSetting("REG_SZ", "12345"));
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startFullScreen(saver, 600, 400));
  xdotool("key space");
  ASSERT_TRUE(messageShown(settingReadErrorCaption, passwordCheckFailedText));
  ASSERT_TRUE(stillOpenAfter("the failure message"));
  xdotool("click 1");
  ASSERT_TRUE(messageShown(settingReadErrorCaption, passwordCheckFailedText));
  ASSERT_TRUE(stillOpenAfter("the failure message, again"));
  EXPECT_EQ(readFile(log), "") << "the verifier was asked";
  ASSERT_NO_FATAL_FAILURE(storeSetting("REG_DWORD", "0"));
  xdotool("key space");
  ASSERT_TRUE(closedBy(saver, "a key once the setting reads 0"));
}

INSTANTIATE_TEST_SUITE_P(Settings, WineUnreadableSettingTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Missing" : "LongText");
                         });

struct RequiredSetting {
  const char* name;
  const char* type;
  const char* data;
};

void PrintTo(const RequiredSetting& c, std::ostream* out) {
  *out << c.name;
}

class WineVerifierTest : public WinePasswordTest,
                         public ::testing::WithParamInterface<RequiredSetting> {};

// The verifier double answers like a dialog: it keeps delivering the
// saver's messages until the answer file says yes or no.
TEST_P(WineVerifierTest, AsksTheVerifierOnceAtATimeAndClosesOnlyOnItsYes) {
  ASSERT_NO_FATAL_FAILURE(storeSetting(GetParam().type, GetParam().data));
  std::string answer = work + "/answer";
  Child saver;
  move(600, 400);
  startSaver(saver, {"/s"},
             {"HAMON_PASSWORD_ANSWER=wait", "HAMON_PASSWORD_ANSWER_FILE=" + winPath(answer)});
  WindowInfo window;
  ASSERT_TRUE(saverWindowShows(window));
  Pointer saved = pointer();
  std::this_thread::sleep_for(kSettle);
  const std::string asked = "VerifyScreenSavePwd window=";
  xdotool("key space");
  ASSERT_TRUE(waitUntil(
      5s, [&] { return logCount(asked) == 1; }, 100ms))
      << "the verifier was not asked: " << readFile(log);
  EXPECT_TRUE(logHas("password loaded from C:\\windows\\system32\\PASSWORD.CPL"));
  EXPECT_TRUE(logHas(asked + std::to_string(window.handle) + " class=" + saverClassName))
      << "not asked with the saver window";

  // A close request while the check is open is refused at once.
  xdotool("click 1");
  const std::string during = "close request during the check: ";
  ASSERT_TRUE(waitUntil(
      3s, [&] { return logCount(during) >= 1; }, 100ms))
      << "no close request reached the window during the check: " << readFile(log);
  EXPECT_TRUE(logHas(during + "window still open"));
  EXPECT_EQ(logCount(asked), 1u) << "a second check started: " << readFile(log);

  // No: the saver stays, with the pointer back where it started.
  move(300, 200);
  std::ofstream(answer) << "no\n";
  ASSERT_TRUE(stillOpenAfter("the verifier's no"));
  EXPECT_TRUE(waitUntil(
      5s, [&] { return logCount("password released") == 1; }, 100ms))
      << readFile(log);
  EXPECT_EQ(pointer(), saved) << "the pointer is not back where it started";
  std::remove(answer.c_str());

  // Yes: the next close request asks again and closes.
  xdotool("key space");
  ASSERT_TRUE(waitUntil(
      5s, [&] { return logCount(asked) == 2; }, 100ms))
      << "the verifier was not asked again: " << readFile(log);
  std::ofstream(answer) << "yes\n";
  ASSERT_TRUE(closedBy(saver, "the verifier's yes"));
  EXPECT_EQ(logCount("password released"), 2u) << "PASSWORD.CPL was not released twice";
}

INSTANTIATE_TEST_SUITE_P(Settings, WineVerifierTest,
                         ::testing::Values(RequiredSetting{"FourByteOne", "REG_DWORD", "1"},
                                           RequiredSetting{"OneCharacter", "REG_SZ", "0"}),
                         [](const ::testing::TestParamInfo<RequiredSetting>& info) {
                           return std::string(info.param.name);
                         });

// ---- The preview

// preview_host, the display settings' stand-in: a host window of W x H that
// starts "hamon.scr /p <its handle>" and answers commands on its input.
class PreviewHost {
 public:
  // The end of its input closes the host, which waits up to 15 s for the saver.
  ~PreviewHost() {
    if (toHost >= 0) close(toHost);
    child.finished(20s);
    if (fromHost >= 0) close(fromHost);
  }

  ::testing::AssertionResult start(const std::string& bin, const std::string& scr, int w, int h) {
    int in[2], out[2];
    // Close-on-exec, so that only the host holds its ends of the pipes.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return ::testing::AssertionFailure() << "no pipes";
    ::start(
        child,
        inPrefix({bin + "/preview_host.exe", winPath(scr), std::to_string(w), std::to_string(h)}),
        in[0], out[1]);
    close(in[0]);
    close(out[1]);
    toHost = in[1];
    fromHost = out[0];
    std::string line;
    if (!readLine(fromHost, line, 20s) || !startsWith(line, "host "))
      return ::testing::AssertionFailure() << "the preview host did not start: " << line;
    if (!readLine(fromHost, line, 20s) || !startsWith(line, "started "))
      return ::testing::AssertionFailure() << "the preview host did not start the saver: " << line;
    return ::testing::AssertionSuccess();
  }

  // The host's one-line answer to `command`, or "" when none comes in time.
  std::string ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(toHost, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    if (!readLine(fromHost, line, 25s)) return "";
    return line;
  }

  Child child;
  int toHost = -1, fromHost = -1;
};

class WinePreviewTest : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (!HasFatalFailure()) storeSetting("REG_DWORD", "0");
  }
};

TEST_F(WinePreviewTest, FillsTheHostIgnoresInputAndEndsWithTheHost) {
  PreviewHost host;
  ASSERT_TRUE(host.start(bin, scr, 320, 240));
  std::string child = host.ask("child");
  EXPECT_TRUE(std::regex_match(child, std::regex(std::string("child [0-9]+ class=") +
                                                 saverClassName + " x=0 y=0 w=320 h=240")))
      << "no child window of class " << saverClassName << " filling the 320 x 240 host: " << child;
  EXPECT_EQ(visibleSaverWindows(), 0) << "a top-level saver window exists";

  // Input over the preview does nothing.
  move(200, 200);
  xdotool("key space");
  xdotool("click 1");
  xdotool("click 3");
  for (int i = 1; i <= 8; ++i) move(110 + i * 30, 110 + i * 25);
  EXPECT_TRUE(holdsFor(
      kStaysOpen, [&] { return host.ask("alive") == "running"; }, 100ms))
      << "the preview ended on input";

  EXPECT_EQ(host.ask("close"), "exited 0") << "the preview did not end with the host";
}

TEST_F(WinePreviewTest, FullScreenSaverStartsBesideAPreview) {
  PreviewHost host;
  ASSERT_TRUE(host.start(bin, scr, 200, 150));
  std::string child = host.ask("child");
  ASSERT_NE(child.find(std::string("class=") + saverClassName), std::string::npos)
      << "no preview: " << child;
  Child saver;
  move(600, 400);
  startSaver(saver, {"/s"});
  WindowInfo window;
  ASSERT_TRUE(saverWindowShows(window)) << "/s did not start beside a preview";
  EXPECT_EQ(window.w, screenW) << "not full screen";
  EXPECT_EQ(window.h, screenH) << "not full screen";
  std::this_thread::sleep_for(kSettle);
  xdotool("key space");
  ASSERT_TRUE(closedBy(saver, "a key"));
  EXPECT_EQ(host.ask("close"), "exited 0") << "the preview did not end with exit code 0";
}

TEST_F(WinePreviewTest, ParentThatIsNoWindowShowsTheCreationMessage) {
  Child preview;
  startSaver(preview, {"/p", "-5"});
  ASSERT_TRUE(messageShown(initializationErrorCaption, windowCreationFailedText));
  ASSERT_TRUE(endsWithCodeZero(preview, 15s));
}

// ---- Starts that end at once

struct QuickStart {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const QuickStart& c, std::ostream* out) {
  *out << c.name;
}

class WineQuickStartTest : public WineTest, public ::testing::WithParamInterface<QuickStart> {};

// The start ends on its own with code 0 and leaves no window (a message box
// or a dialog would keep it up).
TEST_P(WineQuickStartTest, EndsAtOnceWithoutAWindow) {
  Child program;
  startSaver(program, GetParam().arguments);
  ASSERT_TRUE(endsWithCodeZero(program, 10s));
  EXPECT_EQ(visibleSaverWindows(), 0) << "a saver window is left";
}

INSTANTIATE_TEST_SUITE_P(Starts, WineQuickStartTest,
                         ::testing::Values(QuickStart{"Configure", {"/c"}},
                                           QuickStart{"EmptyCommandLine", {}},
                                           QuickStart{"UnknownSwitch", {"/x"}}),
                         [](const ::testing::TestParamInfo<QuickStart>& info) {
                           return std::string(info.param.name);
                         });

// ---- The password change

// MPR.DLL is loaded as the double in the system directory, not Wine's own.
const char kMprOverride[] = "WINEDLLOVERRIDES=mscoree,mshtml=;mpr=n";

class WineChangePasswordTest : public WineTest {};

TEST_F(WineChangePasswordTest, HandsTheWindowToPwdChangePasswordA) {
  Child program;
  startSaver(program, {"/a", "567"}, {kMprOverride});
  ASSERT_TRUE(endsWithCodeZero(program, 10s));
  EXPECT_TRUE(logHas("mpr loaded from C:\\windows\\system32\\MPR.DLL"));
  EXPECT_TRUE(logHas("PwdChangePasswordA provider=SCRSAVE window=567 reserved=0,0"));
  EXPECT_TRUE(logHas("mpr released"));
  EXPECT_EQ(logCount("mpr loaded"), 1u) << "MPR.DLL was loaded more than once";
}

// Puts the system directory's MPR.DLL aside for the length of a test.
struct SystemMprAside {
  std::string system, aside;
  bool moved = false;
  SystemMprAside(const std::string& system32, const std::string& work)
      : system(system32 + "/mpr.dll"), aside(work + "/mpr.dll.system") {
    moved = std::rename(system.c_str(), aside.c_str()) == 0;
  }
  ~SystemMprAside() {
    if (moved) std::rename(aside.c_str(), system.c_str());
  }
};

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in && out.good();
}

class WineMissingMprTest : public WineChangePasswordTest,
                           public ::testing::WithParamInterface<bool> {};

// Without MPR.DLL in the system directory; with planted copies of both
// doubles beside a copy of the program and in its current directory, which
// must not be loaded in its place.
TEST_P(WineMissingMprTest, ShowsTheMprMessageAndLoadsNoOtherCopy) {
  bool planted = GetParam();
  std::string program = scr;
  if (planted) {
    std::string app = work + "/app";
    ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
    program = app + "/hamon.scr";
    ASSERT_TRUE(copyFile(scr, program));
    for (const std::string& dir : {app, work}) {
      ASSERT_TRUE(copyFile(doubles + "/mpr.dll", dir + "/mpr.dll"));
      ASSERT_TRUE(copyFile(doubles + "/password.cpl", dir + "/password.cpl"));
    }
  }
  SystemMprAside aside(system32, work);
  ASSERT_TRUE(aside.moved) << "cannot set MPR.DLL aside";
  Child saver;
  startSaver(saver, {"/a", "567"}, {kMprOverride}, program);
  ASSERT_TRUE(messageShown(mprMissingCaption, mprMissingText));
  ASSERT_TRUE(endsWithCodeZero(saver, 15s));
  EXPECT_EQ(readFile(log), "") << "a planted library was loaded";
}

INSTANTIATE_TEST_SUITE_P(Libraries, WineMissingMprTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PlantedCopies" : "NoneElsewhere");
                         });

// ---- Several monitors
//
// Each test runs on a wide X server of its own with a white root (-wr), so
// that whatever no window covers shows white, and with monitors laid out on
// it by xrandr; the prefix (its own, where Wine's X11 driver takes the
// monitors from Xinerama) reads them when its server starts, so the test
// starts the prefix's server and a keeper there itself.

// A rectangle of the X screen.
struct Area {
  long x, y, w, h;
};

struct MonitorLayout {
  const char* name;
  std::vector<std::string> monitors;  // xrandr --setmonitor arguments, the primary first
  Area primary, second;               // on the X screen
};

void PrintTo(const MonitorLayout& layout, std::ostream* out) {
  *out << layout.name;
}

const MonitorLayout kSecondRight = {
    "SecondRight",
    {"A 1280/339x1024/271+0+0 screen", "B 1024/271x768/203+1280+0 none"},
    {0, 0, 1280, 1024},
    {1280, 0, 1024, 768}};
// Windows has the primary at (0, 0) and the second monitor at (-1024, 0).
const MonitorLayout kSecondLeft = {
    "SecondLeft",
    {"A 1280/339x1024/271+1024+0 screen", "B 1024/271x768/203+0+0 none"},
    {1024, 0, 1280, 1024},
    {0, 0, 1024, 768}};

class WineMonitorsTest : public WineTest {
 protected:
  // What the test runs on; a parameterised test gives its own.
  virtual MonitorLayout layout() const { return kSecondRight; }
  virtual int logPixels() const { return 96; }

  void SetUp() override {
    const char* previous = std::getenv("DISPLAY");
    previousDisplay = previous ? previous : "";
    std::string display = startXServer(xserver, "2304x1024x24", {"-wr"});
    ASSERT_FALSE(display.empty()) << "no X server";
    setenv("DISPLAY", display.c_str(), 1);
    for (const std::string& monitor : layout().monitors)
      ASSERT_EQ(std::system(("xrandr --setmonitor " + monitor + " >/dev/null 2>&1").c_str()), 0)
          << "xrandr --setmonitor " << monitor;
    WineTest::SetUp();
    if (HasFatalFailure()) return;
    stopPrefix();
    ASSERT_NO_FATAL_FAILURE(storeSetting("REG_DWORD", "0"));
    std::string out;
    ASSERT_EQ(capture(inPrefix({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                                "/t", "REG_DWORD", "/d", std::to_string(logPixels()), "/f"}),
                      out),
              0)
        << "cannot set LogPixels";
    // The prefix's server starts afresh on this X server, with these settings.
    stopPrefix();
    start(keeper, inPrefix({bin + "/keeper.exe", "300"}));
    ASSERT_TRUE(waitUntil(
        30s, [&] { return probe({"monitors"}, &monitors) == 0; }, 200ms))
        << "the prefix's desktop did not come up";
    const MonitorLayout l = layout();
    std::string expected = "monitor x=0 y=0 w=" + std::to_string(l.primary.w) +
                           " h=" + std::to_string(l.primary.h) + " primary=1\n" +
                           "monitor x=" + std::to_string(windowsX(l.second.x)) +
                           " y=0 w=" + std::to_string(l.second.w) +
                           " h=" + std::to_string(l.second.h) + " primary=0\n";
    ASSERT_EQ(monitors.substr(0, expected.size()), expected)
        << "Wine does not see the monitors (is libxinerama1:i386 installed?)";
  }

  void TearDown() override {
    WineTest::TearDown();
    stopPrefix();
    if (previousDisplay.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", previousDisplay.c_str(), 1);
  }

  // Ends every program of the prefix and its server.
  void stopPrefix() {
    std::string out;
    capture({"wineserver", "-k"}, out);
    capture({"wineserver", "-w"}, out);
  }

  // Windows's x of an x of the X screen: the primary is at 0.
  long windowsX(long x) const { return x - layout().primary.x; }

  long nonBlackIn(const Area& a) { return nonBlack(a.x, a.y, a.w, a.h); }

  // The area below the second monitor, which is no monitor's.
  Area belowSecond() const {
    Area s = layout().second;
    return {s.x, s.y + s.h, s.w, layout().primary.h - s.h};
  }

  // Nothing covers the second monitor: the white root shows all over it.
  bool secondUncovered() {
    Area s = layout().second;
    return nonBlackIn(s) == s.w * s.h;
  }

  int visibleCovers() {
    std::string out;
    if (probe({"count", coverClassName}, &out) != 0) return -1;
    return std::atoi(out.c_str());
  }

  // The saver window on the primary and one cover on the second monitor,
  // both topmost popups, and the second monitor black.
  ::testing::AssertionResult saverAndCoverShow(WindowInfo& saver, WindowInfo& cover) {
    if (!saverWindowShows(saver)) return ::testing::AssertionFailure() << "no saver window";
    std::string out;
    if (probe({"wait", coverClassName, "10000"}, &out) != 0 || !parseWindow(lines(out)[0], cover))
      return ::testing::AssertionFailure() << "no cover";
    const MonitorLayout l = layout();
    if (saver.x != 0 || saver.y != 0 || saver.w != l.primary.w || saver.h != l.primary.h)
      return ::testing::AssertionFailure() << "the saver window is not the primary's: " << out;
    if (cover.x != windowsX(l.second.x) || cover.y != l.second.y || cover.w != l.second.w ||
        cover.h != l.second.h)
      return ::testing::AssertionFailure() << "the cover is not the second monitor's: " << out;
    if (!(cover.style & 0x80000000) || (cover.style & 0x40000000) || !(cover.exStyle & 0x8))
      return ::testing::AssertionFailure() << "the cover is not a topmost popup: " << out;
    if (visibleCovers() != 1) return ::testing::AssertionFailure() << "not one cover";
    if (!waitUntil(
            5s, [&] { return nonBlackIn(l.second) == 0; }, 100ms))
      return ::testing::AssertionFailure() << "the second monitor is not all black";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult saverAndCoverShow() {
    WindowInfo saver, cover;
    return saverAndCoverShow(saver, cover);
  }

  // The full-screen saver and its cover, up, with the pointer at (x, y) of
  // the X screen.
  void startWithCover(Child& saver, long x, long y, const std::vector<std::string>& env = {}) {
    move(static_cast<int>(x), static_cast<int>(y));
    startSaver(saver, {"/s"}, env);
    ASSERT_TRUE(saverAndCoverShow());
    std::this_thread::sleep_for(kSettle);
  }

  // The saver ended, its cover went, and the root shows on the second
  // monitor again.
  ::testing::AssertionResult endedAndUncovered(Child& saver, const std::string& what) {
    ::testing::AssertionResult closed = closedBy(saver, what);
    if (!closed) return closed;
    if (visibleCovers() != 0) return ::testing::AssertionFailure() << "a cover stayed";
    if (!waitUntil(
            5s, [&] { return secondUncovered(); }, 100ms))
      return ::testing::AssertionFailure() << "the second monitor stays covered after " << what;
    return ::testing::AssertionSuccess();
  }

  // The cover stays a while after the input, and so does the saver.
  ::testing::AssertionResult coverStaysAfter(const std::string& what) {
    ::testing::AssertionResult open = stillOpenAfter(what);
    if (!open) return open;
    if (visibleCovers() != 1)
      return ::testing::AssertionFailure() << "the cover went after " << what;
    if (nonBlackIn(layout().second) != 0)
      return ::testing::AssertionFailure() << "the second monitor shows something after " << what;
    return ::testing::AssertionSuccess();
  }

  Child xserver, keeper;
  std::string previousDisplay, monitors;
};

class WineMonitorsLayoutTest : public WineMonitorsTest,
                               public ::testing::WithParamInterface<MonitorLayout> {
 protected:
  MonitorLayout layout() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Layouts, WineMonitorsLayoutTest,
                         ::testing::Values(kSecondRight, kSecondLeft),
                         [](const ::testing::TestParamInfo<MonitorLayout>& info) {
                           return std::string(info.param.name);
                         });

// The rings on the primary only, the second monitor black, and a key ends
// it all; what is no monitor's stays white all along.
TEST_P(WineMonitorsLayoutTest, RingsOnThePrimaryTheSecondBlackAndAKeyEndsBoth) {
  const MonitorLayout l = layout();
  ASSERT_TRUE(secondUncovered()) << "the root does not show before the saver starts";
  Child saver;
  move(static_cast<int>(l.primary.x + 600), 400);
  startSaver(saver, {"/s"});
  WindowInfo window, cover;
  ASSERT_TRUE(saverAndCoverShow(window, cover));

  // Both are X windows of their monitor's place on the X screen.
  std::string tree = output("xwininfo -root -tree 2>/dev/null");
  auto geometry = [](const Area& a) {
    return " " + std::to_string(a.w) + "x" + std::to_string(a.h) + "+" + std::to_string(a.x) + "+" +
           std::to_string(a.y) + " ";
  };
  bool saverX = false, coverX = false;
  for (const std::string& line : lines(tree)) {
    if (line.find(std::string("\"") + saverWindowTitle + "\"") != std::string::npos &&
        line.find(geometry(l.primary)) != std::string::npos)
      saverX = true;
    if (line.find(geometry(l.second)) != std::string::npos) coverX = true;
  }
  EXPECT_TRUE(saverX) << "no X window of the saver on the primary:\n" << tree;
  EXPECT_TRUE(coverX) << "no X window on the second monitor:\n" << tree;

  EXPECT_TRUE(ringsWithin(l.primary.x, l.primary.y, l.primary.w, l.primary.h, 5s))
      << "no rings on the primary";
  EXPECT_LT(nonBlackIn(l.primary), l.primary.w * l.primary.h / 4)
      << "the primary is not black behind the rings";
  EXPECT_TRUE(holdsFor(
      1s, [&] { return nonBlackIn(l.second) == 0; }, 100ms))
      << "something shows on the second monitor";
  Area gap = belowSecond();
  EXPECT_EQ(nonBlackIn(gap), gap.w * gap.h) << "what is no monitor's was covered";

  xdotool("key space");
  ASSERT_TRUE(endedAndUncovered(saver, "a key"));
}

TEST_F(WineMonitorsTest, AClickOnTheSecondMonitorEndsIt) {
  const MonitorLayout l = layout();
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startWithCover(saver, l.primary.x + 600, 400));
  move(static_cast<int>(l.second.x + 300), 300);
  xdotool("click 1");
  ASSERT_TRUE(endedAndUncovered(saver, "a click on the second monitor"));
}

class WineMonitorsSweepTest : public WineMonitorsLayoutTest {};

INSTANTIATE_TEST_SUITE_P(Layouts, WineMonitorsSweepTest,
                         ::testing::Values(kSecondRight, kSecondLeft),
                         [](const ::testing::TestParamInfo<MonitorLayout>& info) {
                           return std::string(info.param.name);
                         });

// Started with the pointer on the second monitor: twelve moves down it within
// 3 pixels of the start's column (the same column on the screen, not in the
// cover's own coordinates) do not end it; a move far on both axes, still
// there, does.
TEST_P(WineMonitorsSweepTest, SmallMovesOnTheSecondMonitorDoNotEndItASweepThereDoes) {
  const MonitorLayout l = layout();
  const long startX = l.second.x + 500, startY = 300;
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startWithCover(saver, startX, startY));
  for (int i = 1; i <= 12; ++i) move(static_cast<int>(startX + i % 7 - 3), 20 + i * 55);
  ASSERT_TRUE(coverStaysAfter("12 moves on the second monitor within 3 pixels of its column"));
  move(static_cast<int>(l.second.x + 100), 700);
  ASSERT_TRUE(endedAndUncovered(saver, "a move on the second monitor far on both axes"));
}

// The verifier double asks like a dialog; the close comes from the second
// monitor. No: every cover stays, the pointer goes back. Yes: all goes.
TEST_F(WineMonitorsTest, ARefusedCloseFromTheSecondMonitorLeavesItCoveredUntilTheYes) {
  ASSERT_NO_FATAL_FAILURE(storeSetting("REG_DWORD", "1"));
  const MonitorLayout l = layout();
  std::string answer = work + "/answer";
  Child saver;
  move(static_cast<int>(l.primary.x + 600), 400);
  Pointer start = pointer();
  startSaver(saver, {"/s"},
             {"HAMON_PASSWORD_ANSWER=wait", "HAMON_PASSWORD_ANSWER_FILE=" + winPath(answer)});
  WindowInfo window, cover;
  ASSERT_TRUE(saverAndCoverShow(window, cover));
  std::this_thread::sleep_for(kSettle);

  const std::string asked = "VerifyScreenSavePwd window=";
  move(static_cast<int>(l.second.x + 300), 300);
  xdotool("click 1");
  ASSERT_TRUE(waitUntil(
      5s, [&] { return logCount(asked) == 1; }, 100ms))
      << "the verifier was not asked: " << readFile(log);
  EXPECT_TRUE(logHas(asked + std::to_string(window.handle) + " class=" + saverClassName))
      << "not asked with the saver window";
  EXPECT_EQ(visibleCovers(), 1) << "the cover went while the verifier asks";
  EXPECT_EQ(nonBlackIn(l.second), 0) << "the second monitor shows something while it asks";

  std::ofstream(answer) << "no\n";
  ASSERT_TRUE(coverStaysAfter("the verifier's no"));
  EXPECT_TRUE(waitUntil(
      5s, [&] { return pointer() == start; }, 100ms))
      << "the pointer is not back where it started: " << pointer();
  std::remove(answer.c_str());

  move(static_cast<int>(l.second.x + 300), 300);
  xdotool("click 1");
  ASSERT_TRUE(waitUntil(
      5s, [&] { return logCount(asked) == 2; }, 100ms))
      << "the verifier was not asked again: " << readFile(log);
  std::ofstream(answer) << "yes\n";
  ASSERT_TRUE(endedAndUncovered(saver, "the verifier's yes"));
}

TEST_F(WineMonitorsTest, ASecondSaverEndsAtOnceAndAddsNoCover) {
  const MonitorLayout l = layout();
  Child first;
  ASSERT_NO_FATAL_FAILURE(startWithCover(first, l.primary.x + 600, 400));
  Child second;
  startSaver(second, {"/s"});
  ASSERT_TRUE(endsWithCodeZero(second, 10s)) << "the second /s";
  EXPECT_EQ(visibleSaverWindows(), 1) << "not exactly one saver window";
  EXPECT_EQ(visibleCovers(), 1) << "not exactly one cover";
  xdotool("key space");
  ASSERT_TRUE(endedAndUncovered(first, "a key"));
}

TEST_F(WineMonitorsTest, APreviewMakesNoCover) {
  PreviewHost host;
  ASSERT_TRUE(host.start(bin, scr, 320, 240));
  std::string child = host.ask("child");
  ASSERT_NE(child.find(std::string("class=") + saverClassName), std::string::npos)
      << "no preview: " << child;
  EXPECT_TRUE(holdsFor(
      kStaysOpen, [&] { return visibleCovers() == 0 && secondUncovered(); }, 100ms))
      << "the preview covers the second monitor";
  EXPECT_EQ(host.ask("close"), "exited 0");
}

class WineMonitorsHighDpiTest : public WineMonitorsTest {
 protected:
  int logPixels() const override { return 192; }
};

// At 200 % the saver window and its image are still the primary's own
// pixels, and the second monitor is covered whole.
TEST_F(WineMonitorsHighDpiTest, TheSaverCoversThePrimaryAtItsRealPixels) {
  EXPECT_NE(monitors.find("screen 1280 x 1024 dpi 192"), std::string::npos)
      << "not at 192 dots per inch: " << monitors;
  const MonitorLayout l = layout();
  Child saver;
  ASSERT_NO_FATAL_FAILURE(startWithCover(saver, l.primary.x + 600, 400));
  // The whole primary: rings reach its far quarter too.
  EXPECT_TRUE(ringsWithin(l.primary.x + l.primary.w / 2, l.primary.h / 2, l.primary.w / 2,
                          l.primary.h / 2, 10s))
      << "no rings in the primary's lower right quarter";
  EXPECT_LT(nonBlackIn(l.primary), l.primary.w * l.primary.h / 4)
      << "the primary is not black behind the rings";
  xdotool("key space");
  ASSERT_TRUE(endedAndUncovered(saver, "a key"));
}

}  // namespace
