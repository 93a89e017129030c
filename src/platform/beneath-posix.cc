#include "platform/beneath-posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

struct Root {
  char path[kMaxPathBytes];
  size_t length;
  int fd;
};

Root gRoots[2];
int gRootCount;

// Set once the kernel has said it has no openat2.
std::atomic<bool> gNoOpenat2;

// The longest registered root that `path` starts with: a root may lie
// inside the other.
const Root* RootOf(const char* path) {
  const Root* best = nullptr;
  for (int i = 0; i < gRootCount; ++i) {
    const Root& root = gRoots[i];
    if (strncmp(path, root.path, root.length) == 0 && (!best || root.length > best->length))
      best = &root;
  }
  return best;
}

int Openat2(int dirFd, const char* path, int flags, uint64_t resolve) {
  if (gNoOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  int fd = static_cast<int>(syscall(SYS_openat2, dirFd, path, &how, sizeof(how)));
  if (fd < 0 && errno == ENOSYS) gNoOpenat2.store(true, std::memory_order_relaxed);
  return fd;
}

// Where openat2 is missing: one component at a time, none of them a link.
int WalkDirectories(int dirFd, const char* relative, int flags) {
  char part[kMaxPathBytes];
  int fd = dirFd;
  for (const char* p = relative; *p;) {
    const char* slash = strchr(p, '/');
    size_t length = slash ? static_cast<size_t>(slash - p) : strlen(p);
    memcpy(part, p, length);
    part[length] = '\0';
    p += slash ? length + 1 : length;
    if (length == 0) continue;
    int next = -1;
    if (strcmp(part, "..") == 0) {
      errno = EXDEV;
    } else {
      int stepFlags = *p ? O_PATH : flags;
      next = openat(fd, part, stepFlags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    int error = errno;
    if (fd != dirFd) close(fd);
    errno = error;
    if (next < 0) return -1;
    fd = next;
  }
  return fd == dirFd ? openat(dirFd, ".", flags | O_DIRECTORY | O_CLOEXEC) : fd;
}

// Opens the directory `relative` (no trailing '/') beneath `dirFd`.
int OpenDirectoryBeneath(int dirFd, const char* relative, int flags) {
  if (relative[0] == '\0') return openat(dirFd, ".", flags | O_DIRECTORY | O_CLOEXEC);
  int fd = Openat2(dirFd, relative, flags | O_DIRECTORY,
                   RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return WalkDirectories(dirFd, relative, flags);
}

// The length of `path` without its trailing separators.
size_t TrimmedLength(const char* path) {
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  return length;
}

// The directory each thread used last, for each root and for paths under
// none: the walk and each transfer work in one directory pair at a time, so
// a path is resolved once per directory rather than once per call.
struct CachedDir {
  char path[kMaxPathBytes];
  size_t length = 0;
  int fd = -1;
  ~CachedDir() {
    if (fd >= 0) close(fd);
  }
};

thread_local CachedDir tCache[3];

// The directory `dir` (`length` bytes, not terminated) opened with `open`
// from `from`, or the cached one when it is the same.
int CachedOpen(CachedDir* cache, const char* dir, size_t length, int from) {
  if (cache->fd >= 0 && cache->length == length && memcmp(cache->path, dir, length) == 0)
    return cache->fd;
  if (length >= sizeof(cache->path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char copy[kMaxPathBytes];
  memcpy(copy, dir, length);
  copy[length] = '\0';
  int fd = from == AT_FDCWD ? open(copy, O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : OpenDirectoryBeneath(from, copy, O_PATH);
  if (fd < 0) return -1;
  if (cache->fd >= 0) close(cache->fd);
  cache->fd = fd;
  memcpy(cache->path, dir, length);
  cache->length = length;
  return fd;
}

}  // namespace

void RegisterRoot(const char* root, int fd) {
  if (gRootCount == 2) return;
  Root& entry = gRoots[gRootCount++];
  snprintf(entry.path, sizeof(entry.path), "%s", root);
  entry.length = strlen(entry.path);
  entry.fd = fd;
}

int ParentOf(const char* path, const char** name, char* nameBuffer, int nameSize) {
  size_t length = TrimmedLength(path);
  const Root* root = RootOf(path);
  const char* start = path;
  if (root) {
    start = path + (root->length < length ? root->length : length);
    if (start == path + length) {
      *name = ".";
      return root->fd;
    }
  }
  const char* end = path + length;
  const char* slash =
      static_cast<const char*>(memrchr(start, '/', static_cast<size_t>(end - start)));
  const char* last = slash ? slash + 1 : start;
  size_t nameLength = static_cast<size_t>(end - last);
  if (nameLength >= static_cast<size_t>(nameSize)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(nameBuffer, last, nameLength);
  nameBuffer[nameLength] = '\0';
  *name = nameBuffer;
  if (root) {
    if (!slash) return root->fd;
    return CachedOpen(&tCache[root - gRoots], start, static_cast<size_t>(slash - start), root->fd);
  }
  // "/a.c": the directory is "/" itself; "a.c": the current one.
  if (!slash) return CachedOpen(&tCache[2], ".", 1, AT_FDCWD);
  return CachedOpen(&tCache[2], path, slash == path ? 1 : static_cast<size_t>(slash - path),
                    AT_FDCWD);
}

int OpenDirectory(const char* path) {
  size_t length = TrimmedLength(path);
  if (length >= static_cast<size_t>(kMaxPathBytes)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char trimmed[kMaxPathBytes];
  memcpy(trimmed, path, length);
  trimmed[length] = '\0';
  const Root* root = RootOf(path);
  if (!root) return open(trimmed, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return OpenDirectoryBeneath(root->fd, trimmed + (root->length < length ? root->length : length),
                              O_RDONLY);
}

int OpenLinkTarget(const char* path, int flags) {
  const uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const Root* root = RootOf(path);
  if (root) return Openat2(root->fd, path + root->length, flags, resolve);
  char buffer[kMaxPathBytes];
  const char* name;
  int dir = ParentOf(path, &name, buffer, sizeof(buffer));
  return dir < 0 ? -1 : Openat2(dir, name, flags, resolve);
}

bool StatBeneath(const char* path, struct stat* st, bool* link) {
  char buffer[kMaxPathBytes];
  const char* name;
  *link = false;
  int dir = ParentOf(path, &name, buffer, sizeof(buffer));
  if (dir < 0 || fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st->st_mode)) return true;
  *link = true;
  int fd = OpenLinkTarget(path, O_PATH);
  bool ok = fd >= 0 && fstat(fd, st) == 0;
  if (fd >= 0) close(fd);
  // A way out of the tree is as good as no target.
  if (!ok) errno = ENOENT;
  return ok;
}
