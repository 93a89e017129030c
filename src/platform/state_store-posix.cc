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

bool Refuse(Failure* failure, const char* cause) {
  *failure = Failure{nullptr, cause, 0, false};
  return false;
}

bool FailWith(Failure* failure, int error) {
  *failure = FailureOf(nullptr, error);
  return false;
}

// Whether what `fd` holds is the caller's own, of the kind wanted.
bool OwnedAsWanted(int fd, bool directory, Failure* failure) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FailWith(failure, errno);
  if (directory && !S_ISDIR(st.st_mode)) return Refuse(failure, kNotDirectoryCause);
  if (!directory && !S_ISREG(st.st_mode)) return Refuse(failure, kNotRegularCause);
  if (st.st_uid != geteuid()) return Refuse(failure, kForeignOwnerCause);
  if (st.st_mode & 077) return Refuse(failure, kOpenToOthersCause);
  return true;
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
bool FailToOpen(Failure* failure) {
  return errno == ELOOP ? Refuse(failure, kIsLinkCause) : FailWith(failure, errno);
}

bool OpenDirectory(const char* path, bool make, int* dir, Failure* failure) {
  if (make) MakeDirectories(path);
  // Without its last '/', which would follow a link to a directory.
  char bare[kMaxPathBytes];
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  memcpy(bare, path, length);
  bare[length] = '\0';
  // Not O_DIRECTORY, which calls a link no directory rather than a link.
  *dir = open(bare, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (*dir < 0) return FailToOpen(failure);
  if (OwnedAsWanted(*dir, true, failure)) return true;
  close(*dir);
  return false;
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

bool ResolveRootPath(const char* root, char* out, Failure* failure) {
  char* resolved = realpath(root, nullptr);
  if (!resolved) return FailWith(failure, errno);
  bool fits = ComposePath(out, kMaxPathBytes, resolved, "", "");
  free(resolved);
  return fits || FailWith(failure, ENAMETOOLONG);
}

StoreStatus OpenStateStore(const char* dir, const char* name, bool make, StateStore** store,
                           Failure* failure) {
  *store = nullptr;
  StateStore* opened = static_cast<StateStore*>(calloc(1, sizeof(StateStore)));
  if (!opened) return FailWith(failure, ENOMEM), StoreStatus::kUnusable;
  char lock[kMaxPathBytes];
  if (!ComposePath(opened->name, kMaxPathBytes, name, "", "") ||
      !ComposePath(opened->temporary, kMaxPathBytes, name, kTemporarySuffix, "") ||
      !ComposePath(opened->path, kMaxPathBytes, dir, name, "") ||
      !ComposePath(lock, kMaxPathBytes, name, kLockSuffix, "")) {
    free(opened);
    return FailWith(failure, ENAMETOOLONG), StoreStatus::kUnusable;
  }
  if (!OpenDirectory(dir, make, &opened->dir, failure)) {
    free(opened);
    return !make && failure->cause == kNotFoundCause ? StoreStatus::kAbsent
                                                     : StoreStatus::kUnusable;
  }
  opened->lock = openat(opened->dir, lock,
                        O_RDWR | (make ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  bool absent = opened->lock < 0 && errno == ENOENT;
  bool ok = opened->lock >= 0 ? OwnedAsWanted(opened->lock, false, failure) : FailToOpen(failure);
  bool busy = false;
  if (ok && flock(opened->lock, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    ok = FailWith(failure, errno);
  }
  if (ok) {
    *store = opened;
    return StoreStatus::kOpened;
  }
  if (opened->lock >= 0) close(opened->lock);
  close(opened->dir);
  free(opened);
  return busy ? StoreStatus::kBusy : absent ? StoreStatus::kAbsent : StoreStatus::kUnusable;
}

const char* StateRecordPath(const StateStore* store) { return store->path; }

RecordRead ReadStateRecord(StateStore* store, char** bytes, size_t* size, Failure* failure) {
  *bytes = nullptr;
  *size = 0;
  int fd = openat(store->dir, store->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return RecordRead::kMissing;
  if (fd < 0) return FailToOpen(failure), RecordRead::kRefused;
  struct stat st;
  bool ok = OwnedAsWanted(fd, false, failure) && (fstat(fd, &st) == 0 || FailWith(failure, errno));
  // One byte more than the size, to see the end at once.
  size_t capacity = ok ? static_cast<size_t>(st.st_size) + 1 : 0;
  char* buffer = ok ? static_cast<char*>(malloc(capacity)) : nullptr;
  if (ok && !buffer) ok = FailWith(failure, ENOMEM);
  size_t got = 0;
  while (ok) {
    ssize_t n = read(fd, buffer + got, capacity - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = FailWith(failure, errno);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got < capacity) continue;
    char* grown = static_cast<char*>(realloc(buffer, capacity * 2));
    if (!grown)
      ok = FailWith(failure, ENOMEM);
    else
      buffer = grown, capacity *= 2;
  }
  close(fd);
  if (!ok) {
    free(buffer);
    return RecordRead::kRefused;
  }
  *bytes = buffer;
  *size = got;
  return RecordRead::kRead;
}

bool WriteStateRecord(StateStore* store, const char* bytes, size_t size, Failure* failure) {
  // A temporary a killed run left: this run holds the lock, so it is no
  // other run's.
  unlinkat(store->dir, store->temporary, 0);
  int fd = openat(store->dir, store->temporary,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FailWith(failure, errno);
  bool ok = (WriteAll(fd, bytes, size) && fsync(fd) == 0) || FailWith(failure, errno);
  if (close(fd) != 0 && ok) ok = FailWith(failure, errno);
  ok = ok && (renameat(store->dir, store->temporary, store->dir, store->name) == 0 ||
              FailWith(failure, errno));
  if (!ok) {
    unlinkat(store->dir, store->temporary, 0);
    return false;
  }
  // The new name lasts only once the directory is on the disk too.
  return fsync(store->dir) == 0 || FailWith(failure, errno);
}

void CloseStateStore(StateStore* store) {
  if (!store) return;
  close(store->lock);
  close(store->dir);
  free(store);
}
