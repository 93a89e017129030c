#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace {

const char kConverter[] = "nkf";
const char kTempName[] = ".dorvane-XXXXXX.tmp";
const int kTempSuffixLength = 4;  // ".tmp"
const int kMaxConverterArgs = 8;

const char kSourceUnreadable[] = "source unreadable";
const char kCannotWrite[] = "cannot write the destination";

int FdOf(const Replacement* r) { return static_cast<int>(r->handle); }

// The system's reasons a user meets, in fixed words: the C library's own
// texts depend on the locale.
const char* CauseOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    case ENOSPC:
      return "no space left on device";
    case EDQUOT:
      return "disk quota exceeded";
    case EIO:
      return "input/output error";
    case EBUSY:
    case ETXTBSY:
      return "file in use";
    case ENAMETOOLONG:
      return "name too long";
    case ELOOP:
      return "too many levels of links";
    case ENOMEM:
      return "out of memory";
    case EMFILE:
    case ENFILE:
      return "too many open files";
  }
  return nullptr;
}

Failure FailureOf(const char* what, int error) {
  const char* cause = CauseOf(error);
  if (cause) return Failure{what, cause, 0, false};
  return Failure{what, "system error", static_cast<unsigned long>(error), true};
}

bool Fail(Failure* failure, const char* what) {
  *failure = LastFailure(what);
  return false;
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

// Reads `from` to its end into `to`. False on a failed read, named
// `readWhat`, or write; a failed write stops reading at once.
bool Pump(int from, int to, const char* readWhat, Failure* failure) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(failure, readWhat);
    if (n == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(n))) return Fail(failure, kCannotWrite);
  }
}

// A link is replaced through: the file it points to gets the new bytes. Not
// knowing whether the destination is a link is a failure: replacing a link
// by a file would leave the file it points to behind with its old bytes.
bool ResolveFinalPath(const char* destination, char* finalPath, Failure* failure) {
  struct stat st;
  char resolved[PATH_MAX];
  if (lstat(destination, &st) != 0) {
    if (errno != ENOENT) return Fail(failure, "cannot examine the destination");
  } else if (S_ISLNK(st.st_mode)) {
    if (!realpath(destination, resolved))
      return Fail(failure, "cannot follow the destination link");
    destination = resolved;
  }
  if (snprintf(finalPath, kMaxPathBytes, "%s", destination) < kMaxPathBytes) return true;
  *failure = Failure{"destination path too long", nullptr, 0, false};
  return false;
}

// The directory part of `path`, with its slash; "" for a bare name.
int DirLength(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? static_cast<int>(slash - path) + 1 : 0;
}

bool ComposeTempPath(const char* finalPath, char* tempPath) {
  return snprintf(tempPath, kMaxPathBytes, "%.*s%s", DirLength(finalPath), finalPath, kTempName) <
         kMaxPathBytes;
}

// The temporary file is made in the destination's directory, which must let
// the caller add an entry.
bool FailDirectory(Failure* failure) {
  return Fail(failure, LastErrorWasNotFound() ? "destination directory"
                                              : "destination directory not writable");
}

// What creating the temporary file would meet. A directory that is not there
// is one a preview leaves to be created.
bool CheckDirectoryWritable(const char* finalPath, Failure* failure) {
  char dir[kMaxPathBytes] = ".";
  int length = DirLength(finalPath);
  if (length > 0) snprintf(dir, sizeof(dir), "%.*s", length, finalPath);
  return access(dir, W_OK | X_OK) == 0 || LastErrorWasNotFound() || FailDirectory(failure);
}

// Renaming over a file needs only the directory's permission; a file the
// caller may not write is not replaced, as a copy onto it could not be.
bool CheckFinalPath(const char* finalPath, Failure* failure) {
  return access(finalPath, W_OK) == 0 || errno == ENOENT ||
         Fail(failure, "destination not writable");
}

// Opening does not wait, should the file have become a pipe. Where the
// caller does not own the file, the system refuses to keep its access time.
int OpenToRead(const char* path) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = open(path, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, flags);
  return fd;
}

// A replacement keeps the destination's own permission bits and owner; a
// new file takes the source's permission bits. The owner is kept only where
// the system lets the caller give a file away: else the file is the caller's.
bool InheritOwnerAndMode(int fd, const char* finalPath, const char* source, Failure* failure) {
  struct stat st;
  if (stat(finalPath, &st) == 0) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
  } else if (errno != ENOENT) {
    return Fail(failure, "cannot read the destination's mode");
  } else if (stat(source, &st) != 0) {
    return Fail(failure, "cannot read the source's mode");
  }
  if (fchmod(fd, st.st_mode & 07777) != 0) return Fail(failure, "cannot set the mode");
  return true;
}

// Where posix_spawnp looks for the converter when PATH is not set.
const char kDefaultSearchPath[] = "/bin:/usr/bin";
const char kConverterMissing[] = "nkf not found: install it or put it on PATH";

bool SpawnConverter(const char* const* argv, int stdinFd, int stdoutFd, pid_t* pid,
                    Failure* failure) {
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    *failure = FailureOf("cannot start nkf", error);
    return false;
  }
  error = posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (error == 0)
    error = posix_spawnp(pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) {
    *failure = Failure{kConverterMissing, nullptr, 0, false};
  } else if (error != 0) {
    *failure = FailureOf("cannot start nkf", error);
  }
  return error == 0;
}

