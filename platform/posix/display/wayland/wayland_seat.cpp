// SPDX-License-Identifier: MIT
// The seat on Wayland: its keyboard (through xkbcommon) and pointer to
// display events for the saver window, and the cursor shown over our
// surfaces.
#include "display/wayland/wayland_seat.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/debug_log.h"
#include "display/wayland/wayland_display.h"
#include "display/wayland/wayland_handlers.h"
#include "display/wayland/wayland_keys.h"

namespace posix_layer {
namespace {

// The seat's version this display speaks: the pointer's frame events.
constexpr uint32_t kSeatVersion = 5;

}  // namespace

// The entries stand in the order the protocol lists its events, and libwayland keeps the pointer
// it is given rather than a copy, so the table has to live as long as the seat. The static members
// can be its callbacks because the object itself travels as the data argument.
const wl_seat_listener WaylandSeat::kSeatListener = {seatCapabilities, seatName};
const wl_keyboard_listener WaylandSeat::kKeyboardListener = {
    keyboardKeymap, keyboardEnter, keyboardLeave, keyboardKey, keyboardModifiers, keyboardRepeat};
// Events of later versions than the one bound never come.
const wl_pointer_listener WaylandSeat::kPointerListener = {
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, nullptr};

WaylandSeat::WaylandSeat(WaylandDisplay& owner, wl_registry* registry, uint32_t name,
                         uint32_t version)
    : owner_(owner), globalName_(name) {
  // The lower of both versions is bound: a compositor offering 7 gives 5, one offering 3 gives 3.
  // Asking for more than it offers is a protocol error.
  seat_ = (wl_seat*)wl_registry_bind(registry, name, &wl_seat_interface,
                                     std::min(version, kSeatVersion));
  // Without a context each keymap is turned down, state_ stays null and keyboardKey returns early;
  // the pointer works all the same.
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!xkb_) debugLog("wayland", "no xkb context: keys are not read");
  wl_seat_add_listener(seat_, &kSeatListener, this);
}

// The cursor surface goes before the theme, which owns the buffer attached to it. The keyboard and
// pointer were obtained from the seat and go before it.
WaylandSeat::~WaylandSeat() {
  if (cursorSurface_) wl_surface_destroy(cursorSurface_);
  if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
  releaseKeyboard();
  releasePointer();
  // The release request tells the compositor, but an older seat does not know it; there only the
  // client's proxy is destroyed. The keyboard and pointer make the same choice by their own
  // versions.
  if (wl_seat_get_version(seat_) >= WL_SEAT_RELEASE_SINCE_VERSION)
    wl_seat_release(seat_);
  else
    wl_seat_destroy(seat_);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
}

void WaylandSeat::releaseKeyboard() {
  if (!keyboard_) return;
  if (wl_keyboard_get_version(keyboard_) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
    wl_keyboard_release(keyboard_);
  else
    wl_keyboard_destroy(keyboard_);
  keyboard_ = nullptr;
}

void WaylandSeat::releasePointer() {
  if (!pointer_) return;
  if (wl_pointer_get_version(pointer_) >= WL_POINTER_RELEASE_SINCE_VERSION)
    wl_pointer_release(pointer_);
  else
    wl_pointer_destroy(pointer_);
  pointer_ = nullptr;
  // The leave and button releases of a pointer that is gone will not arrive, so the state they
  // would have cleared is reset here. Otherwise a button held at that moment would count as held
  // on the next pointer.
  pointerSurface_ = nullptr;
  heldButtons_ = 0;
}

// Called while the surface's address is still its own. Motion, buttons and wheel then post nothing
// until the pointer enters a surface of ours again.
void WaylandSeat::forgetSurface(wl_surface* surface) {
  if (pointerSurface_ == surface) pointerSurface_ = nullptr;
}

bool WaylandSeat::modifier(const char* name) const {
  // The result is 1 for active, 0 for inactive and -1 for a name the keymap lacks, so a plain
  // truth test would take an unknown modifier as held.
  return state_ && xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
}

// The seat.

void WaylandSeat::seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  WaylandSeat* s = self<WaylandSeat>(data);
  // The event carries the whole set, not a change. A keyboard already obtained is kept when its
  // bit comes again; a set with the pointer alone releases the keyboard and leaves the pointer as
  // it is.
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard_) {
    s->keyboard_ = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s->keyboard_, &kKeyboardListener, s);
  } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
    s->releaseKeyboard();
  }
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !s->pointer_) {
    s->pointer_ = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(s->pointer_, &kPointerListener, s);
  } else if (!(capabilities & WL_SEAT_CAPABILITY_POINTER)) {
    s->releasePointer();
  }
}

