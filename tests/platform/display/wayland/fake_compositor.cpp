// SPDX-License-Identifier: MIT
#include "fake_compositor.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "fractional-scale-v1-server-protocol.h"
#include "viewporter-server-protocol.h"
#include "wlr-layer-shell-unstable-v1-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace {

// Records stay in State::outputs after an unplug, so the raw Output pointers held by surfaces,
// globals and resources stay valid, and index is also the position in that vector.
struct Output {
  int index = 0;
  std::string name;
  int x = 0, width = 0, height = 0;  // logical
  // scale is the whole number sent with wl_output.scale; preferredScale counts in 120ths, so 180
  // is 1.5, and 0 means a commit tells the surface no fractional scale.
  int scale = 1, preferredScale = 0;
  int modeWidth = 0, modeHeight = 0;
  int preferredModeWidth = 0, preferredModeHeight = 0;
  // While set, a client that binds gets geometry and name but no mode, scale or done;
  // sendOutputDetails clears it and sends the rest.
  bool detailsHeld = false;
  wl_global* global = nullptr;
  bool unplugged = false;
  // The clients' wl_outputs, and their xdg-outputs with the wl_output each is of.
  std::vector<wl_resource*> resources;
  // A pair goes when either of its two resources does, because sendXdgOutput may send on both.
  std::vector<std::pair<wl_resource*, wl_resource*>> xdgOutputs;
};

// Rounds to the nearest whole pixel, halves up, for lengths of zero or more: 1281 at 150 gives
// (192150 + 60) / 120 = 1601, and 1 at 180 gives 240 / 120 = 2. The product is taken in 64 bits so
// that it can't overflow an int.
int scaledLength(int logical, int scale) {
  return (int)(((int64_t)logical * scale + 60) / 120);
}

// One wl_surface and what the client has told of it. Requests write the pending fields, and
// surfaceCommit moves them into the ones in effect. The record outlives its wl_surface, marked
// destroyed, so that surfaces() can still report it.
struct Surface {
  wl_resource* resource = nullptr;
  wl_resource* layer = nullptr;
  Output* output = nullptr;
  wl_resource* attached = nullptr;  // pending, when attachPending
  // Tells a null attach, which unmaps the surface at the next commit, from no attach at all, which
  // leaves the shown buffer as it is.
  bool attachPending = false;
  wl_resource* committed = nullptr;  // what it shows
  // Buffers it showed before and still holds, with releaseLate: each is
  // released when the commit after the one that replaced it comes.
  std::vector<wl_resource*> heldLate;
  // Callbacks asked for since the last commit, then those a commit has taken in and that wait for
  // done.
  std::vector<wl_resource*> newFrames, frames;
  bool configured = false, closed = false, destroyed = false;
  int pendingScale = 1, scale = 1;
  wl_resource* viewport = nullptr;
  wl_resource* fractionalScale = nullptr;
  // The viewport's destination, -1 x -1 for none: pending, and in effect.
  std::pair<int, int> pendingDestination{-1, -1}, destination{-1, -1};
  bool shownOnce = false;
  // The pending damage's bounds in buffer pixels (left, top, right,
  // bottom), empty when right <= left; and whether the commit that showed
  // the buffer it shows damaged all of it.
  int64_t damageBounds[4] = {0, 0, 0, 0};
  bool damagedWhole = false;
  // What a compositor that repaints only what it is told is damaged shows:
  // the pixels it took from the buffers committed, each commit's damage
  // copied (all of a buffer of another size), and the damage, in buffer
  // pixels, for the next commit (wl_surface.damage counts as all of it).
  std::vector<uint32_t> seen;
  int seenWidth = 0, seenHeight = 0;
  std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> damage;  // x, y; width, height
  // trailTold limits the trail report to one per surface, since one missed area would otherwise be
  // told again at commit after commit.
  bool damageAll = false, trailTold = false;
};

}  // namespace

// Once the thread runs, the Wayland objects and the records here are touched on that thread alone,
// and other threads reach them by passing work to run(). The mutex guards just work, queued and
// finished, so a handler needs no lock.
struct FakeCompositor::State {
  wl_display* display = nullptr;
  wl_event_loop* loop = nullptr;
  std::thread thread;
  // An eventfd in the event loop: run() writes to it to wake the thread out of its wait, and
  // runWork reads it.
  int wake = -1;
  wl_event_source* wakeSource = nullptr;
  // Set by work that runs on the compositor thread, the same thread that reads it, so it needs
  // neither lock nor atomic.
  bool stop = false;
  std::mutex mutex;
  std::condition_variable doneCv;
  std::vector<std::function<void(State&)>> work;
  // Counts of the work handed in and carried out since the start; their difference is what a
  // caller of run() waits for.
  int finished = 0, queued = 0;

  // Held by pointer so that a record keeps its address when the vector grows, as libwayland holds
  // raw pointers to it.
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<std::unique_ptr<Surface>> surfaces;
  std::vector<wl_client*> clients;
  // libwayland links the listener into a list of its own, so the watch must keep its address; it
  // also leads the callback back to the state.
  struct ClientWatch {
    wl_listener listener;
    State* state;
  };
  std::vector<std::unique_ptr<ClientWatch>> clientWatches;
  std::vector<wl_resource*> keyboards;
  wl_resource* keyboardFocus = nullptr;  // the surface the keyboard entered
  std::string keymap;
  // The version at which addOutput advertises wl_output, so it must be set before the first output
  // is added.
  int outputVersion = 3;
  // Chooses when a surface learns its fractional scale: if set, 120 at once and the output's own
  // after its first buffer is shown; if not, the output's own just before the first configure.
  bool scaleOnceShown = false;
  bool releaseLate = false;
  // While set, a commit leaves its frame callbacks in Surface::frames instead of answering them.
  bool holdFrames = false;
  uint32_t serial = 1;
  std::vector<std::string> violations;
  // The listeners on the buffers seen, by buffer.
  struct BufferWatch {
    wl_listener listener;
    State* state;
    wl_resource* buffer;
    // Its bytes when it was last committed, while the compositor holds it.
    std::vector<uint8_t> committedBytes;
  };
  // An entry lasts as long as its buffer resource, through many attaches and releases; bufferGone
  // removes it.
  std::map<wl_resource*, std::unique_ptr<BufferWatch>> watches;

