#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "path.h"
#include "platform/platform-posix.h"
#include "platform/state_store.h"

struct StateStore {
  int dir;
  int lock;
  char name[kMaxPathBytes];       // the record's name in `dir`
  char temporary[kMaxPathBytes];  // the name it is written under first
  char path[kMaxPathBytes];
};

namespace {

const char kLockSuffix[] = ".lock";
const char kTemporarySuffix[] = ".new";

// Whether what `fd` holds is the caller's own, of the kind wanted: else
// `line` fails, saying why.
Status OwnedAsWanted(int fd, bool directory, const char* line) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FailureOf(line, errno);
  if (directory && !S_ISDIR(st.st_mode)) return Fail(line, kNotDirectoryCause);
  if (!directory && !S_ISREG(st.st_mode)) return Fail(line, kNotRegularCause);
  if (st.st_uid != geteuid()) return Fail(line, kForeignOwnerCause);
  if (st.st_mode & 077) return Fail(line, kOpenToOthersCause);
  return Status();
}

// Makes each missing directory of `path` (ending in '/'), for the caller
// alone, as the XDG base directories want theirs.
void MakeDirectories(const char* path) {
  char prefix[kMaxPathBytes];
  for (const char* slash = strchr(path + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    size_t length = static_cast<size_t>(slash - path);
    memcpy(prefix, path, length);
    prefix[length] = '\0';
    mkdir(prefix, 0700);
  }
}

// A link where the directory, the lock or the record should be is refused,
// never followed.
Status FailToOpen(const char* line) {
  return errno == ELOOP ? Fail(line, kIsLinkCause) : FailureOf(line, errno);
}

Status OpenDirectory(const char* path, bool make, int* dir) {
  if (make) MakeDirectories(path);
  // Without its last '/', which would follow a link to a directory.
  char bare[kMaxPathBytes];
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  memcpy(bare, path, length);
  bare[length] = '\0';
  // Not O_DIRECTORY, which calls a link no directory rather than a link.
  *dir = open(bare, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (*dir < 0) return FailToOpen(kRecordDirectoryLine);
  Status status = OwnedAsWanted(*dir, true, kRecordDirectoryLine);
  if (!status.ok()) close(*dir);
  return status;
}

}  // namespace

bool DefaultStateDirectory(char* out) {
  const char* state = getenv("XDG_STATE_HOME");
  // The base directory's rules: a relative path is to be ignored.
  if (state && state[0] == '/') return ComposePath(out, kMaxPathBytes, state, "/dorvane/", "");
  const char* home = getenv("HOME");
  // A service or a cron of its own may start the tool with no HOME: the
  // user's home is then the one the system names.
  if (!home || home[0] != '/') {
    struct passwd* user = getpwuid(geteuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return false;
  return ComposePath(out, kMaxPathBytes, home, "/.local/state/dorvane/", "");
}

Status ResolveRootPath(const char* root, char* out) {
  char* resolved = realpath(root, nullptr);
  if (!resolved) return FailureOf(kRecordDirectoryLine, errno);
  bool fits = ComposePath(out, kMaxPathBytes, resolved, "", "");
  free(resolved);
  return fits ? Status() : FailureOf(kRecordDirectoryLine, ENAMETOOLONG);
}

Status OpenStateStore(const char* dir, const char* name, bool make, StateStore** store) {
  *store = nullptr;
  StateStore* opened = static_cast<StateStore*>(calloc(1, sizeof(StateStore)));
  if (!opened) return FailureOf(kRecordDirectoryLine, ENOMEM);
  char lock[kMaxPathBytes];
  if (!ComposePath(opened->name, kMaxPathBytes, name, "", "") ||
      !ComposePath(opened->temporary, kMaxPathBytes, name, kTemporarySuffix, "") ||
      !ComposePath(opened->path, kMaxPathBytes, dir, name, "") ||
      !ComposePath(lock, kMaxPathBytes, name, kLockSuffix, "")) {
    free(opened);
    return FailureOf(kRecordDirectoryLine, ENAMETOOLONG);
  }
  Status status = OpenDirectory(dir, make, &opened->dir);
  if (!status.ok()) {
    free(opened);
    return !make && status.failure().cause == kNotFoundCause ? Status() : status;
  }
  opened->lock = openat(opened->dir, lock,
                        O_RDWR | (make ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  bool absent = opened->lock < 0 && errno == ENOENT;
  status = opened->lock >= 0 ? OwnedAsWanted(opened->lock, false, kRecordDirectoryLine)
                             : FailToOpen(kRecordDirectoryLine);
  if (status.ok() && flock(opened->lock, LOCK_EX | LOCK_NB) != 0)
    status = errno == EWOULDBLOCK ? Fail(kRecordBusyLine) : FailureOf(kRecordDirectoryLine, errno);
  if (status.ok()) {
    *store = opened;
    return Status();
  }
  if (opened->lock >= 0) close(opened->lock);
  close(opened->dir);
  free(opened);
  return absent ? Status() : status;
}

const char* StateRecordPath(const StateStore* store) { return store->path; }

Status ReadStateRecord(StateStore* store, char** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  int fd = openat(store->dir, store->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return Status();
  if (fd < 0) return FailToOpen(kRecordRefusedLine);
  struct stat st;
  Status status = OwnedAsWanted(fd, false, kRecordRefusedLine);
  if (status.ok() && fstat(fd, &st) != 0) status = FailureOf(kRecordRefusedLine, errno);
  // One byte more than the size, to see the end at once.
  size_t capacity = status.ok() ? static_cast<size_t>(st.st_size) + 1 : 0;
  char* buffer = status.ok() ? static_cast<char*>(malloc(capacity)) : nullptr;
  if (status.ok() && !buffer) status = FailureOf(kRecordRefusedLine, ENOMEM);
  size_t got = 0;
  while (status.ok()) {
    ssize_t n = read(fd, buffer + got, capacity - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = FailureOf(kRecordRefusedLine, errno);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got < capacity) continue;
    char* grown = static_cast<char*>(realloc(buffer, capacity * 2));
    if (!grown)
      status = FailureOf(kRecordRefusedLine, ENOMEM);
    else
      buffer = grown, capacity *= 2;
  }
  close(fd);
  if (!status.ok()) {
    free(buffer);
    return status;
  }
  *bytes = buffer;
  *size = got;
  return Status();
}

Status WriteStateRecord(StateStore* store, const char* bytes, size_t size) {
  // A temporary a killed run left: this run holds the lock, so it is no
  // other run's.
  unlinkat(store->dir, store->temporary, 0);
  int fd = openat(store->dir, store->temporary,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FailureOf(kRecordNotWrittenLine, errno);
  Status status;
  if (!WriteAll(fd, bytes, size) || fsync(fd) != 0)
    status = FailureOf(kRecordNotWrittenLine, errno);
  if (close(fd) != 0 && status.ok()) status = FailureOf(kRecordNotWrittenLine, errno);
  if (status.ok() && renameat(store->dir, store->temporary, store->dir, store->name) != 0)
    status = FailureOf(kRecordNotWrittenLine, errno);
  if (!status.ok()) {
    unlinkat(store->dir, store->temporary, 0);
    return status;
  }
  // The new name lasts only once the directory is on the disk too.
  return fsync(store->dir) == 0 ? Status() : FailureOf(kRecordNotWrittenLine, errno);
}

void CloseStateStore(StateStore* store) {
  if (!store) return;
  close(store->lock);
  close(store->dir);
  free(store);
}
