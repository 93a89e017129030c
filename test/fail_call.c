/* Preloaded into the tool by the tests, it makes one chosen system call
 * fail with EIO, so that each step after the content of a transfer can be
 * shown to abandon it, and each read of a listing to leave alone what it
 * could not see:
 *   DORVANE_FAIL_CALL      stat, lstat, fstat, fstatat, statx, open, openat,
 *                          faccessat, readlinkat, readdir, chmod, fchmod,
 *                          fchmodat, futimens, or for the record of the last
 *                          run read, write (ENOSPC, a full disk), fsync or
 *                          renameat, or several of them with commas
 *   DORVANE_FAIL_PATH      for a call on a path: only when the path holds this
 *                          (for a call in a directory, the directory's path
 *                          and the name; for fstat, fchmod and futimens,
 *                          what the descriptor holds)
 *   DORVANE_FAIL_ARMED_BY  openat: only once the temporary file exists
 *   DORVANE_FAIL_AT        n: only the nth call that qualifies (from 1)
 *   DORVANE_FAIL_FROM      n: the nth call that qualifies and every later one
 *   DORVANE_FAIL_COUNT_TO  a file that gets, at exit, how many calls qualified
 *                          (with DORVANE_FAIL_AT=0 none fails)
 * and, to show what an hour later looks like without waiting for it:
 *   DORVANE_CLOCK_AHEAD    seconds added to the time of day the tool reads
 * and, to strike at a moment no converter stand-in reaches:
 *   DORVANE_STRIKE_CALL    openat, fstat, fstatat, unlinkat, renameat2,
 *                          renameat, futimens, fchmod, or readlink of a
 *                          descriptor's link in /proc (its path is what the
 *                          descriptor holds)
 *   DORVANE_STRIKE_PATH    only a call whose path holds this (as for
 *                          DORVANE_FAIL_PATH)
 *   DORVANE_STRIKE_RUN     a shell command run once, to its end, just before
 *                          the first such call
 *   DORVANE_STRIKE_AT      n: before the nth such call instead (from 1)
 * DORVANE_NO_OPENAT2 set plays a kernel without openat2.
 * Only the tool itself is affected, not the converter it starts. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int armed;
static long calls;
static int struck;
static long strikeCalls;

static int IsTheTool(void) { return strcmp(program_invocation_short_name, "Dorvane") == 0; }

/* Whether the nth qualifying call is one to fail. */
static int Counted(void) {
  const char* at = getenv("DORVANE_FAIL_AT");
  const char* from = getenv("DORVANE_FAIL_FROM");
  if (!at && !from) return 1;
  long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  return at ? n == atol(at) : n >= atol(from);
}

__attribute__((destructor)) static void WriteCount(void) {
  const char* file = getenv("DORVANE_FAIL_COUNT_TO");
  if (!file || !IsTheTool()) return;
  FILE* out = fopen(file, "w");
  if (!out) return;
  fprintf(out, "%ld\n", calls);
  fclose(out);
}

/* Whether `call` is one of the comma-separated `list`. */
static int Named(const char* list, const char* call) {
  size_t length = strlen(call);
  for (const char* p = list; p; p = strchr(p, ',')) {
    if (*p == ',') ++p;
    if (strncmp(p, call, length) == 0 && (p[length] == ',' || p[length] == '\0')) return 1;
  }
  return 0;
}

/* Runs DORVANE_STRIKE_RUN before the first call it is set for. */
static void Strike(const char* call, const char* path) {
  const char* chosen = getenv("DORVANE_STRIKE_CALL");
  const char* part = getenv("DORVANE_STRIKE_PATH");
  const char* command = getenv("DORVANE_STRIKE_RUN");
  if (!chosen || !command || !Named(chosen, call) || !IsTheTool()) return;
  if (part && (!path || !strstr(path, part))) return;
  const char* at = getenv("DORVANE_STRIKE_AT");
  if (__atomic_add_fetch(&strikeCalls, 1, __ATOMIC_SEQ_CST) != (at ? atol(at) : 1)) return;
  if (__atomic_exchange_n(&struck, 1, __ATOMIC_SEQ_CST)) return;
  char* argv[] = {"sh", "-c", (char*)command, NULL};
  pid_t pid;
  int status;
  if (posix_spawn(&pid, "/bin/sh", NULL, NULL, argv, environ) != 0) abort();
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) abort();
  }
}