// The keyboard. A keymap that cannot be read leaves the one before in use
// (none at first: then no key is read, which the log tells).

void WaylandSeat::keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd,
                                 uint32_t size) {
  WaylandSeat* s = self<WaylandSeat>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0 || !s->xkb_) {
    // The descriptor is ours once the event arrives, so this early return closes it too.
    close(fd);
    debugLog("wayland", "the compositor sent a keymap of format %u and %u bytes, not xkb text",
             format, size);
    return;
  }
  char* text = (char*)mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping outlives the descriptor, which is not needed past this point.
  close(fd);
  if (text == MAP_FAILED) {
    debugLog("wayland", "the compositor's keymap of %u bytes cannot be mapped", size);
    return;
  }
  // The size counts a terminating zero, where strnlen stops; with none it stops at size and does
  // not read past the mapping.
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(
      s->xkb_, text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (!keymap) {
    debugLog("wayland", "the keymap the compositor sent does not compile: %s",
             s->keymap_ ? "the one before stays in use" : "no key can end the saver");
    return;
  }
  // Dropped only now that the new keymap has compiled. The new state starts with no modifiers
  // active until keyboardModifiers fills it.
  if (s->state_) xkb_state_unref(s->state_);
  if (s->keymap_) xkb_keymap_unref(s->keymap_);
  s->keymap_ = keymap;
  s->state_ = xkb_state_new(keymap);
}

void WaylandSeat::keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key,
                              uint32_t state) {
  WaylandSeat* s = self<WaylandSeat>(data);
  NativeWindow window = s->owner_.shownWindow();
  if (!window || !s->state_) return;
  DisplayEvent e;
  translateWaylandKey(s->state_, key, state == WL_KEYBOARD_KEY_STATE_PRESSED, window, &e);
  e.heldButtons = s->heldButtons_;
  s->owner_.post(e);
}

void WaylandSeat::keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed,
                                    uint32_t latched, uint32_t locked, uint32_t group) {
  WaylandSeat* s = self<WaylandSeat>(data);
  // Wayland sends one group, already the effective one, so it goes in as the locked layout, and
  // the depressed and latched layouts are 0.
  if (s->state_) xkb_state_update_mask(s->state_, depressed, latched, locked, 0, 0, group);
}

// The pointer.

void WaylandSeat::pointerEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface,
                               wl_fixed_t x, wl_fixed_t y) {
  WaylandSeat* s = self<WaylandSeat>(data);
  if (!s->owner_.surfaceOf(surface)) return;
  // Surface and serial are set before applyCursor, which does nothing without the surface and
  // hands the serial to the compositor.
  s->pointerSurface_ = surface;
  s->enterSerial_ = serial;
  s->applyCursor(s->owner_.cursorVisible());
  s->pointerAt(surface, x, y);
}

void WaylandSeat::pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* surface) {
  WaylandSeat* s = self<WaylandSeat>(data);
  if (s->pointerSurface_ == surface) s->pointerSurface_ = nullptr;
}

void WaylandSeat::pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  WaylandSeat* s = self<WaylandSeat>(data);
  // Motion names no surface; its coordinates belong to the one last entered.
  if (s->pointerSurface_) s->pointerAt(s->pointerSurface_, x, y);
}

void WaylandSeat::pointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button,
                                uint32_t state) {
  WaylandSeat* s = self<WaylandSeat>(data);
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
    e.window = s->owner_.shownWindow();
    e.button = b.number;
    e.x = s->owner_.pointer().x;
    e.y = s->owner_.pointer().y;
    // As the x11 display reports them: the buttons held before this one.
    e.heldButtons = s->heldButtons_;
    // Updated even if nothing is posted, so the mask stays right. With left held, pressing right
    // reports MK_LBUTTON and leaves both; releasing left then reports both and leaves MK_RBUTTON.
    s->heldButtons_ = down ? s->heldButtons_ | b.flag : s->heldButtons_ & ~b.flag;
    if (e.window && s->pointerSurface_) s->owner_.post(e);
  }
}

