// SPDX-License-Identifier: MIT
// GoogleTest's Notification is built on std::mutex, which mingw-w64's win32
// thread model lacks. This event-based one takes its place when GoogleTest
// is compiled for Windows (only GoogleTest's own thread tests use it).
#ifndef HAMON_MINGW_GTEST_NOTIFICATION_H
#define HAMON_MINGW_GTEST_NOTIFICATION_H

#include <windows.h>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventA(NULL, TRUE, FALSE, NULL)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif
