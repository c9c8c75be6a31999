// SPDX-License-Identifier: MIT
// Keys of a Wayland keyboard, with a real xkb keymap (us, as a compositor
// sends it), to virtual keys and to the key or system-key messages the layer
// posts for them: what the x11 display gives for the same keys.
#include "display/wayland/wayland_keys.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <ostream>
#include <string>
#include <vector>

#include "posix_test.h"
#include "windows_api.h"

namespace {

using posix_layer::DisplayEvent;

// One row of the parameterised test. The fields from virtualKey on are expected results; key and
// held are the input. The three flags count only the keys in held, not the key itself, so Left
// Shift pressed alone expects shift to be false.
struct KeyCase {
  const char* name;
  // Without the offset of 8 that xkb keycodes have over evdev: KEY_A is 30 here and 38 to xkb.
  uint32_t key;                // evdev code
  std::vector<uint32_t> held;  // keys already down
  unsigned virtualKey;
  bool alt, shift, control;
  UINT message;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. A failure then shows the row's name instead of a dump of the struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// Names become test name suffixes, so each must be unique and purely alphanumeric. A system-key
// message is expected in two ways: Alt is held (AltF4), or the key is Alt or F10 itself, where the
// alt flag is still false. Function keys count up from VK_F1, so F12 is 0x70 + 11 = 0x7B. A key
// without a virtual key is expected as 0xFF, not 0, and still produces a message.
const KeyCase kCases[] = {
    {"Letter", KEY_A, {}, 'A', false, false, false, WM_KEYDOWN},
    {"ShiftLetterIsTheSameKey", KEY_A, {KEY_LEFTSHIFT}, 'A', false, true, false, WM_KEYDOWN},
    {"ControlLetter", KEY_A, {KEY_LEFTCTRL}, 'A', false, false, true, WM_KEYDOWN},
    {"AltLetter", KEY_Q, {KEY_LEFTALT}, 'Q', true, false, false, WM_SYSKEYDOWN},
    {"AltItself", KEY_LEFTALT, {}, VK_MENU, false, false, false, WM_SYSKEYDOWN},
    {"RightAlt", KEY_RIGHTALT, {}, VK_MENU, false, false, false, WM_SYSKEYDOWN},
    {"F10", KEY_F10, {}, VK_F10, false, false, false, WM_SYSKEYDOWN},
    {"F1", KEY_F1, {}, VK_F1, false, false, false, WM_KEYDOWN},
    {"F12", KEY_F12, {}, VK_F1 + 11, false, false, false, WM_KEYDOWN},
    {"AltF4", KEY_F4, {KEY_LEFTALT}, VK_F1 + 3, true, false, false, WM_SYSKEYDOWN},
    {"Escape", KEY_ESC, {}, VK_ESCAPE, false, false, false, WM_KEYDOWN},
    {"Return", KEY_ENTER, {}, VK_RETURN, false, false, false, WM_KEYDOWN},
    {"KeypadEnter", KEY_KPENTER, {}, VK_RETURN, false, false, false, WM_KEYDOWN},
    {"Digit", KEY_7, {}, '7', false, false, false, WM_KEYDOWN},
    {"ShiftDigitIsTheDigit", KEY_1, {KEY_RIGHTSHIFT}, '1', false, true, false, WM_KEYDOWN},
    {"Space", KEY_SPACE, {}, VK_SPACE, false, false, false, WM_KEYDOWN},
    {"Tab", KEY_TAB, {}, VK_TAB, false, false, false, WM_KEYDOWN},
    {"BackSpace", KEY_BACKSPACE, {}, VK_BACK, false, false, false, WM_KEYDOWN},
    {"Delete", KEY_DELETE, {}, VK_DELETE, false, false, false, WM_KEYDOWN},
    {"ArrowLeft", KEY_LEFT, {}, VK_LEFT, false, false, false, WM_KEYDOWN},
    {"PageDown", KEY_PAGEDOWN, {}, VK_NEXT, false, false, false, WM_KEYDOWN},
    {"CapsLock", KEY_CAPSLOCK, {}, VK_CAPITAL, false, false, false, WM_KEYDOWN},
    {"ShiftItselfBeforeItIsDown", KEY_LEFTSHIFT, {}, VK_SHIFT, false, false, false, WM_KEYDOWN},
    {"ControlItself", KEY_RIGHTCTRL, {}, VK_CONTROL, false, false, false, WM_KEYDOWN},
    {"SuperHasNoVirtualKey", KEY_LEFTMETA, {}, 0xFF, false, false, false, WM_KEYDOWN},
    {"MuteHasNoVirtualKey", KEY_MUTE, {}, 0xFF, false, false, false, WM_KEYDOWN},
};

class WaylandKeysTest : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    // A failed ASSERT leaves SetUp early and skips the test body, but TearDown still runs. The
    // members therefore start as null and are checked there before release.
    context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_NE(context, nullptr);
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr) << "no xkb data (xkb-data)";
    // A fresh state for each test, with no key down and no modifier active, so keys held in one
    // row can't leak into the next.
    state = xkb_state_new(keymap);
  }
  void TearDown() override {
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }

  // The message the layer posts for a key with this virtual key and Alt.
  UINT messageFor(unsigned virtualKey, bool alt) {
    posix_test::reset(320, 200);
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "Keys";
    RegisterClassA(&c);
    HWND w = CreateWindowExA(WS_EX_TOPMOST, "Keys", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, NULL,
                             NULL, NULL, NULL);
    EXPECT_NE(w, (HWND)NULL);
    posix_test::keyDown(10, virtualKey, alt);
    posix_test::setTimeLimit(50);
    MSG m;
    // Stays 0 if no key message arrives, which matches no row and so fails the caller's
    // comparison.
    UINT message = 0;
    // There is no break: the queue is drained until GetMessageA returns 0, and only the first key
    // message is kept. Later ones, such as repeats, can't overwrite it.
    while (GetMessageA(&m, NULL, 0, 0))
      if (!message && (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN)) {
        message = m.message;
        EXPECT_EQ(m.wParam, virtualKey);
      }
    posix_test::reset();
    return message;
  }

  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

