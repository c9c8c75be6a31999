// SPDX-License-Identifier: MIT
#include "fake_compositor.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "wlr-layer-shell-unstable-v1-server-protocol.h"

namespace {

struct Output {
  int index = 0;
  int x = 0, width = 0, height = 0;
  wl_global* global = nullptr;
  bool unplugged = false;
};

struct Surface {
  wl_resource* resource = nullptr;
  wl_resource* layer = nullptr;
  Output* output = nullptr;
  wl_resource* attached = nullptr;  // pending, when attachPending
  bool attachPending = false;
  wl_resource* committed = nullptr;  // what it shows
  std::vector<wl_resource*> newFrames, frames;
  bool configured = false, closed = false, destroyed = false;
};

}  // namespace

struct FakeCompositor::State {
  wl_display* display = nullptr;
  wl_event_loop* loop = nullptr;
  std::thread thread;
  int wake = -1;
  wl_event_source* wakeSource = nullptr;
  bool stop = false;
  std::mutex mutex;
  std::condition_variable doneCv;
  std::vector<std::function<void(State&)>> work;
  int finished = 0, queued = 0;

  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<std::unique_ptr<Surface>> surfaces;
  std::vector<wl_client*> clients;
  struct ClientWatch {
    wl_listener listener;
    State* state;
  };
  std::vector<std::unique_ptr<ClientWatch>> clientWatches;
  std::vector<wl_resource*> keyboards;
  std::string keymap;
  bool holdFrames = false;
  uint32_t serial = 1;
  std::vector<std::string> violations;
  // The listeners on the buffers seen, by buffer.
  struct BufferWatch {
    wl_listener listener;
    State* state;
    wl_resource* buffer;
  };
  std::map<wl_resource*, std::unique_ptr<BufferWatch>> watches;

  Surface* surfaceOf(wl_resource* resource) {
    for (auto& s : surfaces)
      if (s->resource == resource) return s.get();
    return nullptr;
  }
  void fireFrames(Surface& s) {
    std::vector<wl_resource*> frames;
    frames.swap(s.frames);
    for (wl_resource* f : frames) {
      wl_callback_send_done(f, 0);
      wl_resource_destroy(f);
    }
  }
};

