// SPDX-License-Identifier: MIT
#include "display/key_names.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include "windows_api.h"

namespace posix_layer {
namespace {

// Turns a keysym into a virtual key by arithmetic where both numberings run in step, and by a
// linear search of a small constant table for the rest.
struct KeyName {
  uint32_t sym;
  unsigned virtualKey;
};

// Several keysyms may share a virtual key, so the mapping can't be reversed: left and right
// modifiers come out alike, and Meta counts as Alt. Each keysym appears once, so the order of rows
// doesn't matter.
const KeyName kKeys[] = {
    {XKB_KEY_BackSpace, VK_BACK},    {XKB_KEY_Tab, VK_TAB},
    {XKB_KEY_Return, VK_RETURN},     {XKB_KEY_KP_Enter, VK_RETURN},
    {XKB_KEY_Shift_L, VK_SHIFT},     {XKB_KEY_Shift_R, VK_SHIFT},
    {XKB_KEY_Control_L, VK_CONTROL}, {XKB_KEY_Control_R, VK_CONTROL},
    {XKB_KEY_Alt_L, VK_MENU},        {XKB_KEY_Alt_R, VK_MENU},
    {XKB_KEY_Meta_L, VK_MENU},       {XKB_KEY_Meta_R, VK_MENU},
    {XKB_KEY_Pause, VK_PAUSE},       {XKB_KEY_Caps_Lock, VK_CAPITAL},
    {XKB_KEY_Escape, VK_ESCAPE},     {XKB_KEY_space, VK_SPACE},
    {XKB_KEY_Prior, VK_PRIOR},       {XKB_KEY_Next, VK_NEXT},
    {XKB_KEY_End, VK_END},           {XKB_KEY_Home, VK_HOME},
    {XKB_KEY_Left, VK_LEFT},         {XKB_KEY_Up, VK_UP},
    {XKB_KEY_Right, VK_RIGHT},       {XKB_KEY_Down, VK_DOWN},
    {XKB_KEY_Insert, VK_INSERT},     {XKB_KEY_Delete, VK_DELETE},
};

}  // namespace

unsigned virtualKeyOfKeysym(uint32_t sym) {
  // Both letter cases give one key: XKB_KEY_c is 2 past XKB_KEY_a, so it becomes 'C', as XKB_KEY_C
  // does below.
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return (unsigned)(sym - XKB_KEY_a + 'A');
  if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z) return (unsigned)(sym - XKB_KEY_A + 'A');
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return (unsigned)(sym - XKB_KEY_0 + '0');
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24) return (unsigned)(sym - XKB_KEY_F1 + VK_F1);
  // 0x60 is VK_NUMPAD0, so XKB_KEY_KP_7 gives 0x67, distinct from the '7' of the main row.
  if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) return (unsigned)(sym - XKB_KEY_KP_0 + 0x60);
  for (const KeyName& k : kKeys)
    if (k.sym == sym) return k.virtualKey;
  return 0xFF;
}

}  // namespace posix_layer
