// SPDX-License-Identifier: MIT
// The registry file on disk: which file, reading it without ever blocking
// or reading without bound, and replacing it without ever writing through
// a link or leaving half a file behind.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "registry/registry_file.h"

namespace posix_layer {

namespace {

int stepsBeforeFailure = 0;
void (*stepObserver)(const char* step) = nullptr;

bool copyPath(char* out, size_t capacity, const char* a, const char* b) {
  int n = std::snprintf(out, capacity, "%s%s", a, b);
  return n >= 0 && (size_t)n < capacity;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting whether the system took everything written.
  bool closeNow() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// The system call, or a failure with EIO when the fault injection says so.
#define REGISTRY_STEP(name, call) (registryStepFails(name) ? (errno = EIO, -1) : (call))

// The directories of the default location, made when they are missing.
void makeParents(const char* path) {
  char prefix[PATH_MAX];
  for (const char* slash = std::strchr(path + 1, '/'); slash; slash = std::strchr(slash + 1, '/')) {
    size_t length = (size_t)(slash - path);
    if (length >= sizeof prefix) return;
    std::memcpy(prefix, path, length);
    prefix[length] = 0;
    mkdir(prefix, 0700);
  }
}

bool writeAll(int fd, const char* bytes, size_t size) {
  while (size) {
    ssize_t n = REGISTRY_STEP("write", write(fd, bytes, size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= (size_t)n;
  }
  return true;
}

// A new file beside `target`, created by this call alone: never an existing
// file, never through a link.
int createTemporary(const char* target, char* temp, size_t capacity) {
  const char* slash = std::strrchr(target, '/');
  size_t dirLength = slash ? (size_t)(slash - target + 1) : 0;
  const char* base = target + dirLength;
  static unsigned counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned tag = (unsigned)now.tv_nsec ^ (unsigned)getpid() << 12 ^ ++counter * 2654435761u;
    int n = std::snprintf(temp, capacity, "%.*s.%s.%08x", (int)dirLength, target, base, tag);
    if (n <= 0 || (size_t)n >= capacity) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = REGISTRY_STEP("create temporary",
                           open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// After the rename, so that the new name lasts; the new file is in place
// whatever this answers.
void syncDirectoryOf(const char* target) {
  char dir[PATH_MAX];
  const char* slash = std::strrchr(target, '/');
  size_t length = slash ? (size_t)(slash - target) : 0;
  if (length == 0 && slash) length = 1;
  if (!slash) {
    dir[0] = '.';
    length = 1;
  } else {
    std::memcpy(dir, target, length);
  }
  dir[length] = 0;
  int fd = REGISTRY_STEP("open directory", open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return;
  int synced = REGISTRY_STEP("flush directory", fsync(fd));
  (void)synced;
  close(fd);
}

}  // namespace

void failRegistryStep(int n) {
  stepsBeforeFailure = n > 0 ? n : 0;
}

int registryStepsBeforeFailure() {
  return stepsBeforeFailure;
}

bool registryStepFails(const char* step) {
  if (stepObserver) stepObserver(step);
  return stepsBeforeFailure > 0 && --stepsBeforeFailure == 0;
}

void observeRegistrySteps(void (*observer)(const char* step)) {
  stepObserver = observer;
}

bool registryPath(char* out, size_t capacity) {
  if (capacity) out[0] = 0;
  if (const char* path = getenv("HAMON_REGISTRY")) return copyPath(out, capacity, path, "");
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return copyPath(out, capacity, config, "/hamon/registry.reg");
  const char* home = getenv("HOME");
  if (home && home[0]) return copyPath(out, capacity, home, "/.config/hamon/registry.reg");
  return capacity > 0;
}

LSTATUS readRegistry(RegistryText* text, bool* missing) {
  *missing = false;
  char path[PATH_MAX];
  if (!registryPath(path, sizeof path)) return ERROR_ACCESS_DENIED;
  if (!path[0]) {
    // Nowhere to keep a file (no home): a system that never stored a setting.
    *missing = true;
    return freshRegistry(text);
  }
  // A look before opening, so that no device or FIFO is ever opened; the
  // same checks after opening hold against a file swapped in between.
  struct stat before;
  if (REGISTRY_STEP("stat", stat(path, &before)) != 0) {
    if (errno != ENOENT) return ERROR_ACCESS_DENIED;
    *missing = true;
    return freshRegistry(text);
  }
  if (!S_ISREG(before.st_mode)) return ERROR_ACCESS_DENIED;
  if ((unsigned long long)before.st_size > REGISTRY_FILE_LIMIT) return ERROR_BADDB;
  FileDescriptor fd(
      REGISTRY_STEP("open", open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
  if (fd.get() < 0) return ERROR_ACCESS_DENIED;
  struct stat opened;
  if (REGISTRY_STEP("fstat", fstat(fd.get(), &opened)) != 0 || !S_ISREG(opened.st_mode))
    return ERROR_ACCESS_DENIED;
  if ((unsigned long long)opened.st_size > REGISTRY_FILE_LIMIT) return ERROR_BADDB;
  // One byte more than the file holds tells a file that grew while read.
  ByteBuffer bytes;
  size_t capacity = (size_t)opened.st_size + 1;
  if (!bytes.reserve(capacity)) return ERROR_NOT_ENOUGH_MEMORY;
  size_t got = 0;
  for (;;) {
    ssize_t n = REGISTRY_STEP("read", read(fd.get(), bytes.data() + got, capacity - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ERROR_ACCESS_DENIED;
    if (n == 0) break;
    got += (size_t)n;
    if (got == capacity) return ERROR_ACCESS_DENIED;
  }
  return decodeRegistryFile(bytes.data(), got, text);
}

LSTATUS writeRegistry(const RegistryText& text) {
  char path[PATH_MAX];
  if (!registryPath(path, sizeof path) || !path[0]) return ERROR_ACCESS_DENIED;
  ByteBuffer bytes;
  LSTATUS status = encodeRegistryFile(text, &bytes);
  if (status != ERROR_SUCCESS) return status;
  if (bytes.size() > REGISTRY_FILE_LIMIT) return ERROR_NOT_ENOUGH_MEMORY;

  makeParents(path);
  // A link stays a link: the file it leads to is the one replaced.
  char target[PATH_MAX];
  struct stat link;
  bool exists = REGISTRY_STEP("lstat", lstat(path, &link)) == 0;
  if (!exists && errno != ENOENT) return ERROR_ACCESS_DENIED;
  if (exists && S_ISLNK(link.st_mode)) {
    if (registryStepFails("realpath") || !realpath(path, target)) return ERROR_ACCESS_DENIED;
  } else {
    std::memcpy(target, path, std::strlen(path) + 1);
  }
  struct stat old;
  exists = REGISTRY_STEP("lstat target", lstat(target, &old)) == 0;
  if (!exists && errno != ENOENT) return ERROR_ACCESS_DENIED;
  if (exists && !S_ISREG(old.st_mode)) return ERROR_ACCESS_DENIED;

  char temp[PATH_MAX];
  FileDescriptor fd(createTemporary(target, temp, sizeof temp));
  if (fd.get() < 0) return ERROR_ACCESS_DENIED;
  if (exists) {
    // The new file keeps the old one's permissions and, where allowed, owner.
    fchmod(fd.get(), old.st_mode & 07777);
    int owned = fchown(fd.get(), old.st_uid, old.st_gid);
    (void)owned;
  }
  bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) &&
            REGISTRY_STEP("flush file", fsync(fd.get())) == 0 && fd.closeNow() &&
            REGISTRY_STEP("rename", rename(temp, target)) == 0;
  if (!ok) {
    unlink(temp);
    return ERROR_ACCESS_DENIED;
  }
  syncDirectoryOf(target);
  return ERROR_SUCCESS;
}

}  // namespace posix_layer