  // A destroyed surface's record keeps no resource, whose address a new
  // one may take.
  Surface* surfaceOf(wl_resource* resource) {
    for (auto& s : surfaces)
      if (s->resource == resource) return s.get();
    return nullptr;
  }
  // Finds the surface whose given member is the resource, which lets one search serve viewports
  // and fractional-scale objects. Their destroy handlers null the member, so an address used again
  // can't match an old record.
  Surface* surfaceWith(wl_resource* Surface::*field, wl_resource* resource) {
    for (auto& s : surfaces)
      if (s.get()->*field == resource) return s.get();
    return nullptr;
  }
  // The list is swapped out first because wl_resource_destroy runs frameDestroyed, which erases
  // from s.frames and would upset a loop over it.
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

// Holds for resources made with the state as user data; that of a wl_output or xdg-output is its
// Output, and a region has none.
State* stateOf(wl_resource* r) {
  return (State*)wl_resource_get_user_data(r);
}

// Serves the destroy requests of many interfaces. The cleanup is in each resource's destroy
// handler, which also runs when the client disconnects.
void destroyRequest(wl_client*, wl_resource* r) {
  wl_resource_destroy(r);
}

// Buffers: the rule is checked as each one goes.

void bufferGone(wl_listener* listener, void*) {
  // Runs while the buffer's resource is being destroyed, whether the client asked for it or went
  // away, and clears the pointers to it before its address can be used again.
  State::BufferWatch* w = wl_container_of(listener, w, listener);
  State* st = w->state;
  wl_resource* buffer = w->buffer;
  for (auto& s : st->surfaces) {
    // A client must not destroy a buffer that is on show, unless the surface has been closed or is
    // itself gone. Either way the pointer is dropped, so that the next commit doesn't read it.
    if (s->committed == buffer) {
      if (!s->closed && !s->destroyed)
        st->violations.push_back("buffer@" + std::to_string(wl_resource_get_id(buffer)) +
                                 " destroyed while surface@" +
                                 std::to_string(wl_resource_get_id(s->resource)) + " showed it");
      s->committed = nullptr;
    }
    // attachPending stays set, so a commit that follows acts as if null had been attached.
    if (s->attached == buffer) s->attached = nullptr;
    s->heldLate.erase(std::remove(s->heldLate.begin(), s->heldLate.end(), buffer),
                      s->heldLate.end());
  }
  // This frees w, which is why the buffer and the state were copied to locals above.
  st->watches.erase(buffer);
}

// A buffer is attached again and again, so one already watched is left alone; a second listener
// would report its end twice. Null, from a detach, is nothing to watch.
void watchBuffer(State* st, wl_resource* buffer) {
  if (!buffer || st->watches.count(buffer)) return;
  auto w = std::make_unique<State::BufferWatch>();
  w->state = st;
  w->buffer = buffer;
  w->listener.notify = bufferGone;
  wl_resource_add_destroy_listener(buffer, &w->listener);
  st->watches[buffer] = std::move(w);
}

// A buffer's bytes, as the compositor would read them.
std::vector<uint8_t> bytesOf(wl_resource* buffer) {
  // A null buffer or one not from wl_shm gives no bytes, which checkUnwritten takes as nothing to
  // compare.
  wl_shm_buffer* shm = buffer ? wl_shm_buffer_get(buffer) : nullptr;
  if (!shm) return {};
  // Between begin and end, libwayland handles the bus error that comes if the client has shrunk
  // the memory file behind the pool.
  wl_shm_buffer_begin_access(shm);
  const uint8_t* data = (const uint8_t*)wl_shm_buffer_get_data(shm);
  // Whole strides are copied, so a write to the padding after a row counts as a write too.
  std::vector<uint8_t> bytes(
      data, data + (size_t)wl_shm_buffer_get_stride(shm) * wl_shm_buffer_get_height(shm));
  wl_shm_buffer_end_access(shm);
  return bytes;
}

// A buffer the compositor holds is the client's to read, never to write:
// it must still hold the bytes it was committed with.
void checkUnwritten(State* st, wl_resource* buffer) {
  auto w = st->watches.find(buffer);
  // No recorded bytes means the buffer is not held at present, or could not be read.
  if (w == st->watches.end() || w->second->committedBytes.empty()) return;
  if (bytesOf(buffer) != w->second->committedBytes)
    st->violations.push_back("buffer@" + std::to_string(wl_resource_get_id(buffer)) +
                             " was written while the compositor held it");
}

// The check comes before the release event, because the client may write to the buffer as soon as
// it gets that. Clearing the bytes marks the buffer as no longer held.
void releaseBuffer(State* st, wl_resource* buffer) {
  checkUnwritten(st, buffer);
  auto w = st->watches.find(buffer);
  if (w != st->watches.end()) w->second->committedBytes.clear();
  wl_buffer_send_release(buffer);
}

// Counts the pixels whose colour is not black, with the top byte left out: 0xFF000000 adds nothing
// and 0xFF000001 adds one. It reads four bytes per pixel, so it suits the 32-bit formats.
long litPixels(wl_resource* buffer) {
  wl_shm_buffer* shm = buffer ? wl_shm_buffer_get(buffer) : nullptr;
  if (!shm) return 0;
  long lit = 0;
  wl_shm_buffer_begin_access(shm);
  const uint8_t* data = (const uint8_t*)wl_shm_buffer_get_data(shm);
  const int stride = wl_shm_buffer_get_stride(shm), width = wl_shm_buffer_get_width(shm);
  for (int y = 0; y < wl_shm_buffer_get_height(shm); ++y) {
    // The stride is in bytes, so the row is found before the cast to pixels.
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
  // A second attach before the commit replaces the first, which is then neither shown nor
  // released. The offsets are ignored.
  surface(r)->attached = buffer;
  surface(r)->attachPending = true;
  watchBuffer(stateOf(r), buffer);
}
// Grows one box around the commit's damage and does not keep the parts: 10x10 at 0,0 and 10x10 at
// 90,90 make the box 0,0 to 100,100. The separate rectangles are in Surface::damage.
void addDamage(Surface* s, int64_t left, int64_t top, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return;
  int64_t* d = s->damageBounds;
  // The first rectangle sets the bounds instead of joining them; otherwise the zeros left by a
  // commit would stretch damage at 50,50 back to the origin.
  const bool empty = d[2] <= d[0] || d[3] <= d[1];
  d[0] = empty ? left : std::min(d[0], left);
  d[1] = empty ? top : std::min(d[1], top);
  d[2] = empty ? left + width : std::max(d[2], left + width);
  d[3] = empty ? top + height : std::max(d[3], top + height);
}
// In surface coordinates: at the pending buffer scale (a viewport's
// scaling is not followed).
void surfaceDamage(wl_client*, wl_resource* r, int32_t x, int32_t y, int32_t width,
                   int32_t height) {
  // The scale in force is the one set so far, so set_buffer_scale has to come before this request
  // to count for it. The products are 64-bit, since clients commonly pass INT32_MAX for the whole
  // surface and doubling it overflows an int.
  Surface* s = surface(r);
  const int64_t scale = std::max(1, s->pendingScale);
  addDamage(s, x * scale, y * scale, width * scale, height * scale);
  s->damageAll = true;
}
void surfaceDamageBuffer(wl_client*, wl_resource* r, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
  // Kept in two forms: the box decides damagedWhole, and the list of rectangles tells takeDamage
  // what to copy.
  addDamage(surface(r), x, y, width, height);
  surface(r)->damage.push_back({{x, y}, {width, height}});
}

// The damage of a commit copied from the buffer it shows into what the
// surface is seen as, and the first pixel where the two still differ (a
// change the client did not damage: a trail on a real compositor) told
// once.
void takeDamage(State* st, wl_resource* r, Surface* s, wl_shm_buffer* shown) {
  // Called for commits that leave a buffer shown, with or without a new attach. Any damage
  // requested must still be in s->damage, so surfaceCommit clears it only afterwards.
  const int width = wl_shm_buffer_get_width(shown), height = wl_shm_buffer_get_height(shown);
  const int stride = wl_shm_buffer_get_stride(shown);
  // Old pixels have no place in a buffer of another size, so the whole of it is taken, and a
  // resize can't be told as a trail.
  if (width != s->seenWidth || height != s->seenHeight) {
    s->seen.assign((size_t)width * height, 0);
    s->seenWidth = width;
    s->seenHeight = height;
    s->damageAll = true;
  }
  // One rectangle for the whole buffer stands in for the listed ones, which it covers.
  if (s->damageAll) s->damage = {{{0, 0}, {width, height}}};
  wl_shm_buffer_begin_access(shown);
  const uint8_t* data = (const uint8_t*)wl_shm_buffer_get_data(shown);
  // The top byte is masked off, so a change of alpha alone is not seen as a difference.
  auto pixel = [&](int x, int y) {
    return ((const uint32_t*)(data + (size_t)y * stride))[x] & 0xFFFFFF;
  };
  for (const auto& d : s->damage) {
    // Clipped to the buffer, so that the copy stays inside seen: x -5 with width 20 on a buffer
    // 100 wide copies columns 0 to 14. Damage wholly outside copies nothing.
    const int left = std::max(0, d.first.first), top = std::max(0, d.first.second);
    const int right = std::min(width, d.first.first + d.second.first);
    const int bottom = std::min(height, d.first.second + d.second.second);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) s->seen[(size_t)y * width + x] = pixel(x, y);
  }
  // After the copy, a pixel that still differs lies outside this commit's damage. If 4 pixels in a
  // row change and the damage covers columns 0 to 2, column 3 is the one told. The loops stop at
  // the first, and later commits skip them.
  for (int y = 0; y < height && !s->trailTold; ++y)
    for (int x = 0; x < width && !s->trailTold; ++x) {
      if (s->seen[(size_t)y * width + x] == pixel(x, y)) continue;
      s->trailTold = true;
      char line[160];
      std::snprintf(line, sizeof line,
                    "surface@%u changed pixel %d,%d to %06x outside the damage: seen as %06x",
                    wl_resource_get_id(r), x, y, pixel(x, y), s->seen[(size_t)y * width + x]);
      st->violations.push_back(line);
    }
  wl_shm_buffer_end_access(shown);
}
// A callback that goes (done, or with its client) leaves the lists.
void frameDestroyed(wl_resource* callback) {
  // The callback does not know its surface, so the lists of all of them are searched. When
  // fireFrames destroys it, it has already left them and nothing is found.
  for (auto& s : stateOf(callback)->surfaces) {
    for (auto* list : {&s->frames, &s->newFrames})
      list->erase(std::remove(list->begin(), list->end(), callback), list->end());
  }
}

void surfaceFrame(wl_client* client, wl_resource* r, uint32_t id) {
  // wl_callback has no requests, hence no implementation; the destroy handler is what matters
  // here. The callback is not answered before a commit takes it in.
  wl_resource* callback = wl_resource_create(client, &wl_callback_interface, 1, id);
  wl_resource_set_implementation(callback, nullptr, stateOf(r), frameDestroyed);
  surface(r)->newFrames.push_back(callback);
}
// Serves both the opaque and the input region, which have no effect here.
void surfaceRegion(wl_client*, wl_resource*, wl_resource*) {}
void surfaceCommit(wl_client*, wl_resource* r) {
  // The order matters: held buffers are checked first, then the buffer changes, then the rest of
  // the pending state is applied, and only then are damage and size judged and events sent. Frame
  // callbacks come last, so a client hears done after any scale or configure event.
  State* st = stateOf(r);
  Surface* s = surface(r);
  // Done at each commit, even one that attaches the same buffer again: that buffer was never
  // released, so drawing into it in between is reported.
  if (s->committed) checkUnwritten(st, s->committed);
  for (wl_resource* held : s->heldLate) checkUnwritten(st, held);
  // A null buffer unmaps it.
  if (s->attachPending && s->attached != s->committed) {
    // With releaseLate and commits of A, B and C, B's commit puts A in heldLate, and C's releases
    // A and holds B. A null buffer releases both the held ones and the shown one at once.
    for (wl_resource* held : s->heldLate) releaseBuffer(st, held);
    s->heldLate.clear();
    if (s->committed && st->releaseLate && s->attached)
      s->heldLate.push_back(s->committed);
    else if (s->committed)
      releaseBuffer(st, s->committed);
    s->committed = s->attached;
    // The reference copy for later write checks. It is taken after the releases above, which would
    // clear it if this same buffer had been among them.
    if (s->committed && st->watches.count(s->committed))
      st->watches[s->committed]->committedBytes = bytesOf(s->committed);
    wl_shm_buffer* fresh = s->committed ? wl_shm_buffer_get(s->committed) : nullptr;
    // Judged only when the shown buffer changes, and before the bounds are reset: a 200x100 buffer
    // needs bounds reaching from 0,0 or less to at least 200,100. A null buffer gives false.
    s->damagedWhole = fresh && s->damageBounds[0] <= 0 && s->damageBounds[1] <= 0 &&
                      s->damageBounds[2] >= wl_shm_buffer_get_width(fresh) &&
                      s->damageBounds[3] >= wl_shm_buffer_get_height(fresh);
  }
  // Damage and the attach last for one commit, so they are emptied; scale and destination stay
  // pending, and hold for later commits until changed.
  std::fill(std::begin(s->damageBounds), std::end(s->damageBounds), 0);
  s->attached = nullptr;
  s->attachPending = false;
  s->scale = s->pendingScale;
  s->destination = s->pendingDestination;
  // Added after those still unanswered, so that while frames are held they are later done in the
  // order they were committed.
  s->frames.insert(s->frames.end(), s->newFrames.begin(), s->newFrames.end());
  s->newFrames.clear();
  // Looked up again, since a commit with no attach still shows the earlier buffer and has to be
  // judged against its damage.
  wl_shm_buffer* shown = s->committed ? wl_shm_buffer_get(s->committed) : nullptr;
  if (shown) takeDamage(st, r, s, shown);
  s->damage.clear();
  s->damageAll = false;
  // Without a viewport destination, the surface's size is the buffer's divided by the scale, which
  // must come out whole: 201x100 at scale 2 is reported, as 201 % 2 is 1. Testing for a scale
  // below 1 first keeps a zero out of the division.
  if (shown && s->destination.first < 0) {
    const int width = wl_shm_buffer_get_width(shown), height = wl_shm_buffer_get_height(shown);
    if (s->scale < 1 || width % s->scale != 0 || height % s->scale != 0)
      st->violations.push_back("surface@" + std::to_string(wl_resource_get_id(r)) + " shows " +
                               std::to_string(width) + "x" + std::to_string(height) +
                               " at buffer scale " + std::to_string(s->scale));
  }
  // A layer surface commits once without a buffer and waits for this configure to learn its size.
  // The scale goes first, so that the client knows it when it draws for that size. Later
  // configures come from rescaleOutput.
  if (s->layer && !s->configured && !s->closed) {
    s->configured = true;
    if (s->fractionalScale && !st->scaleOnceShown && s->output->preferredScale > 0)
      wp_fractional_scale_v1_send_preferred_scale(s->fractionalScale,
                                                  (uint32_t)s->output->preferredScale);
    zwlr_layer_surface_v1_send_configure(s->layer, st->serial++, (uint32_t)s->output->width,
                                         (uint32_t)s->output->height);
  }
  // Unlike above, the output is tested here, because a surface without a layer role has none and
  // can still show a buffer.
  if (shown && !s->shownOnce) {
    s->shownOnce = true;
    if (s->fractionalScale && st->scaleOnceShown && s->output && s->output->preferredScale > 0)
      wp_fractional_scale_v1_send_preferred_scale(s->fractionalScale,
                                                  (uint32_t)s->output->preferredScale);
  }
  if (!st->holdFrames) st->fireFrames(*s);
}
void surfaceTransform(wl_client*, wl_resource*, int32_t) {}
void surfaceScale(wl_client*, wl_resource* r, int32_t scale) {
  surface(r)->pendingScale = scale;
}
// Surfaces are created at version 4 and this request came with version 5, so the entry just fills
// its place in the table.
void surfaceOffset(wl_client*, wl_resource*, int32_t, int32_t) {}

// The entries are matched to requests by position, in the protocol's order, so two with the same
// signature can be swapped without an error from the compiler.
const struct wl_surface_interface kSurfaceImpl = {
    destroyRequest, surfaceAttach,       surfaceDamage, surfaceFrame,
    surfaceRegion,  surfaceRegion,       surfaceCommit, surfaceTransform,
    surfaceScale,   surfaceDamageBuffer, surfaceOffset};

// Runs for the client's own destroy request and when the client goes.
void surfaceDestroyed(wl_resource* r) {
  Surface* s = surface(r);
  if (!s) return;
  // Checked while both ids can still be read: the client is to destroy a surface's viewport and
  // fractional-scale objects before the surface.
  for (wl_resource* addOn : {s->viewport, s->fractionalScale})
    if (addOn)
      stateOf(r)->violations.push_back(std::string(wl_resource_get_class(addOn)) + "@" +
                                       std::to_string(wl_resource_get_id(addOn)) +
                                       " outlived surface@" +
                                       std::to_string(wl_resource_get_id(r)));
  s->destroyed = true;
  if (stateOf(r)->keyboardFocus == r) stateOf(r)->keyboardFocus = nullptr;
  s->resource = nullptr;
  s->committed = s->attached = nullptr;
  // Its callbacks go with it, never done.
  std::vector<wl_resource*> frames = s->frames;
  // Works on a copy, because destroying a callback makes frameDestroyed erase it from the
  // surface's own lists.
  frames.insert(frames.end(), s->newFrames.begin(), s->newFrames.end());
  for (wl_resource* f : frames) wl_resource_destroy(f);
}

// wl_region, which the display does not use.
const struct wl_region_interface kRegionImpl = {
    destroyRequest, [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}};

// wl_compositor.

void createSurface(wl_client* client, wl_resource* r, uint32_t id) {
  // The resource carries the state, not its Surface, so handlers find the record by searching for
  // the resource.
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

// A client needs wl_compositor to make surfaces, so this is where clients are noted for
// dropClients and the destructor. One that binds other globals alone is not in the list.
void bindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_compositor_interface, (int)version, id);
  wl_resource_set_implementation(r, &kCompositorImpl, data, nullptr);
  State* st = (State*)data;
  // A client may bind the global more than once; it is to be listed and watched once.
  if (std::find(st->clients.begin(), st->clients.end(), client) != st->clients.end()) return;
  st->clients.push_back(client);
  auto watch = std::make_unique<State::ClientWatch>();
  watch->state = st;
  // Keeps the list free of clients that are gone, which the loops that destroy clients until it is
  // empty depend on.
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

// Size, anchors, margins and acks are accepted without effect: a configure carries the output's
// logical size whatever the client asked for. Entries are matched by position.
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
  // From here on the surface gets no configure or closed event, as those are sent through layer.
  if (Surface* s = layerSurface(r)) s->layer = nullptr;
}

