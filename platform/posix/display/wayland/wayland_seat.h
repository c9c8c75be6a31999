// SPDX-License-Identifier: MIT
// The seat: its keyboard (through xkbcommon) and pointer to display events
// for the saver window, and the cursor shown over our surfaces. Where the
// pointer is stays with the display (WaylandPointer): it outlives the seat.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_SEAT_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_SEAT_H

#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

namespace posix_layer {

class WaylandDisplay;

class WaylandSeat {
 public:
  // Binds seat global `name` of `version`.
  WaylandSeat(WaylandDisplay& owner, wl_registry* registry, uint32_t name, uint32_t version);
  ~WaylandSeat();
  WaylandSeat(const WaylandSeat&) = delete;
  WaylandSeat& operator=(const WaylandSeat&) = delete;

  uint32_t globalName() const { return globalName_; }
  // Over our surfaces the cursor is none while it is hidden, else the
  // theme's arrow.
  void applyCursor(bool visible);
  // One of our surfaces is going.
  void forgetSurface(wl_surface* surface);

 private:
  static void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
  static void seatName(void*, wl_seat*, const char*) {}
  static void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size);
  static void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key,
                          uint32_t state);
  static void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed,
                                uint32_t latched, uint32_t locked, uint32_t group);
  static void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
  static void pointerEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface,
                           wl_fixed_t x, wl_fixed_t y);
  static void pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* surface);
  static void pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y);
  static void pointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button,
                            uint32_t state);
  static void pointerAxis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value);
  static void pointerFrame(void*, wl_pointer*) {}
  static void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
  static void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
  static void pointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
  static const wl_seat_listener kSeatListener;
  static const wl_keyboard_listener kKeyboardListener;
  static const wl_pointer_listener kPointerListener;

  void releaseKeyboard();
  void releasePointer();
  // A pointer position on our surface `surface`, in its coordinates.
  void pointerAt(wl_surface* surface, wl_fixed_t x, wl_fixed_t y);
  bool modifier(const char* name) const;

  WaylandDisplay& owner_;
  uint32_t globalName_;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  // The surface of ours under the pointer, and the serial of its entry.
  wl_surface* pointerSurface_ = nullptr;
  uint32_t enterSerial_ = 0;
  unsigned heldButtons_ = 0;  // MK_LBUTTON | MK_MBUTTON | MK_RBUTTON
  wl_cursor_theme* cursorTheme_ = nullptr;
  wl_surface* cursorSurface_ = nullptr;
  int hotspotX_ = 0, hotspotY_ = 0;
};

}  // namespace posix_layer

#endif
