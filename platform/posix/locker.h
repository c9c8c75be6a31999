// PASSWORD.CPL's stand-in: the password check handed to a real screen locker.
#ifndef HAMON_PLATFORM_POSIX_LOCKER_H
#define HAMON_PLATFORM_POSIX_LOCKER_H

#include <cstdint>
#include <string>
#include <vector>

#include "windows_api.h"

namespace posix_layer {

struct LockerCommand {
  std::string path;               // the program to run
  std::vector<std::string> argv;  // its arguments, argv[0] as it was named
};

// The locker: the command line of $HAMON_LOCKER (split on blanks, no shell)
// if it holds one, else xsecurelock found on PATH. False when that program
// is not an executable file.
bool findLocker(LockerCommand* command);
bool lockerAvailable();

// Lets go of the saver's grabs and shows the cursor, runs the locker while
// the saver's messages keep being dispatched, then takes the grabs back and
// hides the cursor. Non-zero only when the locker ended by itself with exit
// status 0: the user unlocked it.
BOOL WINAPI lockerVerifyScreenSavePwd(HWND parent);

// GetMessageA's wait: the display's, also ended when a running locker ends.
bool waitForInput(int64_t timeoutMs);

}  // namespace posix_layer

#endif
