/*
 * Creates the process's single display on the first call of display(), headless when HAMON_DISPLAY
 * is exactly "headless" and x11 for other values or none, and owns it until setDisplay replaces
 * it.
 */
#include "display.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "headless_display.h"

namespace posix_layer {
namespace {
std::unique_ptr<Display> current;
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
