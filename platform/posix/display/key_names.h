// SPDX-License-Identifier: MIT
// Keysyms to virtual keys, for every display that reads keysyms: xkbcommon's
// keysyms (Wayland) are X's keysyms (x11), number for number.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_KEY_NAMES_H
#define HAMON_PLATFORM_POSIX_DISPLAY_KEY_NAMES_H

#include <cstdint>

namespace posix_layer {

// The virtual key of a keysym: letters and digits as their capitals and
// digits, F1 to F24, the keypad's digits and the named keys of the table;
// 0xFF for a key without a virtual key of its own.
unsigned virtualKeyOfKeysym(uint32_t keysym);

}  // namespace posix_layer

#endif