void getLayerSurface(wl_client* client, wl_resource* r, uint32_t id, wl_resource* surfaceResource,
                     wl_resource* output, uint32_t, const char*) {
  State* st = stateOf(r);
  Surface* s = st->surfaceOf(surfaceResource);
  s->layer =
      wl_resource_create(client, &zwlr_layer_surface_v1_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(s->layer, &kLayerSurfaceImpl, st, layerSurfaceDestroyed);
  // A client that names no output gets the first one made, so there must be at least one.
  s->output = output ? (Output*)wl_resource_get_user_data(output) : st->outputs[0].get();
}
const struct zwlr_layer_shell_v1_interface kLayerShellImpl = {getLayerSurface, destroyRequest};

void bindLayerShell(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &zwlr_layer_shell_v1_interface, (int)version, id);
  wl_resource_set_implementation(r, &kLayerShellImpl, data, nullptr);
}

// wp_viewporter: a surface's viewport, whose destination is
// double-buffered state of the surface. Resource data is the state.

Surface* viewportSurface(wl_resource* r) {
  return stateOf(r)->surfaceWith(&Surface::viewport, r);
}

void viewportSetDestination(wl_client*, wl_resource* r, int32_t width, int32_t height) {
  Surface* s = viewportSurface(r);
  // Both tests are needed: the record of a destroyed surface still holds its viewport, so the
  // search finds it.
  if (!s || s->destroyed) {
    wl_resource_post_error(r, WP_VIEWPORT_ERROR_NO_SURFACE, "its surface is gone");
    return;
  }
  // -1 x -1 unsets the destination, and otherwise both sides must be positive: 800 x -1 and 0 x 0
  // are protocol errors.
  if (!((width == -1 && height == -1) || (width > 0 && height > 0))) {
    wl_resource_post_error(r, WP_VIEWPORT_ERROR_BAD_VALUE, "destination %dx%d", width, height);
    return;
  }
  s->pendingDestination = {width, height};
}