namespace {

using State = FakeCompositor::State;

State* stateOf(wl_resource* r) {
  return (State*)wl_resource_get_user_data(r);
}

void destroyRequest(wl_client*, wl_resource* r) {
  wl_resource_destroy(r);
}

// Buffers: the rule is checked as each one goes.

void bufferGone(wl_listener* listener, void*) {
  State::BufferWatch* w = wl_container_of(listener, w, listener);
  State* st = w->state;
  wl_resource* buffer = w->buffer;
  for (auto& s : st->surfaces) {
    if (s->committed == buffer) {
      if (!s->closed && !s->destroyed)
        st->violations.push_back("buffer@" + std::to_string(wl_resource_get_id(buffer)) +
                                 " destroyed while surface@" +
                                 std::to_string(wl_resource_get_id(s->resource)) + " showed it");
      s->committed = nullptr;
    }
    if (s->attached == buffer) s->attached = nullptr;
  }
  st->watches.erase(buffer);
}

void watchBuffer(State* st, wl_resource* buffer) {
  if (!buffer || st->watches.count(buffer)) return;
  auto w = std::make_unique<State::BufferWatch>();
  w->state = st;
  w->buffer = buffer;
  w->listener.notify = bufferGone;
  wl_resource_add_destroy_listener(buffer, &w->listener);
  st->watches[buffer] = std::move(w);
}

long litPixels(wl_resource* buffer) {
  wl_shm_buffer* shm = buffer ? wl_shm_buffer_get(buffer) : nullptr;
  if (!shm) return 0;
  long lit = 0;
  wl_shm_buffer_begin_access(shm);
  const uint8_t* data = (const uint8_t*)wl_shm_buffer_get_data(shm);
  const int stride = wl_shm_buffer_get_stride(shm), width = wl_shm_buffer_get_width(shm);
  for (int y = 0; y < wl_shm_buffer_get_height(shm); ++y) {
    const uint32_t* row = (const uint32_t*)(data + (size_t)y * stride);
    for (int x = 0; x < width; ++x) lit += (row[x] & 0xFFFFFF) != 0;
  }
  wl_shm_buffer_end_access(shm);
  return lit;
}

// wl_surface.

Surface* surface(wl_resource* r) {
  return stateOf(r)->surfaceOf(r);
}

void surfaceAttach(wl_client*, wl_resource* r, wl_resource* buffer, int32_t, int32_t) {
  surface(r)->attached = buffer;
  surface(r)->attachPending = true;
  watchBuffer(stateOf(r), buffer);
}
void surfaceDamage(wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}
// A callback that goes (done, or with its client) leaves the lists.
void frameDestroyed(wl_resource* callback) {
  for (auto& s : stateOf(callback)->surfaces) {
    for (auto* list : {&s->frames, &s->newFrames})
      list->erase(std::remove(list->begin(), list->end(), callback), list->end());
  }
}

void surfaceFrame(wl_client* client, wl_resource* r, uint32_t id) {
  wl_resource* callback = wl_resource_create(client, &wl_callback_interface, 1, id);
  wl_resource_set_implementation(callback, nullptr, stateOf(r), frameDestroyed);
  surface(r)->newFrames.push_back(callback);
}
void surfaceRegion(wl_client*, wl_resource*, wl_resource*) {}
void surfaceCommit(wl_client*, wl_resource* r) {
  State* st = stateOf(r);
  Surface* s = surface(r);
  // A null buffer unmaps it.
  if (s->attachPending && s->attached != s->committed) {
    if (s->committed) wl_buffer_send_release(s->committed);
    s->committed = s->attached;
  }
  s->attached = nullptr;
  s->attachPending = false;
  s->frames.insert(s->frames.end(), s->newFrames.begin(), s->newFrames.end());
  s->newFrames.clear();
  if (s->layer && !s->configured && !s->closed) {
    s->configured = true;
    zwlr_layer_surface_v1_send_configure(s->layer, st->serial++, (uint32_t)s->output->width,
                                         (uint32_t)s->output->height);
  }
  if (!st->holdFrames) st->fireFrames(*s);
}
void surfaceTransform(wl_client*, wl_resource*, int32_t) {}
void surfaceScale(wl_client*, wl_resource*, int32_t) {}
void surfaceOffset(wl_client*, wl_resource*, int32_t, int32_t) {}

const struct wl_surface_interface kSurfaceImpl = {
    destroyRequest, surfaceAttach,    surfaceDamage, surfaceFrame,  surfaceRegion, surfaceRegion,
    surfaceCommit,  surfaceTransform, surfaceScale,  surfaceDamage, surfaceOffset};

void surfaceDestroyed(wl_resource* r) {
  Surface* s = surface(r);
  if (!s) return;
  s->destroyed = true;
  s->committed = s->attached = nullptr;
  // Its callbacks go with it, never done.
  std::vector<wl_resource*> frames = s->frames;
  frames.insert(frames.end(), s->newFrames.begin(), s->newFrames.end());
  for (wl_resource* f : frames) wl_resource_destroy(f);
}

// wl_region, which the display does not use.
const struct wl_region_interface kRegionImpl = {
    destroyRequest, [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}};

// wl_compositor.

void createSurface(wl_client* client, wl_resource* r, uint32_t id) {
  State* st = stateOf(r);
  auto s = std::make_unique<Surface>();
  s->resource = wl_resource_create(client, &wl_surface_interface, 4, id);
  wl_resource_set_implementation(s->resource, &kSurfaceImpl, st, surfaceDestroyed);
  st->surfaces.push_back(std::move(s));
}
void createRegion(wl_client* client, wl_resource*, uint32_t id) {
  wl_resource* region = wl_resource_create(client, &wl_region_interface, 1, id);
  wl_resource_set_implementation(region, &kRegionImpl, nullptr, nullptr);
}
const struct wl_compositor_interface kCompositorImpl = {createSurface, createRegion};

void bindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_compositor_interface, (int)version, id);
  wl_resource_set_implementation(r, &kCompositorImpl, data, nullptr);
  State* st = (State*)data;
  if (std::find(st->clients.begin(), st->clients.end(), client) != st->clients.end()) return;
  st->clients.push_back(client);
  auto watch = std::make_unique<State::ClientWatch>();
  watch->state = st;
  watch->listener.notify = [](wl_listener* listener, void* gone) {
    State::ClientWatch* w = wl_container_of(listener, w, listener);
    auto& clients = w->state->clients;
    clients.erase(std::remove(clients.begin(), clients.end(), (wl_client*)gone), clients.end());
  };
  wl_client_add_destroy_listener(client, &watch->listener);
  st->clientWatches.push_back(std::move(watch));
}

// The layer shell.

Surface* layerSurface(wl_resource* r) {
  State* st = stateOf(r);
  for (auto& s : st->surfaces)
    if (s->layer == r) return s.get();
  return nullptr;
}

