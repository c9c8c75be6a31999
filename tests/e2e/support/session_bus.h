// SPDX-License-Identifier: MIT
// A private session bus for whole-program tests, and the session screen
// locker's stand-in on one (hamon-screensaver-double).
#ifndef HAMON_TESTS_E2E_SESSION_BUS_H
#define HAMON_TESTS_E2E_SESSION_BUS_H

#include <string>
#include <vector>

#include "e2e_support.h"

// A session bus that starts no services, its configuration and socket in
// `dir`: its address, or "" (the test failing) when it did not start.
std::string startSessionBus(Child& bus, const std::string& dir);

// The double `program` in `mode` on the bus that `environment` (entries as
// in Child::environment) names, noting its calls in the file `calls`; true
// once it owns the locker's name.
bool startScreensaverDouble(Child& locker, const std::string& program, const std::string& mode,
                            const std::vector<std::string>& environment, const std::string& calls);

// How often the double was called with `member` (Lock, GetActive).
long screensaverCalls(const std::string& calls, const std::string& member);

#endif