void WaylandSeat::pointerAxis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  WaylandSeat* s = self<WaylandSeat>(data);
  NativeWindow window = s->owner_.shownWindow();
  // A zero value has no direction to report. Any other gives one full step whatever its size: 3
  // and 15 both become -120.
  if (!window || !s->pointerSurface_ || axis != WL_POINTER_AXIS_VERTICAL_SCROLL || value == 0)
    return;
  DisplayEvent e = {};
  e.kind = DisplayEvent::Wheel;
  e.window = window;
  e.x = s->owner_.pointer().x;
  e.y = s->owner_.pointer().y;
  e.heldButtons = s->heldButtons_;
  // Scrolling away from the user, a negative value here, turns the wheel forward.
  e.wheelDelta = value < 0 ? 120 : -120;
  s->owner_.post(e);
}

void WaylandSeat::pointerAt(wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  WaylandSurface* on = owner_.surfaceOf(surface);
  if (!on) return;
  // The surface covers its output from the corner, so adding the output's position gives layout
  // coordinates: x 10.75 on an output at 1920 becomes 1930. This is recorded even when no window
  // is shown to get the event.
  owner_.pointerSeen(on->output().x() + wl_fixed_to_int(x), on->output().y() + wl_fixed_to_int(y));
  NativeWindow window = owner_.shownWindow();
  if (!window) return;
  DisplayEvent e = {};
  e.kind = DisplayEvent::Motion;
  e.window = window;
  e.x = owner_.pointer().x;
  e.y = owner_.pointer().y;
  e.heldButtons = heldButtons_;
  e.shift = modifier(XKB_MOD_NAME_SHIFT);
  e.control = modifier(XKB_MOD_NAME_CTRL);
  owner_.post(e);
}

// The compositor forgets the cursor on every entry.
void WaylandSeat::applyCursor(bool visible) {
  if (!pointer_ || !pointerSurface_) return;
  if (!visible) {
    // A null surface hides the pointer's image; cursorSurface_ stays for when it is shown again.
    wl_pointer_set_cursor(pointer_, enterSerial_, nullptr, 0, 0);
    return;
  }
  if (!cursorSurface_) {
    const char* size = std::getenv("XCURSOR_SIZE");
    // Unset or non-numeric text gives 0, and sizes outside 1 to 256 fall back to 24: "48" is used,
    // "512" is not.
    int pixels = size ? std::atoi(size) : 0;
    cursorTheme_ =
        wl_cursor_theme_load(std::getenv("XCURSOR_THEME"),
                             pixels > 0 && pixels <= 256 ? pixels : 24, owner_.globals().shm);
    wl_cursor* cursor = nullptr;
    if (cursorTheme_) cursor = wl_cursor_theme_get_cursor(cursorTheme_, "left_ptr");
    if (cursorTheme_ && !cursor) cursor = wl_cursor_theme_get_cursor(cursorTheme_, "default");
    wl_buffer* buffer = cursor ? wl_cursor_image_get_buffer(cursor->images[0]) : nullptr;
    if (!buffer) {
      debugLog("wayland", "no cursor image in the theme: the compositor's cursor shows");
      return;
    }
    hotspotX_ = (int)cursor->images[0]->hotspot_x;
    hotspotY_ = (int)cursor->images[0]->hotspot_y;
    cursorSurface_ = wl_compositor_create_surface(owner_.globals().compositor);
    wl_surface_attach(cursorSurface_, buffer, 0, 0);
    wl_surface_damage_buffer(cursorSurface_, 0, 0, INT32_MAX, INT32_MAX);
    // Drawn and committed once; later calls reuse this surface and the stored hotspot.
    wl_surface_commit(cursorSurface_);
  }
  wl_pointer_set_cursor(pointer_, enterSerial_, cursorSurface_, hotspotX_, hotspotY_);
}

}  // namespace posix_layer