const struct zwlr_layer_surface_v1_interface kLayerSurfaceImpl = {
    [](wl_client*, wl_resource*, uint32_t, uint32_t) {},                  // set_size
    [](wl_client*, wl_resource*, uint32_t) {},                            // set_anchor
    [](wl_client*, wl_resource*, int32_t) {},                             // set_exclusive_zone
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},  // set_margin
    [](wl_client*, wl_resource*, uint32_t) {},      // set_keyboard_interactivity
    [](wl_client*, wl_resource*, wl_resource*) {},  // get_popup
    [](wl_client*, wl_resource*, uint32_t) {},      // ack_configure
    destroyRequest,
    [](wl_client*, wl_resource*, uint32_t) {},  // set_layer
};

void layerSurfaceDestroyed(wl_resource* r) {
  if (Surface* s = layerSurface(r)) s->layer = nullptr;
}

void getLayerSurface(wl_client* client, wl_resource* r, uint32_t id, wl_resource* surfaceResource,
                     wl_resource* output, uint32_t, const char*) {
  State* st = stateOf(r);
  Surface* s = st->surfaceOf(surfaceResource);
  s->layer =
      wl_resource_create(client, &zwlr_layer_surface_v1_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(s->layer, &kLayerSurfaceImpl, st, layerSurfaceDestroyed);
  s->output = output ? (Output*)wl_resource_get_user_data(output) : st->outputs[0].get();
}
const struct zwlr_layer_shell_v1_interface kLayerShellImpl = {getLayerSurface, destroyRequest};

void bindLayerShell(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &zwlr_layer_shell_v1_interface, (int)version, id);
  wl_resource_set_implementation(r, &kLayerShellImpl, data, nullptr);
}

// Outputs: resource data is the output.

const struct wl_output_interface kOutputImpl = {destroyRequest};

void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  Output* o = (Output*)data;
  wl_resource* r = wl_resource_create(client, &wl_output_interface, (int)version, id);
  wl_resource_set_implementation(r, &kOutputImpl, o, nullptr);
  wl_output_send_geometry(r, o->x, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "fake", "fake",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, o->width, o->height, 60000);
  if (version >= 2) {
    wl_output_send_scale(r, 1);
    wl_output_send_done(r);
  }
}

// The seat, with a keyboard.

const struct wl_keyboard_interface kKeyboardImpl = {destroyRequest};

void keyboardDestroyed(wl_resource* r) {
  State* st = stateOf(r);
  st->keyboards.erase(std::remove(st->keyboards.begin(), st->keyboards.end(), r),
                      st->keyboards.end());
}

void getKeyboard(wl_client* client, wl_resource* r, uint32_t id) {
  State* st = stateOf(r);
  wl_resource* k =
      wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(k, &kKeyboardImpl, st, keyboardDestroyed);
  st->keyboards.push_back(k);
  const size_t size = st->keymap.size() + 1;
  int fd = memfd_create("fake-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, st->keymap.c_str(), size) != (ssize_t)size) {
    if (fd >= 0) close(fd);
    return;
  }
  wl_keyboard_send_keymap(k, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  close(fd);
}
void getNothing(wl_client*, wl_resource*, uint32_t) {}
const struct wl_seat_interface kSeatImpl = {getNothing, getKeyboard, getNothing, destroyRequest};

void bindSeat(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_seat_interface, (int)version, id);
  wl_resource_set_implementation(r, &kSeatImpl, data, nullptr);
  wl_seat_send_capabilities(r, WL_SEAT_CAPABILITY_KEYBOARD);
}

// The thread.

int runWork(int fd, uint32_t, void* data) {
  State* st = (State*)data;
  uint64_t count;
  if (read(fd, &count, sizeof count) < 0) return 0;
  std::vector<std::function<void(State&)>> work;
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    work.swap(st->work);
  }
  for (auto& w : work) w(*st);
  wl_display_flush_clients(st->display);
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    st->finished += (int)work.size();
  }
  st->doneCv.notify_all();
  return 0;
}

}  // namespace

FakeCompositor::FakeCompositor(const std::string& runtimeDir,
                               const std::vector<std::pair<int, int>>& outputs,
                               const std::string& keymap)
    : state_(new State) {
  State& st = *state_;
  st.keymap = keymap;
  st.display = wl_display_create();
  st.loop = wl_display_get_event_loop(st.display);
  std::string path = runtimeDir + "/fake-0";
  // wl_display_add_socket names sockets in $XDG_RUNTIME_DIR.
  const char* before = getenv("XDG_RUNTIME_DIR");
  std::string saved = before ? before : "";
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  if (wl_display_add_socket(st.display, "fake-0") == 0) socket_ = "fake-0";
  if (before)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  wl_display_init_shm(st.display);
  wl_global_create(st.display, &wl_compositor_interface, 4, &st, bindCompositor);
  wl_global_create(st.display, &zwlr_layer_shell_v1_interface, 4, &st, bindLayerShell);
  int x = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    auto o = std::make_unique<Output>();
    o->index = (int)i;
    o->x = x;
    x += outputs[i].first;
    o->width = outputs[i].first;
    o->height = outputs[i].second;
    o->global = wl_global_create(st.display, &wl_output_interface, 3, o.get(), bindOutput);
    st.outputs.push_back(std::move(o));
  }
  if (!keymap.empty()) wl_global_create(st.display, &wl_seat_interface, 5, &st, bindSeat);
  st.wake = eventfd(0, EFD_CLOEXEC);
  st.wakeSource = wl_event_loop_add_fd(st.loop, st.wake, WL_EVENT_READABLE, runWork, &st);
  st.thread = std::thread([&st] {
    while (!st.stop) {
      wl_display_flush_clients(st.display);
      wl_event_loop_dispatch(st.loop, -1);
    }
  });
}

