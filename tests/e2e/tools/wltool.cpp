// SPDX-License-Identifier: MIT
// wltool: the input of the Wayland end-to-end tests. A headless compositor's
// seat has no keyboard or pointer until a client makes them, so wltool makes
// a virtual keyboard (with its own xkb keymap, us) and a virtual pointer on
// the compositor of $WAYLAND_DISPLAY, and keeps them for as long as it runs;
// on kwin it sends the same through kwin's fake input (kwin_fake_input.h).
// It takes commands on standard input, one a line, and answers each with
// "ok" once the compositor has handled it (or "error: ..."); it ends with
// its input.
//
//   key NAME...     presses and releases each key in turn: a keysym name
//                   (a, F10, Escape, Return), or alt, shift, ctrl
//   keydown NAME    presses key NAME and holds it; keyup NAME lets it go
//   type TEXT       the keys of TEXT's letters and digits
//   button N        presses and releases button N (1 left, 2 middle, 3 right)
//   press N         presses button N; release N lets it go
//   motion X Y      moves the pointer to X, Y of the output layout
//   outputs         "NAME X Y W H" for each output in the layout, then "ok"
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kwin_fake_input.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

struct Output {
  uint32_t name = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string outputName;
  int x = 0, y = 0, width = 0, height = 0;
};

struct Tool {
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  org_kde_kwin_fake_input* fake = nullptr;  // instead of the two above, on kwin
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

uint32_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

Output* outputOf(Tool* t, zxdg_output_v1* xdg) {
  for (auto& o : t->outputs)
    if (o->xdg == xdg) return o.get();
  return nullptr;
}

void xdgPosition(void* data, zxdg_output_v1* xdg, int32_t x, int32_t y) {
  if (Output* o = outputOf((Tool*)data, xdg)) o->x = x, o->y = y;
}
void xdgSize(void* data, zxdg_output_v1* xdg, int32_t w, int32_t h) {
  if (Output* o = outputOf((Tool*)data, xdg)) o->width = w, o->height = h;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1* xdg, const char* name) {
  if (Output* o = outputOf((Tool*)data, xdg)) o->outputName = name;
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgListener = {xdgPosition, xdgSize, xdgDone, xdgName,
                                              xdgDescription};

void watch(Tool* t, Output* o) {
  if (!t->xdgOutputs || o->xdg) return;
  o->xdg = zxdg_output_manager_v1_get_xdg_output(t->xdgOutputs, o->output);
  zxdg_output_v1_add_listener(o->xdg, &kXdgListener, t);
}

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  Tool* t = (Tool*)data;
  if (!t->fake && (t->fake = bindKwinFakeInput(registry, name, interface, version))) return;
  if (!std::strcmp(interface, wl_seat_interface.name) && !t->seat) {
    t->seat = (wl_seat*)wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name)) {
    t->keyboards = (zwp_virtual_keyboard_manager_v1*)wl_registry_bind(
        registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  } else if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name)) {
    t->pointers = (zwlr_virtual_pointer_manager_v1*)wl_registry_bind(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  } else if (!std::strcmp(interface, zxdg_output_manager_v1_interface.name)) {
    t->xdgOutputs = (zxdg_output_manager_v1*)wl_registry_bind(
        registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u));
    for (auto& o : t->outputs) watch(t, o.get());
  } else if (!std::strcmp(interface, wl_output_interface.name)) {
    auto o = std::make_unique<Output>();
    o->name = name;
    o->output = (wl_output*)wl_registry_bind(registry, name, &wl_output_interface, 1);
    watch(t, o.get());
    t->outputs.push_back(std::move(o));
  }
}

void globalRemove(void* data, wl_registry*, uint32_t name) {
  Tool* t = (Tool*)data;
  for (auto it = t->outputs.begin(); it != t->outputs.end(); ++it) {
    if ((*it)->name != name) continue;
    if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
    wl_output_destroy((*it)->output);
    t->outputs.erase(it);
    return;
  }
}

const wl_registry_listener kRegistryListener = {global, globalRemove};

bool sync(Tool* t) {
  return wl_display_roundtrip(t->display) >= 0;
}

// The keymap goes to the compositor as a file it maps.
bool sendKeymap(Tool* t) {
  xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  t->keymap = xkb_keymap_new_from_names(t->xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!t->keymap) return false;
  t->state = xkb_state_new(t->keymap);
  char* text = xkb_keymap_get_as_string(t->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  size_t size = std::strlen(text) + 1;
  int fd = memfd_create("wltool-keymap", MFD_CLOEXEC);
  bool ok = fd >= 0 && write(fd, text, size) == (ssize_t)size;
  std::free(text);
  if (ok)
    zwp_virtual_keyboard_v1_keymap(t->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   (uint32_t)size);
  if (fd >= 0) close(fd);
  return ok;
}

// The evdev code of the first key whose first level is `sym`.
bool keyOf(Tool* t, xkb_keysym_t sym, uint32_t* key) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(t->keymap);
       code <= xkb_keymap_max_keycode(t->keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(t->keymap, code, 0, 0, &syms) > 0 && syms[0] == sym) {
      *key = code - 8;
      return true;
    }
  }
  return false;
}

