/*
 * Opens paths beneath a root, and roots themselves, without letting a link lead where it must not.
 * OpenBeneath asks the kernel and turns to WalkBeneath once openat2 proves absent; ResolveRoot has
 * a walk of its own, with a check on who owns a link. Both walks take components from a pending
 * text, into which SpliceLink writes a link's target before what is left. The one shared state is
 * the flag that remembers a kernel without openat2.
 */
#include "platform/beneath-posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "platform/file_system.h"

namespace {

// As many links as the kernel follows in one path.
const int kMaxLinks = 40;

// Directories held at once while a link's target is resolved by hand.
const int kMaxDepth = 256;

// The next component of `*path` into `part`, separators passed over; false
// at the end, or with errno ENAMETOOLONG for one that no name can be.
bool NextComponent(const char** path, char* part) {
  const char* p = *path;
  while (*p == '/') ++p;
  if (*p == '\0') {
    // A zero errno is how callers tell the end of the path from a failure, as both return false.
    errno = 0;
    return false;
  }
  size_t length = strcspn(p, "/");
  if (length >= static_cast<size_t>(kMaxNameBytes)) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(part, p, length);
  part[length] = '\0';
  *path = p + length;
  return true;
}

// Trailing slashes do not count: in `a/b//`, b is the last component.
bool IsLast(const char* rest) { return rest[strspn(rest, "/")] == '\0'; }

// Puts the text of the link `fd` (opened O_PATH) before `rest`, in
// `pending`, from where resolution goes on; `*absolute` tells whether it
// starts from "/". False with errno.
bool SpliceLink(int fd, const char* rest, char* pending, bool* absolute) {
  char target[kMaxPathBytes];
  ssize_t n = readlinkat(fd, "", target, sizeof(target));
  if (n < 0) return false;
  // A full buffer may mean a truncated target, so it is refused. readlinkat writes no terminating
  // zero, hence the length given to the format below.
  if (n == 0 || n >= static_cast<ssize_t>(sizeof(target))) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  // Joined apart from `pending`, because `rest` usually points into it. With a link `a` to `x/y`,
  // `a/b` becomes `x/y//b`, and NextComponent passes over the doubled slash. The caller must then
  // restart `rest` at `pending`.
  char joined[kMaxPathBytes];
  if (snprintf(joined, sizeof(joined), "%.*s/%s", static_cast<int>(n), target, rest) >=
      static_cast<int>(sizeof(joined))) {
    errno = ENAMETOOLONG;
    return false;
  }
  *absolute = target[0] == '/';
  memcpy(pending, joined, strlen(joined) + 1);
  return true;
}

// Set once the kernel has said it has no openat2.
std::atomic<bool> gNoOpenat2;

// Why a root could not be opened, from the system's `error`.
Status FailRoot(int error) {
  return Fail(error == ENOENT || error == ENOTDIR ? kRootMissingLine : kUnreadableDirLine);
}

}  // namespace

int WalkBeneath(int rootFd, const char* path, int flags) {
  char pending[kMaxPathBytes];
  if (snprintf(pending, sizeof(pending), "%s", path) >= static_cast<int>(sizeof(pending))) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A stack of the directories walked through, held[depth] being the current one. Those above
  // held[0] are closed here, on `..` or at the end.
  int held[kMaxDepth];  // held[0] is the root, which is not ours to close
  int depth = 0;
  held[0] = rootFd;
  int links = 0, result = -1;
  const char* rest = pending;
  char part[kMaxNameBytes];
  for (;;) {
    if (!NextComponent(&rest, part)) {
      if (errno == 0) result = openat(held[depth], ".", flags | O_CLOEXEC);
      break;
    }
    if (strcmp(part, ".") == 0) continue;
    if (strcmp(part, "..") == 0) {
      if (depth == 0) {
        errno = EXDEV;
        break;
      }
      // Steps back to the directory still held, not through the kernel's `..`, so a directory
      // moved meanwhile cannot lead above the root.
      close(held[depth--]);
      continue;
    }
    // Opens a link itself and not its target; fstat then describes the very object opened,
    // whatever the name comes to mean afterwards.
    int fd = openat(held[depth], part, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) break;
    if (fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      errno = error;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      bool absolute = false;
      // The 40th link is still followed; the 41st is not read and gives ELOOP.
      bool spliced = ++links <= kMaxLinks && SpliceLink(fd, rest, pending, &absolute);
      if (links > kMaxLinks) errno = ELOOP;
      int error = errno;
      close(fd);
      errno = absolute ? EXDEV : error;
      if (!spliced || absolute) break;
      // The link was not pushed on the stack, so its target goes on from the directory that holds
      // it.
      rest = pending;
      continue;
    }
    bool last = IsLast(rest);
    if (last && (flags & O_PATH)) {
      result = fd;
      break;
    }
    if (last) {
      close(fd);
      // An O_PATH descriptor cannot be read, so the name is opened again; O_NOFOLLOW refuses a
      // link put there in between.
      result = openat(held[depth], part, flags | O_NOFOLLOW | O_CLOEXEC);
      break;
    }
    if (!S_ISDIR(st.st_mode) || depth + 1 == kMaxDepth) {
      close(fd);
      errno = S_ISDIR(st.st_mode) ? ENAMETOOLONG : ENOTDIR;
      break;
    }
    held[++depth] = fd;
  }
  // The closes below may change errno, which the caller needs.
  int error = errno;
  while (depth > 0) close(held[depth--]);
  errno = error;
  return result;
}

