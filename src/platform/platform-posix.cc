#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "messages.h"
#include "platform/beneath-posix.h"
#include "platform/file_time-posix.h"
#include "platform/platform.h"

extern char** environ;

namespace {

const char kTempName[] = ".dorvane-XXXXXX.tmp";
const int kMaxChildArgs = 8;

// The caller's umask, read once at start: a new file's permission bits.
mode_t gUmask = 022;

int FdOf(const Replacement* r) { return static_cast<int>(r->handle); }

// The system's reasons a user meets, in fixed words: the C library's own
// texts depend on the locale.
const char* CauseOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kNotFoundCause;
    case EACCES:
    case EPERM:
      return kPermissionDeniedCause;
    case EROFS:
      return kReadOnlyFileSystemCause;
    case ENOSPC:
      return kNoSpaceCause;
    case EDQUOT:
      return kQuotaCause;
    case EIO:
      return kInputOutputCause;
    case EBUSY:
    case ETXTBSY:
      return kFileInUseCause;
    case ENAMETOOLONG:
      return kNameTooLongCause;
    case ELOOP:
      return kTooManyLinksCause;
    case ENOMEM:
      return kOutOfMemoryCause;
    case EMFILE:
    case ENFILE:
      return kTooManyFilesCause;
    case ENODEV:  // what OpenSource says of a pipe, a device or a directory
      return kNotRegularCause;
  }
  return nullptr;
}

