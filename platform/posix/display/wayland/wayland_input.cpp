// SPDX-License-Identifier: MIT
// The seat on Wayland: its keyboard (through xkbcommon) and pointer to
// display events for the saver window, the pointer's position in the
// layout, and the cursor shown over our surfaces.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/wayland/wayland_display.h"
#include "display/wayland/wayland_keys.h"

namespace posix_layer {
namespace {

// Keeps one set of seat state, the display's `input`, up to date from compositor events and posts
// display events from it. Seat capabilities create or drop the keyboard and pointer; the keymap
// must have come before keys count, and an entry onto one of our surfaces before buttons and
// scrolling do. Positions are kept as the compositor gives them, plus an offset that stands in for
// moving the pointer, which a client cannot do here. The cursor functions at the end read and set
// that offset and choose what is shown over our surfaces.
WaylandDisplay* self(void* data) {
  return (WaylandDisplay*)data;
}

// The seat's version this display speaks: the pointer's frame events.
constexpr uint32_t kSeatVersion = 5;

// The keyboard.

void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  // The descriptor is ours to close on each path; the mapping outlives it. The new keymap is
  // compiled before the old one is let go, so a text that fails to compile leaves the keyboard
  // working as before.
  WaylandInput& in = self(data)->input;
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
    close(fd);
    return;
  }
  char* text = (char*)mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(
      in.xkb, text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (!keymap) return;
  if (in.state) xkb_state_unref(in.state);
  if (in.keymap) xkb_keymap_unref(in.keymap);
  in.keymap = keymap;
  in.state = xkb_state_new(keymap);
}

// Keys already down on entry are not reported, and leaving makes no key-up events.
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}

void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  WaylandDisplay* d = self(data);
  // Without a keymap there is no state to read the key with, so it is dropped.
  if (!d->window || !d->input.state) return;
  DisplayEvent e;
  translateWaylandKey(d->input.state, key, state == WL_KEYBOARD_KEY_STATE_PRESSED, d->window, &e);
  // Set after the translation, which starts by resetting the whole event.
  e.heldButtons = d->input.heldButtons;
  d->post(e);
}

void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                       uint32_t locked, uint32_t group) {
  WaylandInput& in = self(data)->input;
  // The compositor's masks are the only source of modifiers; key events never update the state.
  // The group goes in as the locked layout, the last argument.
  if (in.state) xkb_state_update_mask(in.state, depressed, latched, locked, 0, 0, group);
}

void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                keyboardKey,    keyboardModifiers, keyboardRepeat};

// The pointer.

void pointerEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                  wl_fixed_t y) {
  WaylandDisplay* d = self(data);
  WaylandSurface* s = d->surfaceOf(surface);
  if (!s) return;
  // Surface and serial are stored first because applyCursor reads both.
  d->input.pointerSurface = surface;
  d->input.enterSerial = serial;
  d->applyCursor();
  d->pointerAt(s, x, y);
}

void pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* surface) {
  WaylandInput& in = self(data)->input;
  if (in.pointerSurface == surface) in.pointerSurface = nullptr;
}

void pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  WaylandDisplay* d = self(data);
  // A motion event names no surface: its coordinates belong to the one last entered.
  if (WaylandSurface* s = d->surfaceOf(d->input.pointerSurface)) d->pointerAt(s, x, y);
}

void pointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  WaylandDisplay* d = self(data);
  WaylandInput& in = d->input;
  static const struct {
    uint32_t code;
    int number;
    unsigned flag;
  } kButtons[] = {
      {BTN_LEFT, 1, MK_LBUTTON}, {BTN_MIDDLE, 2, MK_MBUTTON}, {BTN_RIGHT, 3, MK_RBUTTON}};
  for (const auto& b : kButtons) {
    if (b.code != button) continue;
    bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
    DisplayEvent e = {};
    e.kind = down ? DisplayEvent::ButtonDown : DisplayEvent::ButtonUp;
    e.window = d->window;
    e.button = b.number;
    e.x = in.x + in.offsetX;
    e.y = in.y + in.offsetY;
    // As the x11 display reports them: the buttons held before this one.
    e.heldButtons = in.heldButtons;
    // Updated even when nothing is posted, so that the mask still follows the buttons. With left
    // held, pressing right reports MK_LBUTTON alone, and the mask then holds both.
    in.heldButtons = down ? in.heldButtons | b.flag : in.heldButtons & ~b.flag;
    if (d->window && in.pointerSurface) d->post(e);
  }
}

