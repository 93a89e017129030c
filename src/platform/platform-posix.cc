// The process, names and the converter's child process on Linux, and the
// one mapping from errno to the tool's words (platform-posix.h).
#include "platform/platform-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "messages.h"
#include "platform/child_watch.h"
#include "platform/name_hash.h"
#include "platform/platform.h"

extern char** environ;

namespace {

const int kMaxChildArgs = 8;

mode_t gUmask = 022;

// Where posix_spawnp looks for a program when PATH is not set.
const char kDefaultSearchPath[] = "/bin:/usr/bin";

// The child reads its standard input, a pipe the tool feeds, and gets
// SIGPIPE back as the default the tool ignores. It leads a process group
// of its own, so that ending it ends whatever it started that holds its
// output open. The error posix_spawn gave.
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
  if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
  if (error == 0)
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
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

mode_t ProcessUmask() { return gUmask; }

// Names on Linux may be in EUC-JP, Shift_JIS or UTF-8 whatever the locale,
// and none of these has a '.' or '/' inside a multibyte character, so a
// name is split byte by byte.
bool IsLeadByte(unsigned char) { return false; }

bool IsNtFamily() { return true; }

int PathLimit() { return kMaxPathBytes; }

// Linux takes a name as any directory spells it.
const char* NameRefusal(const char*) { return nullptr; }

// Arguments are bytes, passed on unchanged.
bool ArgumentIsExact(int, int, char*) { return true; }

// Names are byte strings in whatever encoding made them (EUC-JP, Shift_JIS
// or UTF-8), so they fold the same in every locale (AsciiFolded: ア is
// 83 41, ヂ is 83 61). Bytes that fold alike are equal, or both below 0x80, so one previous byte
// serves both names.
bool NamesMatch(const char* a, const char* b) {
  char previous = '\0';
  for (size_t i = 0;; ++i) {
    unsigned char x = AsciiFolded(a[i], previous), y = AsciiFolded(b[i], previous);
    if (x != y) return false;
    if (x == '\0') return true;
    previous = a[i];
  }
}

uint32_t NameHash(const char* name) {
  NameHasher hasher;
  for (char previous = '\0'; *name; previous = *name++) hasher.Add(AsciiFolded(*name, previous));
  return hasher.Finish();
}

void SetUpProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself.
    if (open("/dev/null", O_RDWR) < 0) break;
  }
  signal(SIGPIPE, SIG_IGN);
  // Without the kernel's randomness the time and the process still make a
  // key no one chose names against in advance.
  uint64_t key[2];
  if (getrandom(key, sizeof(key), 0) != static_cast<ssize_t>(sizeof(key))) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    key[0] = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30;
    key[1] = static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(time(nullptr)) << 20;
  }
  SetNameHashKey(key[0], key[1]);
  // The soft limit on descriptors is raised as far as the hard one lets.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      rlim_t soft = files.rlim_cur;
      files.rlim_cur = files.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) files.rlim_cur = soft;
    }
    long most = 1 << 20;
    SetSpareDescriptors(files.rlim_cur == RLIM_INFINITY ||
                                files.rlim_cur > static_cast<rlim_t>(most)
                            ? most
                            : static_cast<long>(files.rlim_cur));
  }
  gUmask = umask(022);
  umask(gUmask);
}

// The table never shrinks: a descriptor dup'ed to its last place and
// closed leaves it grown. No further than the limit the process may reach.
void ReserveOpenFiles(int count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(count) >= limit.rlim_cur)
    count = static_cast<int>(limit.rlim_cur) - 1;
  int fd = fcntl(0, F_DUPFD_CLOEXEC, count);
  if (fd >= 0) close(fd);
}

// Searches PATH as posix_spawnp does; an empty entry is the current directory.
Status CheckProgram(const char* program) {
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
      return Status();
    if (!end) return Fail(kConverterMissingReason);
    dir = end;
  }
}

Status StartChild(const char* program, const char* const* arguments, ChildProcess* child) {
  const char* argv[kMaxChildArgs + 2];
  int argc = 0;
  argv[argc++] = program;
  for (; *arguments && argc <= kMaxChildArgs; ++arguments) argv[argc++] = *arguments;
  argv[argc] = nullptr;
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return FailureOf(kCannotStartConverterReason, errno);
  if (pipe2(output, O_CLOEXEC) != 0) {
    Status status = FailureOf(kCannotStartConverterReason, errno);
    close(input[0]);
    close(input[1]);
    return status;
  }
  pid_t pid;
  int error = SpawnChild(argv, input[0], output[1], &pid);
  close(input[0]);
  close(output[1]);
  if (error != 0) {
    close(input[1]);
    close(output[0]);
    if (error == ENOENT) return Fail(kConverterMissingReason);
    return FailureOf(kCannotStartConverterReason, error);
  }
  *child = ChildProcess{pid, input[1], output[0], StartWatch(pid)};
  return Status();
}

// The whole group: a child that is a script ends with what it runs.
void EndChild(intptr_t process) { kill(-static_cast<pid_t>(process), SIGKILL); }

// The tool ignores SIGPIPE, so a converter that stopped reading makes the
// write fail with EPIPE.
Status WriteToChild(ChildProcess* child, const char* data, size_t size) {
  WatchFeeding(child->watch);
  bool written = WriteAll(static_cast<int>(child->input), data, size);
  int error = errno;
  WatchFed(child->watch);
  return written ? Status() : FailureOf(kCannotConvertReason, error);
}

size_t ChildInputRoom(const ChildProcess* child) {
  int room = fcntl(static_cast<int>(child->input), F_GETPIPE_SZ);
  return room > 0 ? static_cast<size_t>(room) : 0;
}

void CloseChildInput(ChildProcess* child) {
  close(static_cast<int>(child->input));
  child->input = -1;
  WatchInputClosed(child->watch);
}

Status ReadFromChild(ChildProcess* child, char* buffer, size_t size, size_t* count) {
  WatchReading(child->watch);
  ssize_t n;
  while ((n = read(static_cast<int>(child->output), buffer, size)) < 0 && errno == EINTR) {
  }
  int error = errno;
  WatchRead(child->watch);
  *count = n > 0 ? static_cast<size_t>(n) : 0;
  return n >= 0 ? Status() : FailureOf(kCannotReadConverterReason, error);
}

// The child is awaited without being reaped, so that the watch, which may
// still end it, never meets its number given to another process.
Status WaitForChild(ChildProcess* child) {
  close(static_cast<int>(child->output));
  child->output = -1;
  pid_t pid = static_cast<pid_t>(child->process);
  siginfo_t info;
  WatchReading(child->watch);
  int ended;
  while ((ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  int error = errno;
  WatchRead(child->watch);
  bool stalled = StopWatch(child->watch);
  child->watch = nullptr;
  int status;
  while (ended == 0 && waitpid(pid, &status, 0) < 0) {
    error = errno;
    if (error != EINTR) ended = -1;
  }
  if (ended != 0) return FailureOf(kCannotWaitForConverterReason, error);
  bool signaled = WIFSIGNALED(status);
  return ChildEnd(stalled, signaled,
                  static_cast<unsigned long>(signaled ? WTERMSIG(status) : WEXITSTATUS(status)));
}
