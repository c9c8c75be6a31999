// SPDX-License-Identifier: MIT
// The displays' one diagnostics channel. HAMON_DEBUG names the displays
// whose failures are told ("wayland", "x11", "headless", or "all", several
// with commas between them: HAMON_DEBUG=wayland,x11); each is then one line
// on standard error, "hamon: wayland: ...". Without it nothing is written.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_DEBUG_LOG_H
#define HAMON_PLATFORM_POSIX_DISPLAY_DEBUG_LOG_H

namespace posix_layer {

// Whether HAMON_DEBUG names `area`.
bool debugLogging(const char* area);
// One line of `area`, printf-style, when HAMON_DEBUG names it.
void debugLog(const char* area, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace posix_layer

#endif