void pointerAxis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  WaylandDisplay* d = self(data);
  WaylandInput& in = d->input;
  // Only the sign of a vertical scroll is used: one axis event is one wheel step of 120, whatever
  // its length.
  if (!d->window || !in.pointerSurface || axis != WL_POINTER_AXIS_VERTICAL_SCROLL || value == 0)
    return;
  DisplayEvent e = {};
  e.kind = DisplayEvent::Wheel;
  e.window = d->window;
  e.x = in.x + in.offsetX;
  e.y = in.y + in.offsetY;
  e.heldButtons = in.heldButtons;
  // Scrolling away from the user, a negative value here, turns the wheel forward.
  e.wheelDelta = value < 0 ? 120 : -120;
  d->post(e);
}

// These do nothing but must exist: libwayland aborts when an event arrives whose listener entry is
// null.
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}

// Events of later versions than the one bound never come.
const wl_pointer_listener kPointerListener = {
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, nullptr};

// The seat.

void releaseKeyboard(WaylandInput& in) {
  if (!in.keyboard) return;
  // The release request tells the compositor that the object is gone; on versions that lack it,
  // destroy frees only the client's side.
  if (wl_keyboard_get_version(in.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
    wl_keyboard_release(in.keyboard);
  else
    wl_keyboard_destroy(in.keyboard);
  in.keyboard = nullptr;
}

void releasePointer(WaylandInput& in) {
  if (!in.pointer) return;
  if (wl_pointer_get_version(in.pointer) >= WL_POINTER_RELEASE_SINCE_VERSION)
    wl_pointer_release(in.pointer);
  else
    wl_pointer_destroy(in.pointer);
  in.pointer = nullptr;
  // No leave or button-up will come from a pointer that is gone, so its surface and held buttons
  // are cleared here.
  in.pointerSurface = nullptr;
  in.heldButtons = 0;
}

// Comes again whenever the seat gains or loses a device; a keyboard or pointer already held is
// kept as it is.
void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  WaylandDisplay* d = self(data);
  WaylandInput& in = d->input;
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !in.keyboard) {
    in.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(in.keyboard, &kKeyboardListener, d);
  } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
    releaseKeyboard(in);
  }
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !in.pointer) {
    in.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(in.pointer, &kPointerListener, d);
  } else if (!(capabilities & WL_SEAT_CAPABILITY_POINTER)) {
    releasePointer(in);
  }
}

void seatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

}  // namespace

// The first seat only: the one a desktop has.
void WaylandDisplay::bindSeat(uint32_t name, uint32_t version) {
  if (input.seat) return;
  input.seat = (wl_seat*)wl_registry_bind(registry, name, &wl_seat_interface,
                                          std::min(version, kSeatVersion));
  input.seatName = name;
  input.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_seat_add_listener(input.seat, &kSeatListener, this);
}