const struct wp_viewport_interface kViewportImpl = {
    destroyRequest, [](wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t, wl_fixed_t, wl_fixed_t) {},
    viewportSetDestination};

// Its surface shows its buffers unscaled from the next commit on.
void viewportDestroyed(wl_resource* r) {
  Surface* s = viewportSurface(r);
  if (!s) return;
  s->viewport = nullptr;
  // Only the pending value is reset, so the old destination stays in effect until the commit.
  s->pendingDestination = {-1, -1};
}

void getViewport(wl_client* client, wl_resource* r, uint32_t id, wl_resource* surfaceResource) {
  State* st = stateOf(r);
  Surface* s = st->surfaceOf(surfaceResource);
  // A surface has at most one viewport, so a second request is a protocol error. After the first
  // is destroyed, a new one may be made.
  if (s->viewport) {
    wl_resource_post_error(r, WP_VIEWPORTER_ERROR_VIEWPORT_EXISTS, "a second viewport");
    return;
  }
  s->viewport = wl_resource_create(client, &wp_viewport_interface, 1, id);
  wl_resource_set_implementation(s->viewport, &kViewportImpl, st, viewportDestroyed);
}
const struct wp_viewporter_interface kViewporterImpl = {destroyRequest, getViewport};

void bindViewporter(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wp_viewporter_interface, (int)version, id);
  wl_resource_set_implementation(r, &kViewporterImpl, data, nullptr);
}

