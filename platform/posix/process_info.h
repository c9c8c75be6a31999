// Helpers of the process part of the layer, visible to its tests.
#ifndef HAMON_PLATFORM_POSIX_PROCESS_INFO_H
#define HAMON_PLATFORM_POSIX_PROCESS_INFO_H

#include <string>
#include <vector>

namespace posix_layer {

// The Windows form of a command line: arguments joined by blanks, those that
// hold blanks (or nothing) in double quotes.
std::string buildCommandLine(int argc, const char* const* argv);
// CP932 bytes to UTF-8; bytes that are not CP932 become '?'.
std::string cp932ToUtf8(const char* text);

}  // namespace posix_layer

#endif