int OpenBeneath(int rootFd, const char* path, int flags) {
  if (!gNoOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = static_cast<int>(syscall(SYS_openat2, rootFd, path, &how, sizeof(how)));
      // EAGAIN: a rename elsewhere raced the resolution of a "..".
      if (fd >= 0 || (errno != ENOSYS && errno != EAGAIN)) return fd;
      if (errno == ENOSYS) break;
    }
    // Here errno is ENOSYS or, after three lost races, EAGAIN; the latter goes to the caller and
    // does not mark openat2 as absent.
    if (errno != ENOSYS) return -1;
    // Relaxed order is enough: the flag guards no other data, and a thread that misses it just
    // makes one more failing call.
    gNoOpenat2.store(true, std::memory_order_relaxed);
  }
  return WalkBeneath(rootFd, path, flags);
}

Status ResolveRoot(const char* root, int* fd) {
  char pending[kMaxPathBytes];
  if (snprintf(pending, sizeof(pending), "%s", root) >= static_cast<int>(sizeof(pending)))
    return Fail(kUnreadableDirLine);
  int at = open(root[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return FailRoot(errno);
  const char* rest = pending;
  char part[kMaxNameBytes];
  int links = 0;
  Status status;
  for (;;) {
    if (!NextComponent(&rest, part)) {
      if (errno != 0) status = FailRoot(errno);
      break;
    }
    if (strcmp(part, ".") == 0) continue;
    // `..` is opened like a name here, since a root has no upper bound to keep; that is why one
    // held directory is enough.
    int next = openat(at, part, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (next < 0 || fstat(next, &st) != 0) {
      status = FailRoot(errno);
      if (next >= 0) close(next);
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      // Checked before the link's text is read; fstat gave the owner of the link, not of its
      // target.
      if (st.st_uid != 0 && st.st_uid != getuid()) {
        status = Fail(kRootForeignLinkLine);
      } else {
        bool absolute = false;
        if (++links > kMaxLinks) {
          status = Fail(kUnreadableDirLine);
        } else if (!SpliceLink(next, rest, pending, &absolute)) {
          status = FailRoot(errno);
        } else if (absolute) {
          // An absolute target starts over from the top. The old directory is closed only once the
          // new one is open, so `at` stays valid for the close at the end.
          int top = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
          if (top < 0) {
            status = FailRoot(errno);
          } else {
            close(at);
            at = top;
          }
        }
      }
      close(next);
      if (!status.ok()) break;
      rest = pending;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file as the last component is a root that is no directory; in `file/x` the root cannot
      // exist, so it is missing.
      status = Fail(IsLast(rest) ? kRootNotDirectoryLine : kRootMissingLine);
      close(next);
      break;
    }
    close(at);
    at = next;
  }
  // `at` was opened with O_PATH and cannot be listed, so the directory is opened again through it.
  if (status.ok()) {
    *fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) status = FailRoot(errno);
  }
  close(at);
  return status;
}