// wp_fractional_scale_manager_v1.

const struct wp_fractional_scale_v1_interface kFractionalScaleImpl = {destroyRequest};

void fractionalScaleDestroyed(wl_resource* r) {
  if (Surface* s = stateOf(r)->surfaceWith(&Surface::fractionalScale, r))
    s->fractionalScale = nullptr;
}

void getFractionalScale(wl_client* client, wl_resource* r, uint32_t id,
                        wl_resource* surfaceResource) {
  State* st = stateOf(r);
  Surface* s = st->surfaceOf(surfaceResource);
  if (s->fractionalScale) {
    wl_resource_post_error(r, WP_FRACTIONAL_SCALE_MANAGER_V1_ERROR_FRACTIONAL_SCALE_EXISTS,
                           "a second fractional-scale object");
    return;
  }
  // With scaleOnceShown the client is told 120, a scale of 1, right away, and has to redraw when
  // the real one follows its first buffer. Otherwise nothing is sent here.
  s->fractionalScale = wl_resource_create(client, &wp_fractional_scale_v1_interface, 1, id);
  wl_resource_set_implementation(s->fractionalScale, &kFractionalScaleImpl, st,
                                 fractionalScaleDestroyed);
  // Before the surface is on any output.
  if (st->scaleOnceShown) wp_fractional_scale_v1_send_preferred_scale(s->fractionalScale, 120);
}
const struct wp_fractional_scale_manager_v1_interface kFractionalScaleManagerImpl = {
    destroyRequest, getFractionalScale};

void bindFractionalScaleManager(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r =
      wl_resource_create(client, &wp_fractional_scale_manager_v1_interface, (int)version, id);
  wl_resource_set_implementation(r, &kFractionalScaleManagerImpl, data, nullptr);
}

// Outputs: resource data is the output.

const struct wl_output_interface kOutputImpl = {destroyRequest};

void outputDestroyed(wl_resource* r) {
  // Also drops the pairs of xdg-outputs made from this wl_output, whose done event would go to a
  // resource that is gone. Those xdg-outputs live on but are told nothing more.
  Output* o = (Output*)wl_resource_get_user_data(r);
  o->resources.erase(std::remove(o->resources.begin(), o->resources.end(), r), o->resources.end());
  auto& xdg = o->xdgOutputs;
  xdg.erase(std::remove_if(xdg.begin(), xdg.end(), [r](const auto& x) { return x.second == r; }),
            xdg.end());
}

