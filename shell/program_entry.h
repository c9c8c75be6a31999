// SPDX-License-Identifier: MIT
// Where the program starts: the single-instance probe, the mode dispatch and
// the message loop.
#ifndef HAMON_SHELL_PROGRAM_ENTRY_H
#define HAMON_SHELL_PROGRAM_ENTRY_H

#include "win32.h"

// The process command line with the program's own name and the blanks after
// it skipped, pointing into the same text. A quoted name runs to the closing
// quote (a double-byte lead byte always takes the byte after it along); an
// unquoted one runs to the first byte of 32 or less.
const char* skipProgramName(const char* processCommandLine);

// `commandLine` is the text after the program's name. Always returns 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand);

#endif