TEST_P(WaylandKeysTest, BecomesTheVirtualKeyAndMessageOfX11) {
  const KeyCase& c = GetParam();
  // Held keys go into the xkb state before the translation, because the modifier flags are read
  // from it. The tested key itself is never put there, which is why AltItself expects alt to be
  // false.
  for (uint32_t held : c.held) xkb_state_update_key(state, held + 8, XKB_KEY_DOWN);
  DisplayEvent down, up;
  posix_layer::translateWaylandKey(state, c.key, true, 0x123, &down);
  EXPECT_EQ(down.kind, DisplayEvent::KeyDown);
  EXPECT_EQ(down.window, 0x123u);
  EXPECT_EQ(down.virtualKey, c.virtualKey);
  EXPECT_EQ(down.scanCode, c.key) << "the evdev code, as the x11 display's keycode - 8";
  EXPECT_EQ(down.alt, c.alt);
  EXPECT_EQ(down.shift, c.shift);
  EXPECT_EQ(down.control, c.control);
  // The release uses the same state as the press and must give the same virtual key, or a program
  // would see a key go down that never comes up.
  posix_layer::translateWaylandKey(state, c.key, false, 0x123, &up);
  EXPECT_EQ(up.kind, DisplayEvent::KeyUp);
  EXPECT_EQ(up.virtualKey, c.virtualKey);
  // Feeds the translated values, not the row's expected ones, into the message queue, so this
  // checks translation and posting together.
  EXPECT_EQ(messageFor(down.virtualKey, down.alt), c.message);
}

INSTANTIATE_TEST_SUITE_P(Keys, WaylandKeysTest, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return std::string(info.param.name);
                         });

// Checks the keysym table directly, with no xkb state. Both cases of a letter give the capital.
// XKB_KEY_exclam gives 0xFF although the row for Shift+1 expects '1', so a shifted digit can't be
// looked up by its shifted keysym. F24 is 0x70 + 23 = 0x87.
TEST(WaylandKeysTableTest, KeysymsWithoutAKeyboard) {
  struct Case {
    xkb_keysym_t sym;
    unsigned virtualKey;
  } cases[] = {
      {XKB_KEY_a, 'A'},          {XKB_KEY_Z, 'Z'},          {XKB_KEY_0, '0'},
      {XKB_KEY_F24, VK_F1 + 23}, {XKB_KEY_KP_0, 0x60},      {XKB_KEY_KP_9, 0x69},
      {XKB_KEY_Meta_L, VK_MENU}, {XKB_KEY_Pause, VK_PAUSE}, {XKB_KEY_Home, VK_HOME},
      {XKB_KEY_NoSymbol, 0xFF},  {XKB_KEY_exclam, 0xFF},    {XKB_KEY_Greek_alpha, 0xFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posix_layer::virtualKeyOfKeysym(c.sym), c.virtualKey) << std::hex << c.sym;
}

// Every letter key of the us layout, A to Z, is its capital's virtual key,
// with Shift or without.
TEST_F(WaylandKeysTest, EveryLetterIsItsCapitalsVirtualKey) {
  // Listed by hand because evdev codes follow the rows of the keyboard, not the alphabet: KEY_A is
  // 30 but KEY_B is 48. The index gives the expected key, so the order here matters.
  const uint32_t letters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  for (bool shifted : {false, true}) {
    // The first pass releases a Shift that isn't down, which leaves the state unshifted; the
    // second presses it for all 26 letters.
    xkb_state_update_key(state, KEY_LEFTSHIFT + 8, shifted ? XKB_KEY_DOWN : XKB_KEY_UP);
    for (int i = 0; i < 26; ++i) {
      DisplayEvent e;
      posix_layer::translateWaylandKey(state, letters[i], true, 1, &e);
      EXPECT_EQ(e.virtualKey, (unsigned)('A' + i))
          << (char)('A' + i) << (shifted ? " shifted" : "");
    }
  }
}

// A null state must be accepted: the key still yields an event, with 0xFF as its virtual key and
// no Alt, even for a key as plain as KEY_A.
TEST(WaylandKeysTableTest, AKeyBeforeAnyKeymapHasNoVirtualKey) {
  DisplayEvent e;
  posix_layer::translateWaylandKey(nullptr, KEY_A, true, 1, &e);
  EXPECT_EQ(e.virtualKey, 0xFFu);
  EXPECT_FALSE(e.alt);
}

}  // namespace