Failure FailureOf(const char* what, int error) {
  const char* cause = CauseOf(error);
  if (cause) return Failure{what, cause, 0, false};
  return Failure{what, kSystemErrorCause, static_cast<unsigned long>(error), true};
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The destination's directory, opened once, and the destination's name in
// it, with whatever stands there now in `st` (st_nlink 0: nothing). A link
// is never written through, nor replaced by a file. Any failure says why.
enum class DestinationOpen { kOpened, kDirectoryMissing, kFailed };
DestinationOpen OpenDestination(const char* destination, int* dirFd, char* name, struct stat* st,
                                Failure* failure) {
  const char* last;
  int dir = ParentOf(destination, &last, name, kMaxPathBytes);
  if (dir < 0) {
    bool missing = LastErrorWasNotFound();
    FailDirectory(failure);
    return missing ? DestinationOpen::kDirectoryMissing : DestinationOpen::kFailed;
  }
  if (fstatat(dir, last, st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      Fail(failure, kCannotExamineDestinationReason);
      return DestinationOpen::kFailed;
    }
    memset(st, 0, sizeof(*st));
  } else if (S_ISLNK(st->st_mode)) {
    FailPlainly(failure, kDestinationIsLinkReason);
    return DestinationOpen::kFailed;
  }
  if (last != name) snprintf(name, kMaxPathBytes, "%s", last);
  *dirFd = dir;
  return DestinationOpen::kOpened;
}

bool Exists(const struct stat& st) { return st.st_nlink != 0; }

// The directory part of `path`, with its slash; 0 for a bare name.
int DirLength(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? static_cast<int>(slash - path) + 1 : 0;
}

const char* NameOf(const char* path) { return path + DirLength(path); }

// Renaming over a file needs only the directory's permission; a file the
// caller may not write is not replaced, as a copy onto it could not be.
bool CheckWritable(int dir, const char* name, const struct stat& st, Failure* failure) {
  if (Exists(st) && faccessat(dir, name, W_OK, 0) != 0)
    return Fail(failure, kDestinationNotWritableReason);
  return true;
}

// A source is read only as a regular file, opened without waiting should it
// be a pipe; a link only where it leads to one beneath its root. Where the
// caller does not own the file, the system refuses to keep its access time.
int OpenRegularFile(const char* path) {
  char buffer[kMaxPathBytes];
  const char* name;
  int dir = ParentOf(path, &name, buffer, sizeof(buffer));
  if (dir < 0) return -1;
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = openat(dir, name, flags | O_NOFOLLOW | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(dir, name, flags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) fd = OpenLinkTarget(path, flags);
  if (fd < 0) {
    if (errno == ELOOP || errno == EXDEV) errno = ENOENT;  // a link out of the tree
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  close(fd);
  errno = ENODEV;
  return -1;
}

// A random name for the temporary file, as mkostemps would make.
void NameTemporaryFile(char* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned> counter;
  unsigned long long seed = static_cast<unsigned long long>(getpid()) * 2654435761u ^
                            (++counter * 0x9E3779B97F4A7C15ull) ^
                            static_cast<unsigned long long>(time(nullptr));
  char* x = strchr(name, 'X');
  for (int i = 0; i < 6; ++i, seed /= 62) x[i] = kLetters[seed % 62];
}

// Created afresh, never through a link or over a file that is there.
int CreateTemporaryFile(int dir, char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    snprintf(name, kMaxPathBytes, "%s", kTempName);
    NameTemporaryFile(name);
    int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A replacement keeps the destination's own permission bits and owner; a
// new file takes the source's limited by the umask. Neither ever carries a
// set-id or sticky bit. The owner is kept only where the system lets the
// caller give a file away: else the file is the caller's.
bool InheritOwnerAndMode(int fd, const struct stat& destination, const SourceFile* source,
                         Failure* failure) {
  mode_t mode;
  if (Exists(destination)) {
    if (fchown(fd, destination.st_uid, destination.st_gid) != 0) errno = 0;
    mode = destination.st_mode & 0777;
  } else {
    struct stat st;
    if (fstat(static_cast<int>(source->handle), &st) != 0)
      return Fail(failure, kCannotReadSourceModeReason);
    mode = st.st_mode & 0777 & ~gUmask;
  }
  if (fchmod(fd, mode) != 0) return Fail(failure, kCannotSetModeReason);
  return true;
}

// Where posix_spawnp looks for a program when PATH is not set.
const char kDefaultSearchPath[] = "/bin:/usr/bin";

// The child reads its standard input, a pipe the tool feeds, and gets
// SIGPIPE back as the default the tool ignores. The error posix_spawn gave.
int SpawnChild(const char* const* argv, int stdinFd, int stdoutFd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return error;
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (error == 0)
    error =
        posix_spawnp(pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

// Names on Linux may be in EUC-JP, Shift_JIS or UTF-8 whatever the locale,
// and none of these has a '.' or '/' inside a multibyte character, so a
// name is split byte by byte.
bool IsLeadByte(unsigned char) { return false; }

bool IsNtFamily() { return true; }

// Linux takes a name as any directory spells it.
const char* NameRefusal(const char*) { return nullptr; }

// Arguments are bytes, passed on unchanged.
bool ArgumentIsExact(int, int, char*) { return true; }

bool IsRegularFile(const char* path) {
  struct stat st;
  bool link;
  return StatBeneath(path, &st, &link) && S_ISREG(st.st_mode);
}

bool GetFileId(const char* path, FileId* id) {
  struct stat st;
  bool link;
  if (!StatBeneath(path, &st, &link)) return false;
  id->volume = st.st_dev;
  id->index = st.st_ino;
  return true;
}

Failure LastFailure(const char* what) { return FailureOf(what, errno); }

bool LastErrorWasNotFound() { return errno == ENOENT || errno == ENOTDIR; }

void SetUpProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself.
    if (open("/dev/null", O_RDWR) < 0) break;
  }
  signal(SIGPIPE, SIG_IGN);
  gUmask = umask(022);
  umask(gUmask);
}

namespace {

// Whether `path`, or a directory on the way to it, is a link that belongs
// to neither the superuser nor the caller.
bool HasForeignLink(char* path) {
  for (char* end = path + 1;; ++end) {
    if (*end != '/' && *end != '\0') continue;
    char kept = *end;
    *end = '\0';
    struct stat st;
    bool foreign =
        lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != getuid();
    *end = kept;
    if (foreign) return true;
    if (kept == '\0') return false;
  }
}

}  // namespace

// A root reached through a link is followed only where the link belongs to
// the superuser or the caller: a link another user may replace would let
// that user choose the tree the run works on.
RootStatus OpenRoot(const char* root) {
  char bare[kMaxPathBytes];
  snprintf(bare, sizeof(bare), "%s", root);
  size_t length = strlen(bare);
  while (length > 1 && bare[length - 1] == '/') bare[--length] = '\0';
  if (HasForeignLink(bare)) return RootStatus::kForeignLink;
  struct stat st;
  int fd = open(bare, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR && stat(bare, &st) == 0) return RootStatus::kNotDirectory;
    return LastErrorWasNotFound() ? RootStatus::kMissing : RootStatus::kUnreadable;
  }
  RegisterRoot(root, fd);
  return RootStatus::kOpened;
}

bool OpenSourceFile(const char* path, SourceFile* source, Failure* failure) {
  source->path = path;
  source->handle = OpenRegularFile(path);
  return source->handle >= 0 || Fail(failure, kSourceUnreadableReason);
}

void CloseSourceFile(SourceFile* source) {
  if (source->handle >= 0) close(static_cast<int>(source->handle));
  source->handle = -1;
}

bool ReadSourceFile(SourceFile* source, bool (*sink)(void* context, const char* data, size_t size),
                    void* context, Failure* failure) {
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(static_cast<int>(source->handle), buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(failure, kSourceUnreadableReason);
    if (n == 0) return true;
    if (!sink(context, buffer, static_cast<size_t>(n))) return true;
    at += n;
  }
}

// A source removed, or replaced by another file under its name, has no
// link left.
bool StampSourceFile(const SourceFile* source, WIN32_FIND_DATAA* data) {
  struct stat st;
  if (fstat(static_cast<int>(source->handle), &st) != 0) return false;
  if (st.st_nlink == 0) {
    errno = ENOENT;
    return false;
  }
  FillFindData(st, AttributesOf(st), NameOf(source->path), data);
  return true;
}

// What creating the temporary file would meet. A directory that is not there
// is one a preview leaves to be created.
bool CheckReplacement(const char* destination, Failure* failure) {
  int dir;
  char name[kMaxPathBytes];
  struct stat st;
  switch (OpenDestination(destination, &dir, name, &st, failure)) {
    case DestinationOpen::kOpened:
      break;
    case DestinationOpen::kDirectoryMissing:
      *failure = Failure{};
      return true;
    case DestinationOpen::kFailed:
      return false;
  }
  return CheckWritable(dir, name, st, failure) &&
         (faccessat(dir, ".", W_OK | X_OK, 0) == 0 || FailDirectory(failure));
}

// Searches PATH as posix_spawnp does; an empty entry is the current directory.
bool ProgramExists(const char* program) {
  const char* path = getenv("PATH");
  if (!path) path = kDefaultSearchPath;
  for (const char* dir = path;; ++dir) {
    const char* end = strchr(dir, ':');
    int length = end ? static_cast<int>(end - dir) : static_cast<int>(strlen(dir));
    char candidate[kMaxPathBytes];
    int n =
        snprintf(candidate, sizeof(candidate), "%.*s%s%s", length, dir, length ? "/" : "", program);
    struct stat st;
    if (n < kMaxPathBytes && access(candidate, X_OK) == 0 && stat(candidate, &st) == 0 &&
        S_ISREG(st.st_mode))
      return true;
    if (!end) return false;
    dir = end;
  }
}

bool BeginReplacement(const char* destination, const SourceFile* source, Replacement* r,
                      Failure* failure) {
  r->handle = -1;
  r->directory = -1;
  int dir;
  char name[kMaxPathBytes], tempName[kMaxPathBytes];
  if (OpenDestination(destination, &dir, name, &r->examined, failure) != DestinationOpen::kOpened)
    return false;
  if (!CheckWritable(dir, name, r->examined, failure)) return false;
  if (snprintf(r->finalPath, kMaxPathBytes, "%s", destination) >= kMaxPathBytes ||
      snprintf(r->tempPath, kMaxPathBytes, "%.*s%s", DirLength(destination), destination,
               kTempName) >= kMaxPathBytes) {
    *failure = Failure{kDestinationTooLongReason, nullptr, 0, false};
    return false;
  }
  // The thread's directory cache moves on with its next path.
  r->directory = fcntl(dir, F_DUPFD_CLOEXEC, 3);
  if (r->directory < 0) return Fail(failure, kDestinationDirectoryReason);
  int fd = CreateTemporaryFile(r->directory, tempName);
  if (fd < 0) {
    FailDirectory(failure);
    close(r->directory);
    r->directory = -1;
    return false;
  }
  memcpy(r->tempPath + DirLength(destination), tempName, strlen(tempName));
  r->handle = fd;
  if (InheritOwnerAndMode(fd, r->examined, source, failure)) return true;
  AbandonReplacement(r);
  return false;
}

ChildStart StartChild(const char* program, const char* const* arguments, ChildProcess* child,
                      Failure* failure) {
  const char* argv[kMaxChildArgs + 2];
  int argc = 0;
  argv[argc++] = program;
  for (; *arguments && argc <= kMaxChildArgs; ++arguments) argv[argc++] = *arguments;
  argv[argc] = nullptr;
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    *failure = LastFailure(nullptr);
    return ChildStart::kFailed;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    *failure = LastFailure(nullptr);
    close(input[0]);
    close(input[1]);
    return ChildStart::kFailed;
  }
  pid_t pid;
  int error = SpawnChild(argv, input[0], output[1], &pid);
  close(input[0]);
  close(output[1]);
  if (error != 0) {
    close(input[1]);
    close(output[0]);
    if (error == ENOENT) return ChildStart::kNotFound;
    *failure = FailureOf(nullptr, error);
    return ChildStart::kFailed;
  }
  *child = ChildProcess{pid, input[1], output[0]};
  return ChildStart::kStarted;
}

// The tool ignores SIGPIPE, so a converter that stopped reading makes the
// write fail with EPIPE.
bool WriteToChild(ChildProcess* child, const char* data, size_t size) {
  return WriteAll(static_cast<int>(child->input), data, size);
}

void CloseChildInput(ChildProcess* child) {
  close(static_cast<int>(child->input));
  child->input = -1;
}

long ReadFromChild(ChildProcess* child, char* buffer, size_t size, Failure* failure) {
  for (;;) {
    ssize_t n = read(static_cast<int>(child->output), buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      *failure = LastFailure(nullptr);
      return -1;
    }
  }
}

bool WaitForChild(ChildProcess* child, ChildEnd* end, Failure* failure) {
  close(static_cast<int>(child->output));
  child->output = -1;
  int status;
  while (waitpid(static_cast<pid_t>(child->process), &status, 0) < 0) {
    if (errno != EINTR) return Fail(failure, nullptr);
  }
  end->signaled = WIFSIGNALED(status);
  end->number = static_cast<unsigned long>(end->signaled ? WTERMSIG(status) : WEXITSTATUS(status));
  return true;
}

bool WriteInto(Replacement* r, const char* data, size_t size, Failure* failure) {
  return WriteAll(FdOf(r), data, size) || Fail(failure, kCannotWriteReason);
}

// Only the source's data is copied: its holes stay holes, so a sparse file
// takes no more room in the copy than in the source.
bool CopySparse(int from, int to, Failure* failure) {
  off_t end = lseek(from, 0, SEEK_END);
  if (end < 0) return Fail(failure, kSourceUnreadableReason);
  for (off_t data = 0; data < end;) {
    data = lseek(from, data, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    off_t hole = data < 0 ? -1 : lseek(from, data, SEEK_HOLE);
    if (hole < 0 || lseek(from, data, SEEK_SET) < 0 || lseek(to, data, SEEK_SET) < 0)
      return Fail(failure, kSourceUnreadableReason);
    char buffer[65536];
    for (off_t at = data; at < hole;) {
      size_t want = static_cast<size_t>(std::min<off_t>(hole - at, sizeof(buffer)));
      ssize_t n = read(from, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(failure, kSourceUnreadableReason);
      if (n == 0) return true;  // shorter than it was: the commit's check sees it
      if (!WriteAll(to, buffer, static_cast<size_t>(n))) return Fail(failure, kCannotWriteReason);
      at += n;
    }
    data = hole;
  }
  return ftruncate(to, end) == 0 || Fail(failure, kCannotWriteReason);
}

bool CopyInto(SourceFile* source, Replacement* r, Failure* failure) {
  return CopySparse(static_cast<int>(source->handle), FdOf(r), failure);
}

bool CloseReplacement(Replacement* r, Failure* failure) {
  int fd = FdOf(r);
  r->handle = -1;
  return close(fd) == 0 || Fail(failure, kCannotWriteReason);
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A new file takes the place only while it is still free.
bool CommitNew(Replacement* r, Failure* failure) {
  int dir = r->directory;
  const char* temp = NameOf(r->tempPath);
  const char* final = NameOf(r->finalPath);
  if (renameat2(dir, temp, dir, final, RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL) {
    // No such rename on this file system: a link cannot be made over a file either.
    if (linkat(dir, temp, dir, final, 0) == 0) {
      unlinkat(dir, temp, 0);
      return true;
    }
  }
  if (errno == EEXIST) {
    *failure = Failure{kAppearedReason, nullptr, 0, false};
    return false;
  }
  return Fail(failure, kCannotReplaceReason);
}

// The two files change places in one step; the one taken out is then
// looked at, and an edit made at the last moment goes back where it was.
bool CommitReplace(Replacement* r, Failure* failure) {
  int dir = r->directory;
  const char* temp = NameOf(r->tempPath);
  const char* final = NameOf(r->finalPath);
  if (renameat2(dir, temp, dir, final, RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) {
      *failure = Failure{kChangedReason, nullptr, 0, false};
      return false;
    }
    if (errno != EINVAL) return Fail(failure, kCannotReplaceReason);
    return renameat(dir, temp, dir, final) == 0 || Fail(failure, kCannotReplaceReason);
  }
  struct stat out;
  if (fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(out, r->examined)) {
    unlinkat(dir, temp, 0);
    return true;
  }
  if (renameat2(dir, temp, dir, final, RENAME_EXCHANGE) != 0) {
    // The edit stays under the temporary name rather than be removed with it.
    close(dir);
    r->directory = -1;
    return Fail(failure, kCannotReplaceReason);
  }
  *failure = Failure{kChangedReason, nullptr, 0, false};
  return false;
}

}  // namespace

bool CommitReplacement(Replacement* r, CommitMode mode, Failure* failure) {
  bool ok = mode == CommitMode::kNew ? CommitNew(r, failure) : CommitReplace(r, failure);
  if (ok) {
    close(r->directory);
    r->directory = -1;
  }
  return ok;
}

void AbandonReplacement(Replacement* r) {
  if (r->handle >= 0) close(FdOf(r));
  r->handle = -1;
  if (r->directory < 0) return;
  unlinkat(r->directory, NameOf(r->tempPath), 0);
  close(r->directory);
  r->directory = -1;
}

bool DeleteTemporaryFile(const char* path, Failure* failure) {
  return unlink(path) == 0 || Fail(failure, kCannotRemove);
}

bool ReadFileInPieces(const char* path, bool (*sink)(void* context, const char* data, size_t size),
                      void* context) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!sink(context, buffer, static_cast<size_t>(n))) break;
  }
  int error = errno;
  close(fd);
  errno = error;
  return ok;
}