// Its modes (the current one first), its scale and done.
void tellOutputDetails(Output* o, wl_resource* r) {
  // Rates are in mHz, so 60000 is 60 Hz. The preferred mode goes out without the current flag, so
  // a client must not take it for the size in use.
  wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, o->modeWidth, o->modeHeight, 60000);
  if (o->preferredModeWidth > 0 && o->preferredModeHeight > 0)
    wl_output_send_mode(r, WL_OUTPUT_MODE_PREFERRED, o->preferredModeWidth, o->preferredModeHeight,
                        60000);
  wl_output_send_scale(r, o->scale);
  wl_output_send_done(r);
}

void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  Output* o = (Output*)data;
  wl_resource* r = wl_resource_create(client, &wl_output_interface, (int)version, id);
  wl_resource_set_implementation(r, &kOutputImpl, o, outputDestroyed);
  o->resources.push_back(r);
  // The position is the logical one; outputs stand in a row, so y is 0. The physical size, 300 by
  // 200 mm, is the same for each.
  wl_output_send_geometry(r, o->x, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "fake", "fake",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  // The name event exists from version 4 on, and an older client would not know it.
  if (version >= WL_OUTPUT_NAME_SINCE_VERSION) wl_output_send_name(r, o->name.c_str());
  if (!o->detailsHeld) tellOutputDetails(o, r);
}

// xdg-output (version 3: each change ends with wl_output.done, which an
// output whose details are held sends with them). Resource data is the
// output.

void sendXdgOutput(Output* o, wl_resource* xdg, wl_resource* output) {
  zxdg_output_v1_send_logical_position(xdg, o->x, 0);
  zxdg_output_v1_send_logical_size(xdg, o->width, o->height);
  if (wl_resource_get_version(xdg) >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION)
    zxdg_output_v1_send_name(xdg, o->name.c_str());
  // Before version 3 an xdg-output ends its changes with its own done. From version 3
  // wl_output.done does it, which must not go out while details are held, or the client would take
  // the output as fully described without its mode.
  if (wl_resource_get_version(xdg) < 3)
    zxdg_output_v1_send_done(xdg);
  else if (!o->detailsHeld)
    wl_output_send_done(output);
}

void xdgOutputDestroyed(wl_resource* r) {
  auto& xdg = ((Output*)wl_resource_get_user_data(r))->xdgOutputs;
  xdg.erase(std::remove_if(xdg.begin(), xdg.end(), [r](const auto& x) { return x.first == r; }),
            xdg.end());
}

const struct zxdg_output_v1_interface kXdgOutputImpl = {destroyRequest};

void getXdgOutput(wl_client* client, wl_resource* r, uint32_t id, wl_resource* output) {
  // The user data of an xdg-output is the Output itself, so that it can be told of changes even by
  // way of rescaleOutput.
  Output* o = (Output*)wl_resource_get_user_data(output);
  wl_resource* xdg =
      wl_resource_create(client, &zxdg_output_v1_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(xdg, &kXdgOutputImpl, o, xdgOutputDestroyed);
  o->xdgOutputs.push_back({xdg, output});
  sendXdgOutput(o, xdg, output);
}
const struct zxdg_output_manager_v1_interface kXdgOutputManagerImpl = {destroyRequest,
                                                                       getXdgOutput};

void bindXdgOutputManager(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &zxdg_output_manager_v1_interface, (int)version, id);
  wl_resource_set_implementation(r, &kXdgOutputManagerImpl, data, nullptr);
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
  // The size includes the terminating NUL, which the XKB text format counts as part of the keymap.
  const size_t size = st->keymap.size() + 1;
  int fd = memfd_create("fake-keymap", MFD_CLOEXEC);
  // If the file can't be made or filled, the keyboard still exists and gets key events, but no
  // keymap.
  if (fd < 0 || write(fd, st->keymap.c_str(), size) != (ssize_t)size) {
    if (fd >= 0) close(fd);
    return;
  }
  wl_keyboard_send_keymap(k, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  // libwayland duplicates the descriptor when it queues the event, so this one can be closed at
  // once.
  close(fd);
}
// Stands for get_pointer and get_touch; the seat announces a keyboard alone, so a client has no
// reason to ask for them.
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
  // The read sets the counter back to zero, so several calls of run() may come as one wake-up; the
  // whole queue is therefore taken, not one item.
  if (read(fd, &count, sizeof count) < 0) return 0;
  std::vector<std::function<void(State&)>> work;
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    // Taken out under the lock and run without it, so that other threads can queue more meanwhile.
    // Work must not call run() itself: it would wait for the very thread it is on.
    work.swap(st->work);
  }
  for (auto& w : work) w(*st);
  // Flushed before the work counts as finished, so events sent by it are already on their way to
  // the clients when run() returns.
  wl_display_flush_clients(st->display);
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    st->finished += (int)work.size();
  }
  st->doneCv.notify_all();
  return 0;
}

}  // namespace

namespace {

// Right of the outputs made before, unplugged ones too.
int addOutput(State& st, const FakeCompositor::OutputSpec& spec) {
  auto o = std::make_unique<Output>();
  o->index = (int)st.outputs.size();
  o->name = "FAKE-" + std::to_string(o->index + 1);
  // After outputs 1920 and 1280 wide, the third stands at x = 3200. Unplugged ones keep their
  // place, so positions are not used twice.
  for (const auto& before : st.outputs) o->x = std::max(o->x, before->x + before->width);
  o->width = spec.width;
  o->height = spec.height;
  o->scale = spec.scale;
  o->preferredScale = spec.preferredScale;
  o->modeWidth = spec.modeWidth;
  o->modeHeight = spec.modeHeight;
  // Without a given mode it follows from the logical size, and a fractional scale wins over the
  // whole one: 1280x720 at preferredScale 180 gives 1920x1080, and at scale 2 with no
  // preferredScale 2560x1440.
  if (o->modeWidth <= 0 || o->modeHeight <= 0) {
    const bool fractional = spec.preferredScale > 0;
    o->modeWidth =
        fractional ? scaledLength(spec.width, spec.preferredScale) : spec.width * spec.scale;
    o->modeHeight =
        fractional ? scaledLength(spec.height, spec.preferredScale) : spec.height * spec.scale;
  }
  o->preferredModeWidth = spec.preferredModeWidth;
  o->preferredModeHeight = spec.preferredModeHeight;
  o->detailsHeld = spec.detailsHeld;
  // The raw pointer given to libwayland outlives the move below, since moving the unique_ptr
  // leaves the Output where it is.
  o->global =
      wl_global_create(st.display, &wl_output_interface, st.outputVersion, o.get(), bindOutput);
  st.outputs.push_back(std::move(o));
  return (int)st.outputs.size() - 1;
}

FakeCompositor::Options optionsOf(const std::vector<std::pair<int, int>>& outputs,
                                  const std::string& keymap) {
  FakeCompositor::Options options;
  for (const auto& size : outputs) {
    FakeCompositor::OutputSpec o;
    o.width = size.first;
    o.height = size.second;
    options.outputs.push_back(o);
  }
  options.keymap = keymap;
  return options;
}

}  // namespace