void WaylandDisplay::releaseSeat() {
  WaylandInput& in = input;
  releaseKeyboard(in);
  releasePointer(in);
  if (in.seat) {
    if (wl_seat_get_version(in.seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
      wl_seat_release(in.seat);
    else
      wl_seat_destroy(in.seat);
  }
  // The surface goes before the theme, which owns the buffer attached to it.
  if (in.cursorSurface) wl_surface_destroy(in.cursorSurface);
  if (in.cursorTheme) wl_cursor_theme_destroy(in.cursorTheme);
  if (in.state) xkb_state_unref(in.state);
  if (in.keymap) xkb_keymap_unref(in.keymap);
  if (in.xkb) xkb_context_unref(in.xkb);
  // Where the pointer is, and what the layer made of it, stay known.
  WaylandInput fresh;
  fresh.positionKnown = in.positionKnown;
  fresh.x = in.x;
  fresh.y = in.y;
  fresh.offsetX = in.offsetX;
  fresh.offsetY = in.offsetY;
  fresh.cursorVisible = in.cursorVisible;
  in = fresh;
}

void WaylandDisplay::pointerAt(WaylandSurface* s, wl_fixed_t x, wl_fixed_t y) {
  WaylandInput& in = input;
  // Surface coordinates start at the output's corner: on an output at x 1920, a local 100.75
  // becomes 2020.
  in.x = s->output->x + wl_fixed_to_int(x);
  in.y = s->output->y + wl_fixed_to_int(y);
  // The first real position is made to read as the promised one. Promised 960 and seen at 700, the
  // offset is 260; a move to 710 then reads 970.
  if (in.promised) {
    in.offsetX = in.promisedX - in.x;
    in.offsetY = in.promisedY - in.y;
    in.promised = false;
  }
  in.positionKnown = true;
  // The position is recorded even with no window to tell.
  if (!window) return;
  DisplayEvent e = {};
  e.kind = DisplayEvent::Motion;
  e.window = window;
  e.x = in.x + in.offsetX;
  e.y = in.y + in.offsetY;
  e.heldButtons = in.heldButtons;
  if (in.state) {
    e.shift =
        xkb_state_mod_name_is_active(in.state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
    e.control =
        xkb_state_mod_name_is_active(in.state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
  }
  post(e);
}

// Over our surfaces the cursor is none while it is hidden, else the
// theme's arrow; the compositor forgets it on every entry.
void WaylandDisplay::applyCursor() {
  WaylandInput& in = input;
  if (!in.pointer || !in.pointerSurface) return;
  if (!in.cursorVisible) {
    // A null surface hides the cursor. The serial must be that of the latest entry, or the
    // compositor ignores the request.
    wl_pointer_set_cursor(in.pointer, in.enterSerial, nullptr, 0, 0);
    return;
  }
  if (!in.cursorSurface) {
    const char* size = std::getenv("XCURSOR_SIZE");
    // Unset, non-numeric or outside 1 to 256, the size falls back to 24.
    int pixels = size ? std::atoi(size) : 0;
    in.cursorTheme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"),
                                          pixels > 0 && pixels <= 256 ? pixels : 24, shm);
    wl_cursor* cursor = nullptr;
    if (in.cursorTheme) cursor = wl_cursor_theme_get_cursor(in.cursorTheme, "left_ptr");
    if (in.cursorTheme && !cursor) cursor = wl_cursor_theme_get_cursor(in.cursorTheme, "default");
    // Only the first image is used, so an animated cursor stands still. The buffer remains the
    // theme's and is not destroyed here.
    wl_buffer* buffer = cursor ? wl_cursor_image_get_buffer(cursor->images[0]) : nullptr;
    if (!buffer) return;
    in.hotspotX = (int)cursor->images[0]->hotspot_x;
    in.hotspotY = (int)cursor->images[0]->hotspot_y;
    in.cursorSurface = wl_compositor_create_surface(compositor);
    wl_surface_attach(in.cursorSurface, buffer, 0, 0);
    // Damage beyond the buffer is clipped, so this covers all of it at any size.
    wl_surface_damage_buffer(in.cursorSurface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(in.cursorSurface);
  }
  wl_pointer_set_cursor(in.pointer, in.enterSerial, in.cursorSurface, in.hotspotX, in.hotspotY);
}

bool WaylandDisplay::cursorPos(POINT* point) {
  if (!live()) return false;
  WaylandInput& in = input;
  if (in.positionKnown) {
    *point = {in.x + in.offsetX, in.y + in.offsetY};
    return true;
  }
  // Not seen yet: the middle of the screen, which the first position seen
  // will then be.
  if (!in.promised) {
    WaylandOutput* o = animated ? animated->output : preferredOutput();
    int width = 0, height = 0;
    if (o) logicalSize(o, &width, &height);
    in.promisedX = (o ? o->x : 0) + width / 2;
    in.promisedY = (o ? o->y : 0) + height / 2;
    in.promised = true;
  }
  *point = {in.promisedX, in.promisedY};
  return true;
}

bool WaylandDisplay::setCursorPos(int x, int y) {
  if (!live()) return false;
  WaylandInput& in = input;
  if (in.positionKnown) {
    // The pointer itself stays put and no motion is posted; only the reported position shifts.
    // Seen at 700 and set to 100, the offset is -600.
    in.offsetX = x - in.x;
    in.offsetY = y - in.y;
  } else {
    in.promised = true;
    in.promisedX = x;
    in.promisedY = y;
  }
  return true;
}

void WaylandDisplay::setCursorVisible(bool visible) {
  // Recorded even when the display is not live, so that a later entry applies it.
  input.cursorVisible = visible;
  if (!live()) return;
  applyCursor();
  // Without the flush the request could wait in the client's buffer until something else sends it.
  wl_display_flush(dpy);
}

}  // namespace posix_layer
