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

// `path` without the trailing separators, copied into `out`.
bool Trimmed(const char* path, char* out) {
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  if (length >= static_cast<size_t>(kMaxPathBytes)) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(out, path, length);
  out[length] = '\0';
  return true;
}

// The directory each thread used last, for each root and for paths under
// none: the walk and each transfer work in one directory pair at a time, so
// a path is resolved once per directory rather than once per call.
struct CachedDir {
  char path[kMaxPathBytes];
  int fd = -1;
  ~CachedDir() {
    if (fd >= 0) close(fd);
  }
};

thread_local CachedDir tCache[3];

int CachedOpen(CachedDir* cache, const char* dir, int (*opener)(const char* dir)) {
  if (cache->fd >= 0 && strcmp(cache->path, dir) == 0) return cache->fd;
  int fd = opener(dir);
  if (fd < 0) return -1;
  if (cache->fd >= 0) close(cache->fd);
  cache->fd = fd;
  snprintf(cache->path, sizeof(cache->path), "%s", dir);
  return fd;
}

thread_local const Root* tRoot;  // the root OpenUnderRoot resolves from

int OpenUnderRoot(const char* relative) {
  return OpenDirectoryBeneath(tRoot->fd, relative, O_PATH);
}

int OpenUnderNoRoot(const char* dir) {
  return open(dir[0] ? dir : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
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
  char trimmed[kMaxPathBytes];
  if (!Trimmed(path, trimmed)) return -1;
  const Root* root = RootOf(path);
  char* relative = trimmed;
  if (root) {
    relative = trimmed + (root->length <= strlen(trimmed) ? root->length : strlen(trimmed));
    if (relative[0] == '\0') {
      *name = ".";
      return root->fd;
    }
  }
  char* slash = strrchr(relative, '/');
  const char* last = slash ? slash + 1 : relative;
  if (snprintf(nameBuffer, nameSize, "%s", last) >= nameSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  *name = nameBuffer;
  if (slash) {
    *slash = '\0';
  } else {
    relative[0] = '\0';
  }
  if (!root) {
    // "/a.c": the directory is "/" itself.
    if (slash == trimmed) return CachedOpen(&tCache[2], "/", OpenUnderNoRoot);
    return CachedOpen(&tCache[2], trimmed, OpenUnderNoRoot);
  }
  if (relative[0] == '\0') return root->fd;
  tRoot = root;
  return CachedOpen(&tCache[root - gRoots], relative, OpenUnderRoot);
}

int OpenDirectory(const char* path) {
  char trimmed[kMaxPathBytes];
  if (!Trimmed(path, trimmed)) return -1;
  const Root* root = RootOf(path);
  if (!root) return open(trimmed, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t length = strlen(trimmed);
  return OpenDirectoryBeneath(root->fd, trimmed + (root->length <= length ? root->length : length),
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