FakeCompositor::FakeCompositor(const std::string& runtimeDir,
                               const std::vector<std::pair<int, int>>& outputs,
                               const std::string& keymap)
    : FakeCompositor(runtimeDir, optionsOf(outputs, keymap)) {}

FakeCompositor::FakeCompositor(const std::string& runtimeDir, const Options& options)
    : state_(new State) {
  State& st = *state_;
  st.keymap = options.keymap;
  st.scaleOnceShown = options.scaleOnceShown;
  st.releaseLate = options.releaseLate;
  st.display = wl_display_create();
  st.loop = wl_display_get_event_loop(st.display);
  std::string path = runtimeDir + "/fake-0";
  // wl_display_add_socket names sockets in $XDG_RUNTIME_DIR.
  const char* before = getenv("XDG_RUNTIME_DIR");
  // Copied, because setenv may invalidate the string that getenv returned.
  std::string saved = before ? before : "";
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  // libwayland reads the variable in this call, so it need point to runtimeDir only around it.
  // socket_ is set only if the socket could be made.
  if (wl_display_add_socket(st.display, "fake-0") == 0) socket_ = "fake-0";
  if (before)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  wl_display_init_shm(st.display);
  wl_global_create(st.display, &wl_compositor_interface, 4, &st, bindCompositor);
  if (options.layerShell)
    wl_global_create(st.display, &zwlr_layer_shell_v1_interface, 4, &st, bindLayerShell);
  if (options.xdgOutputVersion > 0)
    wl_global_create(st.display, &zxdg_output_manager_v1_interface, options.xdgOutputVersion, &st,
                     bindXdgOutputManager);
  if (options.viewporter)
    wl_global_create(st.display, &wp_viewporter_interface, 1, &st, bindViewporter);
  if (options.fractionalScale)
    wl_global_create(st.display, &wp_fractional_scale_manager_v1_interface, 1, &st,
                     bindFractionalScaleManager);
  // Has to come before the outputs, as addOutput reads it for their globals.
  st.outputVersion = options.outputVersion;
  for (const OutputSpec& spec : options.outputs) addOutput(st, spec);
  if (!options.keymap.empty()) wl_global_create(st.display, &wl_seat_interface, 5, &st, bindSeat);
  st.wake = eventfd(0, EFD_CLOEXEC);
  st.wakeSource = wl_event_loop_add_fd(st.loop, st.wake, WL_EVENT_READABLE, runWork, &st);
  // Started last, when the globals and the wake-up source are in place, because from here on the
  // display belongs to this thread.
  st.thread = std::thread([&st] {
    while (!st.stop) {
      // The dispatch blocks without a timeout, so events queued by the last round must be flushed
      // first or clients would wait for them.
      wl_display_flush_clients(st.display);
      wl_event_loop_dispatch(st.loop, -1);
    }
  });
}

FakeCompositor::~FakeCompositor() {
  // The clients are destroyed on the compositor thread while the state still stands, because their
  // resources' destroy handlers use it. With stop set, the loop ends once this round is
  // dispatched.
  run([](State& st) {
    st.stop = true;
    while (!st.clients.empty()) wl_client_destroy(st.clients.back());
  });
  state_->thread.join();
  // The source goes before the display, whose event loop it belongs to, and the descriptor is
  // closed when nothing watches it any more.
  wl_event_source_remove(state_->wakeSource);
  wl_display_destroy(state_->display);
  close(state_->wake);
}

// Has the compositor thread carry out the work and waits for it, which is why callers may capture
// their own locals by reference.
void FakeCompositor::run(const std::function<void(State&)>& work) {
  State& st = *state_;
  std::unique_lock<std::mutex> lock(st.mutex);
  st.work.push_back(work);
  // With 4 items queued before, the ticket is 5, and the wait ends once finished reaches 5.
  // Waiting lets go of the mutex, which runWork needs to take the queue.
  const int ticket = ++st.queued;
  uint64_t one = 1;
  if (write(st.wake, &one, sizeof one) < 0) return;
  st.doneCv.wait(lock, [&] { return st.finished >= ticket; });
}

void FakeCompositor::holdFrames(bool hold) {
  run([hold](State& st) {
    st.holdFrames = hold;
    // Letting go answers at once what has piled up, rather than waiting for another commit that
    // the client may not make before it hears done.
    if (hold) return;
    for (auto& s : st.surfaces)
      if (!s->destroyed) st.fireFrames(*s);
  });
}

// The index must be that of an output already made; it stays valid after an unplug, because
// records are not removed.
void FakeCompositor::unplugOutput(int index, bool closeFirst, bool framesDoneAfter) {
  run([index, closeFirst, framesDoneAfter](State& st) {
    Output* o = st.outputs[(size_t)index].get();
    for (auto& s : st.surfaces) {
      if (s->output != o || s->destroyed || !s->layer) continue;
      if (closeFirst) zwlr_layer_surface_v1_send_closed(s->layer);
      // Without closeFirst the surfaces stay open as far as the checks go, so destroying a buffer
      // they show is still reported.
      s->closed = closeFirst;
    }
    o->unplugged = true;
    // Withdraws the global but does not free it, so a client whose bind is already under way does
    // no harm. wl_outputs bound before stay alive.
    wl_global_remove(o->global);
    // The frames are answered here even while holdFrames is set, to let a client hear done for an
    // output that has gone.
    if (!framesDoneAfter) return;
    for (auto& s : st.surfaces)
      if (s->output == o && !s->destroyed) st.fireFrames(*s);
  });
}

