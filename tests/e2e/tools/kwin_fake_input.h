// SPDX-License-Identifier: MIT
// wltool's input on kwin, which has no virtual keyboard or pointer of the
// wlroots kind but takes org_kde_kwin_fake_input (version 4) from a client
// that has authenticated: evdev key codes, buttons and absolute motion in
// the layout's coordinates. kwin's seat has a pointer only while such a
// client is connected.
#ifndef HAMON_TESTS_E2E_TOOLS_KWIN_FAKE_INPUT_H
#define HAMON_TESTS_E2E_TOOLS_KWIN_FAKE_INPUT_H

#include <wayland-client.h>

#include <cstdint>

struct org_kde_kwin_fake_input;

// Binds the global when it is kwin's fake input of version 4 or later, and
// authenticates; null otherwise.
org_kde_kwin_fake_input* bindKwinFakeInput(wl_registry* registry, uint32_t name,
                                           const char* interface, uint32_t version);
// `key` and `button` are evdev codes (KEY_A, BTN_LEFT).
void kwinFakeKey(org_kde_kwin_fake_input* input, uint32_t key, bool down);
void kwinFakeButton(org_kde_kwin_fake_input* input, uint32_t button, bool down);
void kwinFakeMotion(org_kde_kwin_fake_input* input, int x, int y);

#endif
