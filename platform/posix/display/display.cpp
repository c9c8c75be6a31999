#include "display/display.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "display/headless/headless_display.h"

namespace posix_layer {
namespace {
std::unique_ptr<Display> current;
// How often a display that cannot watch a descriptor looks at it.
constexpr int64_t READABLE_POLL_MS = 20;
}  // namespace

bool Display::waitOrReadable(int64_t timeoutMs, int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (fd >= 0 && poll(&p, 1, 0) > 0) return true;
  return wait(timeoutMs < 0 ? READABLE_POLL_MS : std::min(timeoutMs, READABLE_POLL_MS));
}

Display& display() {
  if (!current) {
    const char* choice = std::getenv("HAMON_DISPLAY");
    if (choice && std::strcmp(choice, "headless") == 0)
      current.reset(newHeadlessDisplay(1024, 768));
    else
      current.reset(newX11Display());
  }
  return *current;
}

void setDisplay(Display* display) {
  current.reset(display);
}

HeadlessDisplay* newHeadlessDisplay(int width, int height) {
  return new HeadlessDisplay(width, height);
}

}  // namespace posix_layer