int FakeCompositor::plugOutput(const OutputSpec& spec) {
  int index = -1;
  // The output is announced to connected clients through the new global; the index returned is
  // what the other methods take.
  run([&spec, &index](State& st) { index = addOutput(st, spec); });
  return index;
}

void FakeCompositor::sendOutputDetails(int index) {
  run([index](State& st) {
    Output* o = st.outputs[(size_t)index].get();
    o->detailsHeld = false;
    for (wl_resource* r : o->resources) tellOutputDetails(o, r);
  });
}

void FakeCompositor::closeSurfaceOn(int index) {
  run([index](State& st) {
    for (auto& s : st.surfaces) {
      if (s->output != st.outputs[(size_t)index].get() || s->destroyed || !s->layer) continue;
      zwlr_layer_surface_v1_send_closed(s->layer);
      // After this, commits and rescales send the surface no configure, and its buffer may be
      // destroyed while shown.
      s->closed = true;
    }
  });
}

void FakeCompositor::tapKey(uint32_t key) {
  run([key](State& st) {
    // The live surface made last gets the keys. With none, nothing is sent and the focus is
    // cleared.
    wl_resource* on = nullptr;
    for (auto& s : st.surfaces)
      if (!s->destroyed) on = s->resource;
    for (wl_resource* k : st.keyboards) {
      if (!on) break;
      wl_array keys;
      wl_array_init(&keys);
      // Each tap enters the surface anew with no keys held, so it works without enterKeyboard
      // before it. No leave is sent.
      wl_keyboard_send_enter(k, st.serial++, on, &keys);
      wl_array_release(&keys);
      wl_keyboard_send_key(k, st.serial++, 0, key, WL_KEYBOARD_KEY_STATE_PRESSED);
      wl_keyboard_send_key(k, st.serial++, 0, key, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    st.keyboardFocus = on;
  });
}

void FakeCompositor::enterKeyboard(const std::vector<uint32_t>& held) {
  run([held](State& st) {
    wl_resource* on = nullptr;
    for (auto& s : st.surfaces)
      if (!s->destroyed) on = s->resource;
    // Without a live surface the focus stays as it was, unlike in tapKey.
    if (!on) return;
    for (wl_resource* k : st.keyboards) {
      wl_array keys;
      wl_array_init(&keys);
      // wl_array_add grows the array and returns the new slot, into which the key code is written.
      for (uint32_t key : held) *(uint32_t*)wl_array_add(&keys, sizeof key) = key;
      wl_keyboard_send_enter(k, st.serial++, on, &keys);
      wl_array_release(&keys);
    }
    st.keyboardFocus = on;
  });
}

void FakeCompositor::sendKey(uint32_t key, bool pressed) {
  run([key, pressed](State& st) {
    // Needs a focus from enterKeyboard or tapKey; before that, or after the focused surface is
    // destroyed, the key is dropped.
    if (!st.keyboardFocus) return;
    for (wl_resource* k : st.keyboards)
      wl_keyboard_send_key(
          k, st.serial++, 0, key,
          pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  });
}

void FakeCompositor::dropClients() {
  // Destroying a client runs the listener from bindCompositor, which takes it off the list, so the
  // loop comes to an end.
  run([](State& st) {
    while (!st.clients.empty()) wl_client_destroy(st.clients.back());
  });
}

void FakeCompositor::protocolErrorOnSurface() {
  run([](State& st) {
    for (auto& s : st.surfaces) {
      // The first live surface is enough, since a protocol error is fatal to the client's whole
      // connection.
      if (s->destroyed) continue;
      wl_resource_post_error(s->resource, WL_SURFACE_ERROR_INVALID_TRANSFORM, "a test's error");
      break;
    }
  });
}

void FakeCompositor::rescaleOutput(int index, int preferredScale, int width, int height) {
  run([index, preferredScale, width, height](State& st) {
    Output* o = st.outputs[(size_t)index].get();
    // Compared before the new size is stored, because a change of scale alone needs no new
    // configure.
    const bool resized = width != o->width || height != o->height;
    o->preferredScale = preferredScale;
    o->width = width;
    o->height = height;
    // The output's mode and whole-number scale stay as they were, so the caller picks numbers that
    // fit: a 1920x1080 mode is 1536x864 at 150, as 1536 * 150 / 120 = 1920.
    for (const auto& xdg : o->xdgOutputs) sendXdgOutput(o, xdg.first, xdg.second);
    for (auto& s : st.surfaces) {
      if (s->output != o || s->destroyed) continue;
      if (s->fractionalScale)
        wp_fractional_scale_v1_send_preferred_scale(s->fractionalScale, (uint32_t)preferredScale);
      // A surface not configured yet is left out, as its first commit will send it the new size.
      if (resized && s->layer && s->configured && !s->closed)
        zwlr_layer_surface_v1_send_configure(s->layer, st.serial++, (uint32_t)width,
                                             (uint32_t)height);
    }
  });
}

// A snapshot in order of creation, destroyed surfaces included, so a surface keeps its position
// from one call to the next.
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
      if (wl_shm_buffer* shm = s->committed ? wl_shm_buffer_get(s->committed) : nullptr) {
        v.bufferWidth = wl_shm_buffer_get_width(shm);
        v.bufferHeight = wl_shm_buffer_get_height(shm);
      }
      v.bufferScale = s->scale;
      v.damagedWhole = s->damagedWhole;
      v.seen = s->seen;
      v.seenWidth = s->seenWidth;
      // Counts the committed callbacks that wait for done, not those asked for since the last
      // commit.
      v.framesPending = (int)s->frames.size();
      v.hasViewport = s->viewport != nullptr;
      v.hasFractionalScale = s->fractionalScale != nullptr;
      v.viewportWidth = s->destination.first;
      v.viewportHeight = s->destination.second;
      out.push_back(v);
    }
  });
  return out;
}

std::vector<std::string> FakeCompositor::violations() {
  std::vector<std::string> out;
  // Copied on the compositor thread, which adds to the list. A write to a held buffer shows up
  // here only after the next commit or release has checked that buffer.
  run([&out](State& st) { out = st.violations; });
  return out;
}
