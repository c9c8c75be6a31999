// SPDX-License-Identifier: MIT
// keeper: does nothing for a while, so that the Wine prefix keeps its
// desktop running between the programs of a test run.
//
//   keeper [SECONDS]        (600 unless given)
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  long seconds = argc > 1 ? std::strtol(argv[1], NULL, 10) : 600;
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}
