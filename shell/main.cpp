// SPDX-License-Identifier: MIT
// The C runtime calls main even in a GUI-subsystem program; it hands over to
// WinMain with the program's name skipped, as the system would.
#include "program_entry.h"

int main() {
  return WinMain(GetModuleHandleA(NULL), NULL,
                 const_cast<LPSTR>(skipProgramName(GetCommandLineA())), SW_SHOWDEFAULT);
}