static int ChosenWith(const char* call, const char* path, int error) {
  const char* chosen = getenv("DORVANE_FAIL_CALL");
  const char* part = getenv("DORVANE_FAIL_PATH");
  const char* armedBy = getenv("DORVANE_FAIL_ARMED_BY");
  if (!chosen || !Named(chosen, call)) return 0;
  if (!IsTheTool()) return 0;
  if (armedBy && !armed) return 0;
  if (part && (!path || !strstr(path, part))) return 0;
  if (!Counted()) return 0;
  errno = error;
  return 1;
}

static int Chosen(const char* call, const char* path) { return ChosenWith(call, path, EIO); }

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int stat(const char* path, struct stat* st) {
  return Chosen("stat", path) ? -1 : NEXT(stat)(path, st);
}

int lstat(const char* path, struct stat* st) {
  return Chosen("lstat", path) ? -1 : NEXT(lstat)(path, st);
}

struct dirent* readdir(DIR* dir) {
  return Chosen("readdir", NULL) ? NULL : NEXT(readdir)(dir);
}

int chmod(const char* path, mode_t mode) {
  return Chosen("chmod", path) ? -1 : NEXT(chmod)(path, mode);
}

/* The path `name` names in the directory `dirFd`, where a path is asked for. */
static const char* PathAt(int dirFd, const char* name, char* out, size_t size) {
  if (!getenv("DORVANE_FAIL_PATH") && !getenv("DORVANE_STRIKE_PATH")) return NULL;
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", dirFd);
  ssize_t n = dirFd == AT_FDCWD ? -1 : NEXT(readlink)(link, out, size - 1);
  if (n < 0) n = 0;
  snprintf(out + n, size - (size_t)n, "/%s", name);
  return out;
}

/* The path of what `fd` holds open, where a path is asked for. */
static const char* PathOf(int fd, char* out, size_t size) {
  if (!getenv("DORVANE_FAIL_PATH") && !getenv("DORVANE_STRIKE_PATH")) return NULL;
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = NEXT(readlink)(link, out, size - 1);
  out[n < 0 ? 0 : n] = '\0';
  return out;
}