bool ExitedWithZero(pid_t pid, Failure* failure) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(failure, "cannot wait for nkf");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  bool signaled = WIFSIGNALED(status);
  int number = signaled ? WTERMSIG(status) : WEXITSTATUS(status);
  *failure = Failure{"nkf failed", signaled ? "killed by signal" : "exit status",
                     static_cast<unsigned long>(number), true};
  return false;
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
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool GetFileId(const char* path, FileId* id) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  id->volume = st.st_dev;
  id->index = st.st_ino;
  return true;
}

Failure LastFailure(const char* what) { return FailureOf(what, errno); }

bool LastErrorWasNotFound() { return errno == ENOENT || errno == ENOTDIR; }

bool CheckSourceReadable(const char* source, Failure* failure) {
  int fd = OpenToRead(source);
  if (fd < 0) return Fail(failure, kSourceUnreadable);
  close(fd);
  return true;
}

bool CheckReplacement(const char* destination, Failure* failure) {
  char finalPath[kMaxPathBytes];
  return ResolveFinalPath(destination, finalPath, failure) && CheckFinalPath(finalPath, failure) &&
         CheckDirectoryWritable(finalPath, failure);
}

// Searches PATH as posix_spawnp does; an empty entry is the current directory.
bool CheckConverter(Failure* failure) {
  const char* path = getenv("PATH");
  if (!path) path = kDefaultSearchPath;
  for (const char* dir = path;; ++dir) {
    const char* end = strchr(dir, ':');
    int length = end ? static_cast<int>(end - dir) : static_cast<int>(strlen(dir));
    char candidate[kMaxPathBytes];
    int n = snprintf(candidate, sizeof(candidate), "%.*s%s%s", length, dir, length ? "/" : "",
                     kConverter);
    if (n < kMaxPathBytes && access(candidate, X_OK) == 0 && IsRegularFile(candidate)) return true;
    if (!end) break;
    dir = end;
  }
  *failure = Failure{kConverterMissing, nullptr, 0, false};
  return false;
}

bool BeginReplacement(const char* destination, const char* source, Replacement* r,
                      Failure* failure) {
  r->handle = -1;
  if (!ResolveFinalPath(destination, r->finalPath, failure) ||
      !CheckFinalPath(r->finalPath, failure))
    return false;
  if (!ComposeTempPath(r->finalPath, r->tempPath)) {
    *failure = Failure{"destination path too long", nullptr, 0, false};
    return false;
  }
  int fd = mkostemps(r->tempPath, kTempSuffixLength, O_CLOEXEC);
  if (fd < 0) return FailDirectory(failure);
  r->handle = fd;
  if (InheritOwnerAndMode(fd, r->finalPath, source, failure)) return true;
  AbandonReplacement(r);
  return false;
}

bool StartConverter(const char* const* options, ChildProcess* child, Failure* failure) {
  const char* argv[kMaxConverterArgs + 2];
  int argc = 0;
  argv[argc++] = kConverter;
  for (; *options && argc <= kMaxConverterArgs; ++options) argv[argc++] = *options;
  argv[argc] = nullptr;
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return Fail(failure, "cannot start nkf");
  if (pipe2(output, O_CLOEXEC) != 0) {
    *failure = LastFailure("cannot start nkf");
    close(input[0]);
    close(input[1]);
    return false;
  }
  pid_t pid;
  bool spawned = SpawnConverter(argv, input[0], output[1], &pid, failure);
  close(input[0]);
  close(output[1]);
  if (!spawned) {
    close(input[1]);
    close(output[0]);
    return false;
  }
  *child = ChildProcess{pid, input[1], output[0]};
  return true;
}

// A converter that stops reading would end the whole tool with SIGPIPE: the
// signal is held while writing, and one raised by a failed write dropped.
bool WriteToChild(ChildProcess* child, const char* data, size_t size) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  bool written = WriteAll(static_cast<int>(child->input), data, size);
  if (!written && errno == EPIPE) {
    timespec now = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written;
}

void CloseChildInput(ChildProcess* child) {
  close(static_cast<int>(child->input));
  child->input = -1;
}

long ReadFromChild(ChildProcess* child, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(static_cast<int>(child->output), buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool WaitForConverter(ChildProcess* child, Failure* failure) {
  close(static_cast<int>(child->output));
  child->output = -1;
  return ExitedWithZero(static_cast<pid_t>(child->process), failure);
}

bool WriteInto(Replacement* r, const char* data, size_t size, Failure* failure) {
  return WriteAll(FdOf(r), data, size) || Fail(failure, kCannotWrite);
}

bool CopyInto(const char* source, Replacement* r, Failure* failure) {
  int fd = open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(failure, kSourceUnreadable);
  bool ok = Pump(fd, FdOf(r), kSourceUnreadable, failure);
  close(fd);
  return ok;
}

bool CloseReplacement(Replacement* r, Failure* failure) {
  int fd = FdOf(r);
  r->handle = -1;
  return close(fd) == 0 || Fail(failure, kCannotWrite);
}

bool CommitReplacement(Replacement* r, CommitMode, Failure* failure) {
  return rename(r->tempPath, r->finalPath) == 0 || Fail(failure, "cannot replace the destination");
}

void AbandonReplacement(Replacement* r) {
  if (r->handle >= 0) close(FdOf(r));
  r->handle = -1;
  unlink(r->tempPath);
}

bool DeleteTemporaryFile(const char* path, Failure* failure) {
  return unlink(path) == 0 || Fail(failure, "cannot remove");
}

bool ReadFileInPieces(const char* path, bool (*sink)(void* context, const char* data, size_t size),
                      void* context) {
  int fd = OpenToRead(path);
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