void sendKey(Tool* t, uint32_t key, bool down) {
  if (t->fake) {
    kwinFakeKey(t->fake, key, down);  // kwin keeps the modifiers itself
    return;
  }
  zwp_virtual_keyboard_v1_key(
      t->keyboard, nowMs(), key,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(t->state, key + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(
      t->keyboard, xkb_state_serialize_mods(t->state, XKB_STATE_MODS_DEPRESSED),
      xkb_state_serialize_mods(t->state, XKB_STATE_MODS_LATCHED),
      xkb_state_serialize_mods(t->state, XKB_STATE_MODS_LOCKED),
      xkb_state_serialize_layout(t->state, XKB_STATE_LAYOUT_EFFECTIVE));
}

// Key `name` goes down, up, or both.
std::string pressKey(Tool* t, const std::string& name, bool down = true, bool up = true) {
  std::string sym = name == "alt"     ? "Alt_L"
                    : name == "shift" ? "Shift_L"
                    : name == "ctrl"  ? "Control_L"
                                      : name;
  xkb_keysym_t keysym = xkb_keysym_from_name(sym.c_str(), XKB_KEYSYM_NO_FLAGS);
  uint32_t key;
  if (keysym == XKB_KEY_NoSymbol || !keyOf(t, keysym, &key)) return "no key " + name;
  if (down) sendKey(t, key, true);
  if (up) sendKey(t, key, false);
  return "";
}

uint32_t buttonCode(int n) {
  return n == 1 ? BTN_LEFT : n == 2 ? BTN_MIDDLE : BTN_RIGHT;
}

void sendButton(Tool* t, int n, bool down) {
  if (t->fake) {
    kwinFakeButton(t->fake, buttonCode(n), down);
    return;
  }
  zwlr_virtual_pointer_v1_button(
      t->pointer, nowMs(), buttonCode(n),
      down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(t->pointer);
}

std::string run(Tool* t, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "key") {
    std::string name;
    while (in >> name) {
      std::string error = pressKey(t, name);
      if (!error.empty()) return error;
    }
  } else if (command == "keydown" || command == "keyup") {
    std::string name;
    if (!(in >> name)) return command + " NAME";
    return pressKey(t, name, command == "keydown", command == "keyup");
  } else if (command == "type") {
    std::string text;
    in >> text;
    for (char c : text) {
      std::string error = pressKey(t, std::string(1, c));
      if (!error.empty()) return error;
    }
  } else if (command == "button" || command == "press" || command == "release") {
    int n = 0;
    if (!(in >> n) || n < 1 || n > 3) return "button 1, 2 or 3";
    if (command != "release") sendButton(t, n, true);
    if (command != "press") sendButton(t, n, false);
  } else if (command == "motion") {
    int x, y;
    if (!(in >> x >> y)) return "motion X Y";
    // Absolute motion spans the layout's bounding box.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (auto& o : t->outputs) {
      left = std::min(left, o->x);
      top = std::min(top, o->y);
      right = std::max(right, o->x + o->width);
      bottom = std::max(bottom, o->y + o->height);
    }
    if (t->outputs.empty() || right <= left || bottom <= top) return "no outputs";
    if (x < left || x >= right || y < top || y >= bottom) return "outside the layout";
    if (t->fake) {
      kwinFakeMotion(t->fake, x, y);
      return "";
    }
    zwlr_virtual_pointer_v1_motion_absolute(t->pointer, nowMs(), (uint32_t)(x - left),
                                            (uint32_t)(y - top), (uint32_t)(right - left),
                                            (uint32_t)(bottom - top));
    zwlr_virtual_pointer_v1_frame(t->pointer);
  } else if (command == "outputs") {
    for (auto& o : t->outputs)
      std::printf("%s %d %d %d %d\n", o->outputName.c_str(), o->x, o->y, o->width, o->height);
  } else if (!command.empty()) {
    return "unknown command " + command;
  }
  return "";
}

}  // namespace

int main() {
  Tool t;
  t.display = wl_display_connect(nullptr);
  if (!t.display) {
    std::fprintf(stderr, "wltool: no Wayland compositor\n");
    return 2;
  }
  wl_registry* registry = wl_display_get_registry(t.display);
  wl_registry_add_listener(registry, &kRegistryListener, &t);
  sync(&t);
  if (!t.seat || (!t.fake && (!t.keyboards || !t.pointers))) {
    std::fprintf(stderr, "wltool: the compositor offers no virtual keyboard or pointer\n");
    return 2;
  }
  t.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (t.fake) {
    // The keymap only turns names into key codes: kwin has its own.
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    t.keymap = xkb_keymap_new_from_names(t.xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    t.state = t.keymap ? xkb_state_new(t.keymap) : nullptr;
    if (!t.state || !sync(&t)) {
      std::fprintf(stderr, "wltool: no keymap, or the compositor went away\n");
      return 2;
    }
  } else {
    t.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(t.keyboards, t.seat);
    t.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(t.pointers, t.seat);
    if (!sendKeymap(&t) || !sync(&t)) {
      std::fprintf(stderr, "wltool: the compositor refused the virtual devices\n");
      return 2;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Outputs come and go while the tests run: their globals, then what
    // xdg-output says of new ones.
    wl_display_roundtrip(t.display);
    wl_display_roundtrip(t.display);
    std::string error = run(&t, line);
    if (!sync(&t)) {
      std::fprintf(stderr, "wltool: the compositor went away\n");
      return 1;
    }
    std::printf("%s\n", error.empty() ? "ok" : ("error: " + error).c_str());
    std::fflush(stdout);
  }
  return 0;
}