int fchmod(int fd, mode_t mode) {
  char path[8192];
  const char* held = PathOf(fd, path, sizeof(path));
  Strike("fchmod", held);
  return Chosen("fchmod", held) ? -1 : NEXT(fchmod)(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) {
  char path[8192];
  const char* held = PathOf(fd, path, sizeof(path));
  Strike("futimens", held);
  return Chosen("futimens", held) ? -1 : NEXT(futimens)(fd, times);
}

int fstat(int fd, struct stat* st) {
  char path[8192];
  const char* held = PathOf(fd, path, sizeof(path));
  Strike("fstat", held);
  return Chosen("fstat", held) ? -1 : NEXT(fstat)(fd, st);
}

int fstatat(int dirFd, const char* name, struct stat* st, int flags) {
  char path[8192];
  const char* at = PathAt(dirFd, name, path, sizeof(path));
  Strike("fstatat", at);
  if (Chosen("fstatat", at)) return -1;
  return NEXT(fstatat)(dirFd, name, st, flags);
}

int statx(int dirFd, const char* name, int flags, unsigned int mask, struct statx* st) {
  char path[8192];
  if (Chosen("statx", PathAt(dirFd, name, path, sizeof(path)))) return -1;
  return NEXT(statx)(dirFd, name, flags, mask, st);
}

int faccessat(int dirFd, const char* name, int mode, int flags) {
  char path[8192];
  if (Chosen("faccessat", PathAt(dirFd, name, path, sizeof(path)))) return -1;
  return NEXT(faccessat)(dirFd, name, mode, flags);
}

ssize_t readlinkat(int dirFd, const char* name, char* out, size_t size) {
  char path[8192];
  if (Chosen("readlinkat", PathAt(dirFd, name, path, sizeof(path)))) return -1;
  return NEXT(readlinkat)(dirFd, name, out, size);
}

int unlinkat(int dirFd, const char* name, int flags) {
  char path[8192];
  Strike("unlinkat", PathAt(dirFd, name, path, sizeof(path)));
  return NEXT(unlinkat)(dirFd, name, flags);
}

int fchmodat(int dirFd, const char* name, mode_t mode, int flags) {
  char path[8192];
  if (Chosen("fchmodat", PathAt(dirFd, name, path, sizeof(path)))) return -1;
  return NEXT(fchmodat)(dirFd, name, mode, flags);
}

int open(const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return Chosen("open", name) ? -1 : NEXT(open)(name, flags, mode);
}

/* The tool makes its temporary files with openat(O_CREAT | O_EXCL). */
int openat(int dirFd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  char path[8192];
  const char* at = PathAt(dirFd, name, path, sizeof(path));
  Strike("openat", at);
  if (Chosen("openat", at)) return -1;
  int fd = NEXT(openat)(dirFd, name, flags, mode);
  if (fd >= 0 && (flags & O_EXCL) && strstr(name, ".dorvane-")) armed = 1;
  return fd;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  int result = NEXT(clock_gettime)(clock, now);
  const char* ahead = getenv("DORVANE_CLOCK_AHEAD");
  if (result == 0 && clock == CLOCK_REALTIME && ahead && IsTheTool()) now->tv_sec += atol(ahead);
  return result;
}

/* DORVANE_WRITE_AT_COMMIT: these bytes are written into the destination
 * (created, or rewritten in place) just before the tool moves its temporary
 * file there, as an editor saving at the last moment would. */
int renameat2(int oldDir, const char* oldName, int newDir, const char* newName,
              unsigned int flags) {
  char path[8192];
  Strike("renameat2", PathAt(newDir, newName, path, sizeof(path)));
  const char* bytes = getenv("DORVANE_WRITE_AT_COMMIT");
  static int written;
  if (bytes && !written && strstr(oldName, ".dorvane-") && IsTheTool()) {
    written = 1;
    int fd = NEXT(openat)(newDir, newName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      if (write(fd, bytes, strlen(bytes)) < 0) abort();
      close(fd);
    }
  }
  return NEXT(renameat2)(oldDir, oldName, newDir, newName, flags);
}

/* Only with a path asked for, or the converter's pipes and the output
 * would fail too. */
ssize_t read(int fd, void* buffer, size_t size) {
  char path[8192];
  const char* of = getenv("DORVANE_FAIL_PATH") ? PathOf(fd, path, sizeof(path)) : NULL;
  return of && Chosen("read", of) ? -1 : NEXT(read)(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  char path[8192];
  const char* of = getenv("DORVANE_FAIL_PATH") ? PathOf(fd, path, sizeof(path)) : NULL;
  return of && ChosenWith("write", of, ENOSPC) ? -1 : NEXT(write)(fd, buffer, size);
}

int fsync(int fd) {
  char path[8192];
  return Chosen("fsync", PathOf(fd, path, sizeof(path))) ? -1 : NEXT(fsync)(fd);
}

int renameat(int oldDir, const char* oldName, int newDir, const char* newName) {
  char path[8192];
  const char* at = PathAt(newDir, newName, path, sizeof(path));
  Strike("renameat", at);
  if (Chosen("renameat", at)) return -1;
  return NEXT(renameat)(oldDir, oldName, newDir, newName);
}

ssize_t readlink(const char* name, char* out, size_t size) {
  char path[8192];
  if (strncmp(name, "/proc/self/fd/", 14) == 0 && getenv("DORVANE_STRIKE_PATH")) {
    ssize_t n = NEXT(readlink)(name, path, sizeof(path) - 1);
    if (n >= 0) {
      path[n] = '\0';
      Strike("readlink", path);
    }
  }
  return NEXT(readlink)(name, out, size);
}

long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  if (number == SYS_openat2 && getenv("DORVANE_NO_OPENAT2") && IsTheTool()) {
    errno = ENOSYS;
    return -1;
  }
  return NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
