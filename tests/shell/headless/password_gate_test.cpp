// SPDX-License-Identifier: MIT
// The gate before the saver closes: the setting, the verifier, the guard.
#include "password_gate.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "saver_mode.h"
#include "saver_window.h"

namespace {

// Checks verifyBeforeClose, which answers 0 to let the saver close and 1 to keep it up. The first
// tests call it directly with a prepared registry and a verifier double, and compare the verdict
// with the messages, library loads and open keys left behind. The later ones ask for a second
// close from inside the first, through the double's duringDialog hook or the message box hook,
// where guardDepth must be 1 and the inner request must be refused. After the outermost call the
// guard has to be back at 0.
class PasswordGateTest : public HeadlessShellTest {};

struct GateCase {
  const char* name;
  const char* registry;  // the whole file; "" for none (a fresh system)
  bool verifierPresent;  // PASSWORD.CPL stands in with VerifyScreenSavePwd
  BOOL answer;
  int result;
  size_t verifierCalls;
  size_t boxes;
  // Also the number of frees expected, as each load must be paired with one.
  int loads;  // of PASSWORD.CPL
};

// Ends after the key line, so that a value line written behind it joins into one string literal
// and falls under this key.
#define DESKTOP "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"

// Only a missing registry file or a 4-byte zero lets the saver close unasked. Values are not
// parsed as text: the string "0" holds the character code 0x30, which is not zero, so the verifier
// is asked. "1234" takes five bytes with its terminating null, one more than four, and is a
// failure. A failure to read the setting refuses the close with a message and never reaches the
// verifier.
const GateCase kGateCases[] = {
    {"fresh system", "", true, TRUE, 0, 0, 0, 0},
    {"4-byte 0", DESKTOP "\"ScreenSaveUsePassword\"=dword:00000000\r\n", true, TRUE, 0, 0, 0, 0},
    {"4-byte 1, password right", DESKTOP "\"ScreenSaveUsePassword\"=dword:00000001\r\n", true, TRUE,
     0, 1, 0, 1},
    {"4-byte 1, password wrong", DESKTOP "\"ScreenSaveUsePassword\"=dword:00000001\r\n", true,
     FALSE, 1, 1, 0, 1},
    {"the digit zero as a string", DESKTOP "\"ScreenSaveUsePassword\"=\"0\"\r\n", true, TRUE, 0, 1,
     0, 1},
    {"one-character string, wrong", DESKTOP "\"ScreenSaveUsePassword\"=\"x\"\r\n", true, FALSE, 1,
     1, 0, 1},
    {"long string", DESKTOP "\"ScreenSaveUsePassword\"=\"1234\"\r\n", true, TRUE, 1, 0, 1, 0},
    {"missing value", DESKTOP "\"ScreenSaveActive\"=\"1\"\r\n", true, TRUE, 1, 0, 1, 0},
    {"missing key", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n", true, TRUE, 1, 0, 1, 0},
    {"unreadable registry", "not a registry file\r\n", true, TRUE, 1, 0, 1, 0},
    {"no verifier on this system", DESKTOP "\"ScreenSaveUsePassword\"=dword:00000001\r\n", false,
     TRUE, 1, 0, 1, 0},
};

void PrintTo(const GateCase& c, std::ostream* out) {
  *out << c.name;
}

class GatePathTest : public PasswordGateTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GatePathTest, GivesTheVerdictWithItsMessagesAndLoads) {
  const GateCase& c = GetParam();
  setRegistry(c.registry);
  if (c.verifierPresent) installVerifier({c.answer});
  // A real window rather than NULL, so the test can tell that the verifier was given the very
  // handle passed in.
  HWND window = posix_test::addForeignWindow(0, 0, 100, 100);
  EXPECT_EQ(verifyBeforeClose(window), c.result);
  EXPECT_EQ(verifierLog.parents.size(), c.verifierCalls);
  if (c.verifierCalls) {
    EXPECT_EQ(verifierLog.parents[0], window);
  }
  std::vector<posix_test::MessageBoxRecord> boxes = posix_test::messageBoxes();
  EXPECT_EQ(boxes.size(), c.boxes);
  for (const posix_test::MessageBoxRecord& b : boxes) {
    EXPECT_EQ(b.textUtf8, passwordFailureUtf8);
    EXPECT_EQ(b.captionUtf8, passwordFailureCaptionUtf8);
    EXPECT_EQ(b.type, (UINT)MB_OK);
    // The message has no owner, even though the gate was given a window.
    EXPECT_EQ(b.owner, (HWND)NULL);
  }
  if (c.verifierPresent) {
    EXPECT_EQ(posix_test::moduleLoads("PASSWORD.CPL"), c.loads);
    EXPECT_EQ(posix_test::moduleFrees("PASSWORD.CPL"), c.loads);
  }
  EXPECT_EQ(guardDepth, 0);
  // Holds on every path of the table, including those that give up halfway through reading the
  // setting.
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the readable case
// names are converted: other characters are dropped and the next letter becomes a capital.
INSTANTIATE_TEST_SUITE_P(Settings, GatePathTest, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                           // "4-byte 1, password right" -> "4Byte1PasswordRight"
                           std::string name;
                           bool wordStart = true;
                           for (const char* p = info.param.name; *p; ++p) {
                             // The cctype functions are undefined for negative values, which a
                             // plain char may hold.
                             unsigned char c = static_cast<unsigned char>(*p);
                             if (!std::isalnum(c)) {
                               wordStart = true;
                               continue;
                             }
                             name += wordStart ? static_cast<char>(std::toupper(c)) : *p;
                             wordStart = false;
                           }
                           return name;
                         });

TEST_F(PasswordGateTest, VerifierWithoutItsFunctionIsReleased) {
  setPasswordValue("\"ScreenSaveUsePassword\"=dword:00000001");
  // The library loads but offers no functions, so the failure comes only after the load, and the
  // gate must still free it before it gives up.
  posix_test::registerModule("PASSWORD.CPL", {});
  EXPECT_EQ(verifyBeforeClose(NULL), 1);
  EXPECT_EQ(posix_test::messageBoxes().size(), 1u);
  EXPECT_EQ(posix_test::moduleLoads("PASSWORD.CPL"), 1);
  EXPECT_EQ(posix_test::moduleFrees("PASSWORD.CPL"), 1);
  EXPECT_EQ(guardDepth, 0);
}

TEST_F(PasswordGateTest, MissingKeyIsCreatedForTheNextTime) {
  setRegistry("REGEDIT4\r\n");
  EXPECT_EQ(verifyBeforeClose(NULL), 1);
  // Clears the recorded boxes, so the single message counted at the end belongs to the second call
  // alone.
  posix_test::reset();
  std::vector<posix_test::MessageBoxRecord> none = posix_test::messageBoxes();
  EXPECT_TRUE(none.empty());
  // The key exists now; the value still does not.
  EXPECT_EQ(verifyBeforeClose(NULL), 1);
  EXPECT_EQ(posix_test::messageBoxes().size(), 1u);
}

// The verifier's dialog runs a modal loop that keeps dispatching the saver
// window's messages; a close request arriving meanwhile is refused at once.
TEST_F(PasswordGateTest, SecondCloseFromInsideTheVerifiersLoopIsRefusedAtOnce) {
  setPasswordValue("\"ScreenSaveUsePassword\"=dword:00000001");
  installVerifier({TRUE});
  // duringDialog is a plain function pointer, so its lambda cannot capture; the results leave it
  // through statics.
  static bool aliveInside;
  static int innerGuard;
  aliveInside = false;
  innerGuard = -1;
  verifierLog.duringDialog = [] {
    // A key press while the dialog is up, and the dialog's own loop.
    PostMessageA(saverWindow, WM_KEYDOWN, 'Q', 0);
    PostMessageA(saverWindow, WM_CLOSE, 0, 0);
    // A marker queued behind the two messages above. Posted messages come out in order, so when
    // the loop meets it, both have been dispatched while the verifier was still open.
    PostMessageA(NULL, WM_USER + 5, 0, 0);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0)) {
      // The marker belongs to no window, so a message with the same number sent to a window does
      // not end the loop.
      if (m.message == WM_USER + 5 && m.hwnd == NULL) break;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    aliveInside = IsWindow(saverWindow) != FALSE;
    innerGuard = guardDepth;
  };
  moduleInstance = GetModuleHandleA(NULL);
  saverMode = Saver;
  ASSERT_EQ(createSaverWindow(false), 0);
  // Kept for the checks after the close, which need the old handle whatever saverWindow holds by
  // then.
  HWND w = saverWindow;
  saverWindowProc(w, WM_KEYDOWN, 'A', 0);  // the first close request
  MSG m;
  // Ends when GetMessageA returns 0 for WM_QUIT, whose wParam, the exit code, stays in m for the
  // check below.
  while (GetMessageA(&m, NULL, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  EXPECT_EQ(verifierLog.parents.size(), 1u) << "no second dialog";
  EXPECT_EQ(verifierLog.parents[0], w);
  EXPECT_TRUE(posix_test::messageBoxes().empty()) << "no message either";
  EXPECT_TRUE(aliveInside) << "the nested requests did not close the window";
  EXPECT_EQ(innerGuard, 1);
  EXPECT_FALSE(IsWindow(w)) << "the accepted password closed it";
  EXPECT_EQ(guardDepth, 0);
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_FALSE(posix_test::timedOut());
}

// Calls the gate again from inside the verifier, without a message queue between. The inner call
// gets 1 with no load, no verifier call and no message, and the outer one still returns its own 0.
TEST_F(PasswordGateTest, DirectNestedCallReturnsOneWithoutTouchingAnything) {
  setPasswordValue("\"ScreenSaveUsePassword\"=dword:00000001");
  installVerifier({TRUE});
  static int nested;
  nested = -1;
  verifierLog.duringDialog = [] { nested = verifyBeforeClose(NULL); };
  EXPECT_EQ(verifyBeforeClose(NULL), 0);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(verifierLog.parents.size(), 1u);
  EXPECT_EQ(posix_test::moduleLoads("PASSWORD.CPL"), 1);
  EXPECT_TRUE(posix_test::messageBoxes().empty());
  EXPECT_EQ(guardDepth, 0);
}

// The failure message runs a modal loop too: the guard is held until it is
// dismissed, so a close request meanwhile is refused without a second
// message, and the key is still open only while its value's query failed.
struct FailureDuringCheck {
  const char* name;
  const char* valueLine;
  // With a value that is too long the message appears before the key is closed, so 1 is open. With
  // no verifier the setting was already read and its key closed, so 0 are.
  int openKeysDuringTheMessage;
};

void PrintTo(const FailureDuringCheck& c, std::ostream* out) {
  *out << c.name;
}

class GateFailureMessageTest : public PasswordGateTest,
                               public ::testing::WithParamInterface<FailureDuringCheck> {};

TEST_P(GateFailureMessageTest, HoldsTheGuardWhileTheMessageShows) {
  setPasswordValue(GetParam().valueLine);
  static int guardInside, nestedVerdict, keysInside, calls;
  // No check below expects -1, so a hook that never ran cannot pass for one that did.
  guardInside = nestedVerdict = keysInside = -1;
  calls = 0;
  posix_test::onMessageBox([] {
    // Were the nested call to show a message of its own, this hook would run again and nest
    // without end; the second run only counts and returns.
    if (++calls > 1) return;
    guardInside = guardDepth;
    keysInside = posix_test::openRegistryKeys();
    nestedVerdict = verifyBeforeClose(NULL);
  });
  EXPECT_EQ(verifyBeforeClose(NULL), 1);
  EXPECT_EQ(calls, 1) << "one message, none for the nested request";
  EXPECT_EQ(guardInside, 1);
  EXPECT_EQ(nestedVerdict, 1);
  EXPECT_EQ(keysInside, GetParam().openKeysDuringTheMessage);
  EXPECT_EQ(guardDepth, 0);
  // The key that was open during the message must be closed by the time the gate returns.
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GateFailureMessageTest,
    ::testing::Values(FailureDuringCheck{"ValueTooLong", "\"ScreenSaveUsePassword\"=\"1234\"", 1},
                      FailureDuringCheck{"NoVerifier", "\"ScreenSaveUsePassword\"=dword:00000001",
                                         0}),
    [](const ::testing::TestParamInfo<FailureDuringCheck>& info) {
      // These names are already plain letters, so they need no conversion.
      return std::string(info.param.name);
    });

}  // namespace
