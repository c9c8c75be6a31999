// SPDX-License-Identifier: MIT
#include "layer_client.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace layerclient {

namespace {

// One shared memory image. A null buffer marks a slot not yet made, and held is true from the
// commit until the compositor's release event. The listener keeps this struct's address, so it
// must not move.
struct Buffer {
  wl_buffer* buffer = nullptr;
  uint32_t* pixels = nullptr;
  bool held = false;
};

// The name stays empty unless the compositor sends one.
struct Output {
  wl_output* output;
  std::string name;
};

// The state the listeners share. They hold its address, so it lives in run for as long as events
// are dispatched.
struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  std::vector<Output> outputs;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  int width = 0, height = 0;
  bool configured = false, closed = false, shown = false;
  Buffer buffers[3];
  // Not null while a commit waits for its callback, which keeps draw from committing again.
  wl_callback* frame = nullptr;
  bool due = false;  // a tick came while a frame was on its way
  Paint paint = nullptr;
  void* data = nullptr;
};

volatile sig_atomic_t ending = 0;
void onSignal(int) {
  ending = 1;
}

// libwayland aborts on an event whose listener entry is null, so events of no interest still need
// empty handlers.
void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}
void outputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
// Every output's listener gets the same Client, so the output is found by its proxy.
void outputName(void* data, wl_output* o, const char* name) {
  for (Output& out : ((Client*)data)->outputs)
    if (out.output == o) out.name = name ? name : "";
}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutput = {outputGeometry, outputMode, outputDone,
                                    outputScale,    outputName, outputDescription};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  Client* c = (Client*)data;
  if (!std::strcmp(interface, wl_compositor_interface.name)) {
    // Version 4 is the first whose surfaces have damage_buffer, which draw uses.
    c->compositor = (wl_compositor*)wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (!std::strcmp(interface, wl_shm_interface.name)) {
    c->shm = (wl_shm*)wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name)) {
    c->layerShell =
        (zwlr_layer_shell_v1*)wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1);
  } else if (!std::strcmp(interface, wl_output_interface.name)) {
    // Version 4 names the output.
    wl_output* o = (wl_output*)wl_registry_bind(registry, name, &wl_output_interface,
                                                version < 4 ? version : 4);
    c->outputs.push_back({o, ""});
    wl_output_add_listener(o, &kOutput, c);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

// The compositor's size replaces the one asked for, and draw does nothing until this has run once.
void configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t w, uint32_t h) {
  Client* c = (Client*)data;
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  c->width = (int)w;
  c->height = (int)h;
  c->configured = true;
}
void closed(void* data, zwlr_layer_surface_v1*) {
  ((Client*)data)->closed = true;
}
const zwlr_layer_surface_v1_listener kLayer = {configure, closed};

void released(void* data, wl_buffer*) {
  ((Buffer*)data)->held = false;
}
const wl_buffer_listener kBuffer = {released};

void draw(Client* c);

// A callback fires once. The pointer is cleared before draw, which would otherwise return at once;
// a tick that came meanwhile is then drawn without waiting for the next.
void frameDone(void* data, wl_callback* callback, uint32_t) {
  Client* c = (Client*)data;
  wl_callback_destroy(callback);
  c->frame = nullptr;
  if (c->due) draw(c);
}
const wl_callback_listener kFrame = {frameDone};