FakeCompositor::~FakeCompositor() {
  run([](State& st) {
    st.stop = true;
    while (!st.clients.empty()) wl_client_destroy(st.clients.back());
  });
  state_->thread.join();
  wl_event_source_remove(state_->wakeSource);
  wl_display_destroy(state_->display);
  close(state_->wake);
}

void FakeCompositor::run(const std::function<void(State&)>& work) {
  State& st = *state_;
  std::unique_lock<std::mutex> lock(st.mutex);
  st.work.push_back(work);
  const int ticket = ++st.queued;
  uint64_t one = 1;
  if (write(st.wake, &one, sizeof one) < 0) return;
  st.doneCv.wait(lock, [&] { return st.finished >= ticket; });
}

void FakeCompositor::holdFrames(bool hold) {
  run([hold](State& st) {
    st.holdFrames = hold;
    if (hold) return;
    for (auto& s : st.surfaces)
      if (!s->destroyed) st.fireFrames(*s);
  });
}

void FakeCompositor::unplugOutput(int index, bool closeFirst, bool framesDoneAfter) {
  run([index, closeFirst, framesDoneAfter](State& st) {
    Output* o = st.outputs[(size_t)index].get();
    for (auto& s : st.surfaces) {
      if (s->output != o || s->destroyed || !s->layer) continue;
      if (closeFirst) zwlr_layer_surface_v1_send_closed(s->layer);
      s->closed = closeFirst;
    }
    o->unplugged = true;
    wl_global_remove(o->global);
    if (!framesDoneAfter) return;
    for (auto& s : st.surfaces)
      if (s->output == o && !s->destroyed) st.fireFrames(*s);
  });
}

void FakeCompositor::closeSurfaceOn(int index) {
  run([index](State& st) {
    for (auto& s : st.surfaces) {
      if (s->output != st.outputs[(size_t)index].get() || s->destroyed || !s->layer) continue;
      zwlr_layer_surface_v1_send_closed(s->layer);
      s->closed = true;
    }
  });
}

void FakeCompositor::tapKey(uint32_t key) {
  run([key](State& st) {
    wl_resource* on = nullptr;
    for (auto& s : st.surfaces)
      if (!s->destroyed) on = s->resource;
    for (wl_resource* k : st.keyboards) {
      if (!on) break;
      wl_array keys;
      wl_array_init(&keys);
      wl_keyboard_send_enter(k, st.serial++, on, &keys);
      wl_array_release(&keys);
      wl_keyboard_send_key(k, st.serial++, 0, key, WL_KEYBOARD_KEY_STATE_PRESSED);
      wl_keyboard_send_key(k, st.serial++, 0, key, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
  });
}

void FakeCompositor::dropClients() {
  run([](State& st) {
    while (!st.clients.empty()) wl_client_destroy(st.clients.back());
  });
}

void FakeCompositor::protocolErrorOnSurface() {
  run([](State& st) {
    for (auto& s : st.surfaces) {
      if (s->destroyed) continue;
      wl_resource_post_error(s->resource, WL_SURFACE_ERROR_INVALID_TRANSFORM, "a test's error");
      break;
    }
  });
}

std::vector<FakeCompositor::SurfaceState> FakeCompositor::surfaces() {
  std::vector<SurfaceState> out;
  run([&out](State& st) {
    for (auto& s : st.surfaces) {
      SurfaceState v;
      v.output = s->output ? s->output->index : -1;
      v.closed = s->closed;
      v.destroyed = s->destroyed;
      v.showsBuffer = s->committed != nullptr;
      v.litPixels = litPixels(s->committed);
      v.framesPending = (int)s->frames.size();
      out.push_back(v);
    }
  });
  return out;
}

std::vector<std::string> FakeCompositor::violations() {
  std::vector<std::string> out;
  run([&out](State& st) { out = st.violations; });
  return out;
}
