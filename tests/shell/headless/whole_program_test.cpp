// SPDX-License-Identifier: MIT
// WinMain with every switch, on the headless display.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "password_gate.h"
#include "raster_image.h"
#include "saver_mode.h"
#include "saver_window.h"

namespace {

// Runs the whole program from its command line and judges it by what it leaves on the headless
// display: windows, frames, message boxes, module loads and the clock. Each test sets the scene
// first, with foreign windows, registry values, registered modules and input queued for a given
// millisecond, because run() only returns once the program has ended or the time limit stopped it.
// Parameterised fixtures feed several command lines through one test body. Password changing goes
// through a double that writes to one shared log, so that log has to be cleared before each use.
class WholeProgramTest : public HeadlessShellTest {};

// A global, because the double is called through a plain function pointer and has no other place
// to put what it received. The 99s differ from the zeros the program is expected to pass, so a
// call that never came cannot look like a correct one.
struct PasswordChangeLog {
  int calls = 0;
  std::string provider;
  HWND window = NULL;
  DWORD first = 99, second = 99;
} passwordChange;

// Stands in for the system's password dialog and returns 0 at once. A null provider is stored as
// "(null)", since assigning a null pointer to a std::string is undefined.
DWORD WINAPI pwdChangeDouble(LPCSTR provider, HWND window, DWORD first, DWORD second) {
  ++passwordChange.calls;
  passwordChange.provider = provider ? provider : "(null)";
  passwordChange.window = window;
  passwordChange.first = first;
  passwordChange.second = second;
  return 0;
}

// Clears the log, then registers MPR.DLL. With false the module exists but exports nothing, which
// is a different case from a module that is not there at all: the load succeeds and only the
// function lookup fails.
void installPasswordChanger(bool withFunction) {
  passwordChange = PasswordChangeLog();
  std::vector<std::pair<const char*, FARPROC>> procs;
  if (withFunction)
    procs.push_back({"PwdChangePasswordA", (FARPROC)(void (*)()) & pwdChangeDouble});
  posix_test::registerModule("MPR.DLL", procs);
}

struct QuietStart {
  const char* name;
  const char* commandLine;
};

// GoogleTest finds PrintTo through the parameter's type and uses it to print the parameter.
// Without it, a failing case would be shown as the raw bytes of its pointers.
void PrintTo(const QuietStart& start, std::ostream* out) {
  *out << start.name;
}

// Adds WithParamInterface rather than TestWithParam, because the fixture already derives from
// testing::Test and a second Test base would make it ambiguous.
class QuietStartTest : public WholeProgramTest, public ::testing::WithParamInterface<QuietStart> {};

TEST_P(QuietStartTest, ShowsNothingAndReturnsAtOnce) {
  EXPECT_EQ(run(GetParam().commandLine), 0);
  EXPECT_TRUE(posix_test::windows().empty());
  EXPECT_TRUE(posix_test::messageBoxes().empty());
  // The display's clock moves only while the program waits, so 0 shows that no message loop ran.
  EXPECT_EQ(posix_test::now(), 0u) << "returned at once";
}

// The given names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. The command lines cover an empty line, the configure switch with
// trailing numbers, an unknown switch and text without a switch.
INSTANTIATE_TEST_SUITE_P(
    Switches, QuietStartTest,
    ::testing::Values(QuietStart{"EmptyIsConfigure", ""}, QuietStart{"Configure", "/c"},
                      QuietStart{"ConfigureWithANumber", "-C 42"},
                      QuietStart{"ConfigureReadsNoNumberAfterAColon", "/c:567"},
                      QuietStart{"NoSwitchAtAll", "/x"}, QuietStart{"JustText", "hello"}),
    [](const ::testing::TestParamInfo<QuietStart>& info) { return std::string(info.param.name); });

// The input is a function, not data, because it has to be queued inside the test body, after the
// fixture has set up the display.
struct SaverRun {
  const char* name;
  const char* commandLine;
  void (*input)();
};

void PrintTo(const SaverRun& run, std::ostream* out) {
  *out << run.name;
}

class SaverRunTest : public WholeProgramTest, public ::testing::WithParamInterface<SaverRun> {};

TEST_P(SaverRunTest, RunsUntilTheInputAndExitsWithZero) {
  GetParam().input();
  EXPECT_EQ(run(GetParam().commandLine), 0);
  EXPECT_FALSE(posix_test::timedOut());
  std::vector<posix_test::WindowInfo> windows = posix_test::windows();
  // An assertion that stops the test, since the lines below index windows[0]. The record of a
  // window outlives the window itself, which is why a destroyed one can still be measured.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(windows[0].alive);
  EXPECT_EQ(windows[0].width, 1024);
  EXPECT_EQ(windows[0].height, 768);
  EXPECT_EQ(windows[0].exStyle, (DWORD)WS_EX_TOPMOST);
  // A frame on every 15.625 ms clock tick until the input arrived (at
  // 200 ms, or 240 ms for the sweep's seventh move).
  size_t frames = posix_test::frames().size();
  // 200 / 15.625 is 12.8, so 12 ticks fit before a key or click; 240 / 15.625 is 15.36, so 15 fit
  // before the sweep ends.
  EXPECT_GE(frames, 12u);
  EXPECT_LE(frames, 15u);
  EXPECT_TRUE(posix_test::cursorVisible());
  // Height 0 means the image was released together with the window.
  EXPECT_EQ(frameImage.height(), 0);
  EXPECT_TRUE(posix_test::messageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SaverRunTest,
    ::testing::Values(
        SaverRun{"KeyAfterSlashS", "/s", [] { posix_test::keyDown(200, 'A'); }},
        SaverRun{"AltAfterSlashCapitalS", "/S", [] { posix_test::keyDown(200, VK_MENU); }},
        SaverRun{"F10AfterDashS", "-s", [] { posix_test::keyDown(200, VK_F10); }},
        SaverRun{"LeftClickAfterDashCapitalS", "-S", [] { posix_test::buttonDown(200, 1, 9, 9); }},
        SaverRun{"RightClickAfterSlashS", "/s", [] { posix_test::buttonDown(200, 3, 9, 9); }},
        SaverRun{"SweepAfterSlashS", "/s",
                 [] {
                   // Moves arrive at 120, 140, up to 240 ms, at (10, 10) to (70, 70). Each is far
                   // from the saved cursor on both axes, so only the count holds the close back
                   // until the seventh.
                   for (int i = 1; i <= 7; ++i)
                     posix_test::mouseMove(100 + 20 * (uint64_t)i, 10 * i, 10 * i);
                 }}),
    [](const ::testing::TestParamInfo<SaverRun>& info) { return std::string(info.param.name); });

TEST_F(WholeProgramTest, MiddleClickAndSmallMovesDoNotEndTheSaver) {
  posix_test::buttonDown(100, 2, 5, 5);
  // x travels from 40 to 800 while y stays within 384 to 387, at most three rows from the saved
  // cursor. Twenty moves are well past the count, so it is the distance on the second axis that
  // keeps the saver up.
  for (int i = 1; i <= 20; ++i) posix_test::mouseMove(100 + 10 * (uint64_t)i, 40 * i, 384 + i % 4);
  posix_test::setTimeLimit(1000);
  EXPECT_EQ(run("/s"), 0);
  EXPECT_TRUE(posix_test::timedOut()) << "still running when the test stopped it";
  EXPECT_TRUE(IsWindow(saverWindow));
}

// The probe for a running saver comes before the command line is read, so a
// top-level window of the saver's class stops every mode at once.
struct BlockedStart {
  const char* name;
  const char* commandLine;
};

void PrintTo(const BlockedStart& start, std::ostream* out) {
  *out << start.name;
}

class RunningSaverTest : public WholeProgramTest,
                         public ::testing::WithParamInterface<BlockedStart> {};

TEST_P(RunningSaverTest, BlocksTheStartAtOnce) {
  HWND host = posix_test::addForeignWindow(0, 0, 200, 150);
  posix_test::addForeignWindow(0, 0, 1024, 768, "MIREL.vrt");
  installPasswordChanger(true);
  std::string line = GetParam().commandLine;
  // The preview gets a real host window, so that the start would succeed if the running saver did
  // not block it. Without the number, a failed creation could be mistaken for the block.
  if (line == "/p") line += " " + std::to_string((uintptr_t)host);
  EXPECT_EQ(run(line.c_str()), 0);
  EXPECT_TRUE(posix_test::windows().empty()) << "no window of its own";
  EXPECT_EQ(posix_test::now(), 0u) << "returned at once";
  EXPECT_TRUE(posix_test::messageBoxes().empty());
  EXPECT_EQ(posix_test::moduleLoads("MPR.DLL"), 0);
  EXPECT_EQ(passwordChange.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, RunningSaverTest,
                         ::testing::Values(BlockedStart{"Saver", "/s"},
                                           BlockedStart{"Preview", "/p"},
                                           BlockedStart{"ChangePassword", "/a 567"}),
                         [](const ::testing::TestParamInfo<BlockedStart>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WholeProgramTest, APreviewElsewhereDoesNotBlockTheSaver) {
  HWND host = posix_test::addForeignWindow(0, 0, 200, 150);
  // Same class as a running saver, but a child of the host, so a search among top-level windows
  // does not find it.
  posix_test::addForeignWindow(0, 0, 200, 150, "MIREL.vrt", host);  // a preview elsewhere
  posix_test::keyDown(50, 'A');
  EXPECT_EQ(run("/s"), 0);
  ASSERT_EQ(posix_test::windows().size(), 1u);
  EXPECT_FALSE(posix_test::frames().empty());
}

TEST_F(WholeProgramTest, PreviewDrawsInsideItsHostIgnoresInputAndEndsWithTheHost) {
  HWND host = posix_test::addForeignWindow(300, 200, 152, 112);
  std::string line = "/p " + std::to_string((uintptr_t)host);
  posix_test::keyDown(50, 'A');
  posix_test::buttonDown(60, 1, 3, 3);
  posix_test::buttonDown(70, 3, 3, 3);
  // Ten moves from (100, 100) to (19, 19), enough in number and distance to end a full-screen
  // saver. All input is over by 89 ms, long before the host closes at 300.
  for (int i = 0; i < 10; ++i) posix_test::mouseMove(80 + (uint64_t)i, 100 - i * 9, 100 - i * 9);
  posix_test::at(300, [host] { posix_test::closeForeignWindow(host); });
  EXPECT_EQ(run(line.c_str()), 0);
  EXPECT_EQ(posix_test::now(), 300u) << "ran until the host went away";
  std::vector<posix_test::WindowInfo> windows = posix_test::windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].parent, host);
  EXPECT_EQ(windows[0].width, 152);
  EXPECT_EQ(windows[0].height, 112);
  EXPECT_TRUE(windows[0].style & WS_CHILD);
  std::vector<posix_test::Frame> frames = posix_test::frames();
  // 300 / 15.625 is 19.2, hence 19 whole ticks.
  EXPECT_EQ(frames.size(), 19u) << "one a tick for 300 ms";
  EXPECT_EQ(frames.back().width, 152);
  // Never hidden, and shown once more when the window goes.
  EXPECT_EQ(posix_test::cursorShowCount(), 1);
  EXPECT_TRUE(posix_test::cursorVisible());
}

// The preview's window number in the forms the switch search and the number
// reading accept, with "-p" winning over a later "/s" by table order.
class PreviewFormTest : public WholeProgramTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(PreviewFormTest, PreviewsInTheGivenWindow) {
  HWND host = posix_test::addForeignWindow(0, 0, 64, 48);
  char line[64];
  // The parameter is itself the format string, so each form must contain exactly one %s and no
  // other conversion.
  std::snprintf(line, sizeof line, GetParam(), std::to_string((uintptr_t)host).c_str());
  posix_test::at(100, [host] { posix_test::closeForeignWindow(host); });
  EXPECT_EQ(run(line), 0) << line;
  ASSERT_NE(saverWindow, (HWND)NULL) << line;
  EXPECT_EQ(posix_test::windows().back().parent, host) << line;
  EXPECT_EQ(saverMode, Preview) << line;
  EXPECT_EQ(posix_test::now(), 100u) << line;
}

INSTANTIATE_TEST_SUITE_P(Forms, PreviewFormTest,
                         ::testing::Values("/p %s", "/P%s", "-p   %s", "-P +%s", "-p %s /s"));

class BadPreviewWindowTest : public WholeProgramTest,
                             public ::testing::WithParamInterface<const char*> {};

// The program still returns 0 when its window cannot be created; the message box is the only sign
// of the failure. It has no owner, as there is no window to own it.
TEST_P(BadPreviewWindowTest, ShowsTheCreationMessage) {
  EXPECT_EQ(run(GetParam()), 0);
  std::vector<posix_test::MessageBoxRecord> boxes = posix_test::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].textUtf8, "ウィンドウが作成できません");
  EXPECT_EQ(boxes[0].captionUtf8, "初期化エラー");
  EXPECT_EQ(boxes[0].type, (UINT)(MB_OK | MB_SETFOREGROUND));
  EXPECT_EQ(boxes[0].owner, (HWND)NULL);
  EXPECT_TRUE(posix_test::frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, BadPreviewWindowTest,
                         ::testing::Values("/p 12345", "/p -5", "-p 4294967295"));

TEST_F(WholeProgramTest, SaverIsOwnedByTheForegroundWindowOrTheGivenOne) {
  HWND front = posix_test::addForeignWindow(0, 0, 300, 300);
  posix_test::setForegroundWindow(front);
  posix_test::keyDown(30, 'A');
  EXPECT_EQ(run("/s"), 0);
  ASSERT_EQ(posix_test::windows().size(), 1u);
  EXPECT_EQ(posix_test::windows()[0].parent, front);

  // An owner that is no window: the creation fails, as on Windows.
  posix_test::reset();
  EXPECT_EQ(run("/s 567"), 0);
  EXPECT_EQ(posix_test::messageBoxes().size(), 1u);
}

TEST_F(WholeProgramTest, PasswordProtectedSaverKeepsRunningUntilTheVerifierAgrees) {
  setPasswordValue("\"ScreenSaveUsePassword\"=dword:00000001");
  // The verifier's answers are used in order: the key at 100 ms is refused and the one at 400 ms
  // accepted, so the run ends at 400. The module is loaded and freed once per request, not held
  // between them.
  installVerifier({FALSE, TRUE});
  posix_test::keyDown(100, 'A');
  posix_test::keyDown(400, 'B');
  EXPECT_EQ(run("/s"), 0);
  EXPECT_EQ(verifierLog.parents.size(), 2u);
  EXPECT_EQ(posix_test::now(), 400u);
  EXPECT_TRUE(posix_test::messageBoxes().empty());
  EXPECT_EQ(posix_test::moduleLoads("PASSWORD.CPL"), 2);
  EXPECT_EQ(posix_test::moduleFrees("PASSWORD.CPL"), 2);
}

TEST_F(WholeProgramTest, UnreadableSettingKeepsTheSaverUpWithAMessagePerRequest) {
  // The value is text where a dword is expected. The key and the click each ask for a close, and
  // each is refused with its own message, giving two boxes by the time limit.
  setPasswordValue("\"ScreenSaveUsePassword\"=\"long text\"");
  posix_test::keyDown(100, 'A');
  posix_test::buttonDown(200, 1, 1, 1);
  posix_test::setTimeLimit(500);
  EXPECT_EQ(run("/s"), 0);
  EXPECT_TRUE(posix_test::timedOut());
  EXPECT_EQ(posix_test::messageBoxes().size(), 2u);
  EXPECT_TRUE(IsWindow(saverWindow));
}

TEST_F(WholeProgramTest, ChangePasswordHandsOverToTheSystem) {
  installPasswordChanger(true);
  EXPECT_EQ(run("/a 567"), 0);
  EXPECT_EQ(passwordChange.calls, 1);
  EXPECT_EQ(passwordChange.provider, "SCRSAVE");
  // The number reaches the function as a handle unchanged, although no window 567 was ever created
  // here.
  EXPECT_EQ(passwordChange.window, (HWND)(intptr_t)567);
  EXPECT_EQ(passwordChange.first, 0u);
  EXPECT_EQ(passwordChange.second, 0u);
  EXPECT_EQ(posix_test::moduleLoads("MPR.DLL"), 1);
  EXPECT_EQ(posix_test::moduleFrees("MPR.DLL"), 1);
  EXPECT_TRUE(posix_test::windows().empty());

  // With no number, the window in the foreground.
  HWND front = posix_test::addForeignWindow(0, 0, 10, 10);
  posix_test::setForegroundWindow(front);
  // Installing again clears the log, so the window checked below cannot be left over from the
  // first run.
  installPasswordChanger(true);
  EXPECT_EQ(run("-A"), 0);
  EXPECT_EQ(passwordChange.window, front);
}

TEST_F(WholeProgramTest, ChangePasswordWithoutTheComponent) {
  installPasswordChanger(false);
  EXPECT_EQ(run("/a"), 0);
  EXPECT_TRUE(posix_test::messageBoxes().empty()) << "a missing function is silent";
  // The module was loaded before the lookup failed, so it still has to be freed.
  EXPECT_EQ(posix_test::moduleFrees("MPR.DLL"), 1);

  posix_test::removeModule("MPR.DLL");
  EXPECT_EQ(run("/a"), 0);
  std::vector<posix_test::MessageBoxRecord> boxes = posix_test::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].textUtf8, "MPR.DLLが見つかりません");
  EXPECT_EQ(boxes[0].captionUtf8, "MIREL");
  EXPECT_EQ(boxes[0].type, (UINT)MB_OK);
}

// Registers no double, so the call reaches the layer's own password function, which reports on
// standard error and names the provider instead of opening a box.
TEST_F(WholeProgramTest, NativeChangePasswordSaysThereIsNothingToChange) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("/a"), 0);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("SCRSAVE"), std::string::npos) << said;
  EXPECT_TRUE(posix_test::messageBoxes().empty());
}

}  // namespace
