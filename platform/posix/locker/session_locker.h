// SPDX-License-Identifier: MIT
// The session's own screen locker, reached on the session bus as
// org.freedesktop.ScreenSaver at /ScreenSaver (Plasma, GNOME and Xfce have
// one): the desktop's lock screen asks for the password, and the saver may
// close once the desktop is behind it.
#ifndef HAMON_PLATFORM_POSIX_LOCKER_SESSION_LOCKER_H
#define HAMON_PLATFORM_POSIX_LOCKER_SESSION_LOCKER_H

#include <cstdint>

namespace posix_layer {

// Whether the session bus answers and the locker's name has an owner there.
// Asks the bus once, waiting a second at most.
bool sessionLockerPresent();

// Asks the locker to lock and dispatches the saver's messages until it
// reports itself active (true). False when the attempt failed (the call was
// refused, the locker left the bus or was not active within a few seconds;
// the reason on standard error) and when a quit request came first (posted
// again for the program's own loop).
bool lockThroughSession();

// While an attempt runs: GetMessageA's wait, ended early by the bus too.
// False when nothing can arrive any more. Sets `waited` to false, without
// waiting, when no attempt runs.
bool waitForSessionLock(int64_t timeoutMs, bool* waited);

}  // namespace posix_layer

#endif