// Makes a buffer of the configured size, 4 bytes a pixel: 1920x1080 takes 8294400 bytes.
bool makeBuffer(Client* c, Buffer* b) {
  const size_t size = (size_t)c->width * (size_t)c->height * 4;
  int fd = memfd_create("hamon-bench", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* map = MAP_FAILED;
  // A new memfd is empty; growing it fills it with zeros, hence a black first image. If growing
  // fails, map stays MAP_FAILED and both failures leave the same way.
  if (ftruncate(fd, (off_t)size) == 0)
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, (int32_t)size);
  b->buffer =
      wl_shm_pool_create_buffer(pool, 0, c->width, c->height, c->width * 4, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and the mapping outlasts the descriptor, so both can
  // go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  b->pixels = (uint32_t*)map;
  wl_buffer_add_listener(b->buffer, &kBuffer, b);
  return true;
}

void draw(Client* c) {
  // Set before the early returns, so a tick that cannot be drawn stays owed; several such ticks
  // become one frame.
  c->due = true;
  if (c->frame || !c->configured) return;
  Buffer* free = nullptr;
  // Released buffers are reused before another is made, so the second and third exist only if the
  // compositor holds the earlier ones.
  for (Buffer& b : c->buffers)
    if (!free && b.buffer && !b.held) free = &b;
  for (Buffer& b : c->buffers)
    if (!free && !b.buffer && makeBuffer(c, &b)) free = &b;
  // With every buffer held and no callback pending, the next tick tries again.
  if (!free) return;
  Damage damage = c->paint({free->pixels, c->width, c->height}, c->data);
  // Nothing is on screen before the first commit, so the painter's partial damage would not cover
  // it.
  if (!c->shown) damage = {0, 0, c->width, c->height};
  wl_surface_attach(c->surface, free->buffer, 0, 0);
  wl_surface_damage_buffer(c->surface, damage.x, damage.y, damage.width, damage.height);
  // The callback request is part of the state the commit applies, so it must come before it.
  c->frame = wl_surface_frame(c->surface);
  wl_callback_add_listener(c->frame, &kFrame, c);
  wl_surface_commit(c->surface);
  free->held = true;
  c->shown = true;
  c->due = false;
}

}  // namespace

int run(const char* program, const char* output, int width, int height, Paint paint, void* data) {
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "%s: no Wayland compositor\n", program);
    return 1;
  }
  Client c;
  c.paint = paint;
  c.data = data;
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistry, &c);
  // The first round trip brings the globals and binds them; only then can the outputs send their
  // own events.
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);  // the outputs' names
  wl_output* chosen = nullptr;
  for (const Output& o : c.outputs)
    if (!chosen && (!output || o.name == output)) chosen = o.output;
  if (!c.compositor || !c.shm || !c.layerShell || !chosen) {
    if (output && c.layerShell)
      std::fprintf(stderr, "%s: no output called %s\n", program, output);
    else
      std::fprintf(stderr, "%s: no layer shell or no output\n", program);
    return 1;
  }
  c.surface = wl_compositor_create_surface(c.compositor);
  c.layer = zwlr_layer_shell_v1_get_layer_surface(c.layerShell, c.surface, chosen,
                                                  ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "bench");
  zwlr_layer_surface_v1_add_listener(c.layer, &kLayer, &c);
  if (width > 0 && height > 0) {
    zwlr_layer_surface_v1_set_anchor(
        c.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    zwlr_layer_surface_v1_set_size(c.layer, width, height);
  } else {
    // With all four edges anchored and no size set, the compositor picks the size and configure
    // reports it.
    zwlr_layer_surface_v1_set_anchor(
        c.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                     ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  }
  // A zone of -1 keeps the surface from being moved aside for panels.
  zwlr_layer_surface_v1_set_exclusive_zone(c.layer, -1);
  // A layer surface must be committed without a buffer first; the compositor answers with the
  // configure that the round trip waits for.
  wl_surface_commit(c.surface);
  wl_display_roundtrip(display);

  // 64 ticks a second, the saver's timer pace.
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  // 1 second / 64 is 15625000 ns. The first expiry is set as well, since a zero there would leave
  // the timer disarmed.
  itimerspec every = {{0, 15625000}, {0, 15625000}};
  timerfd_settime(timer, 0, &every, nullptr);
  while (!ending && !c.closed) {
    // Sends what the last pass queued before poll sleeps, or the compositor might never see the
    // commit.
    wl_display_flush(display);
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    pollfd p[2] = {{wl_display_get_fd(display), POLLIN, 0}, {timer, POLLIN, 0}};
    int ready = poll(p, 2, -1);
    // Each successful prepare_read must be matched by a read or a cancel; a timer tick alone or a
    // signal takes the cancel.
    if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (wl_display_read_events(display) < 0) break;
    } else {
      wl_display_cancel_read(display);
    }
    // Releases and frame callbacks are handled before the tick, so draw sees the buffers they
    // freed.
    if (wl_display_dispatch_pending(display) < 0) break;
    uint64_t ticks;
    // One read takes all expirations since the last, so a late loop draws once and does not catch
    // up.
    if ((p[1].revents & POLLIN) && read(timer, &ticks, sizeof ticks) == sizeof ticks) draw(&c);
  }
  wl_display_disconnect(display);
  return 0;
}

}  // namespace layerclient
