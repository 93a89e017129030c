/* Preloaded into the tool by the tests, it makes one chosen system call
 * fail with EIO, so that each step after the content of a transfer can be
 * shown to abandon it, and each read of a listing to leave alone what it
 * could not see:
 *   DORVANE_FAIL_CALL      stat, lstat, fstatat, readdir, chmod, fchmod or futimens
 *   DORVANE_FAIL_PATH      for a call on a path: only when the path holds this
 *   DORVANE_FAIL_ARMED_BY  mkostemps: only once the temporary file exists
 *   DORVANE_FAIL_AT        n: only the nth call that qualifies (from 1)
 *   DORVANE_FAIL_FROM      n: the nth call that qualifies and every later one
 *   DORVANE_FAIL_COUNT_TO  a file that gets, at exit, how many calls qualified
 *                          (with DORVANE_FAIL_AT=0 none fails)
 * and, to show what an hour later looks like without waiting for it:
 *   DORVANE_CLOCK_AHEAD    seconds added to the time of day the tool reads
 * Only the tool itself is affected, not the converter it starts. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static int armed;
static long calls;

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

static int Chosen(const char* call, const char* path) {
  const char* chosen = getenv("DORVANE_FAIL_CALL");
  const char* part = getenv("DORVANE_FAIL_PATH");
  const char* armedBy = getenv("DORVANE_FAIL_ARMED_BY");
  if (!chosen || strcmp(chosen, call) != 0) return 0;
  if (!IsTheTool()) return 0;
  if (armedBy && !armed) return 0;
  if (part && (!path || !strstr(path, part))) return 0;
  if (!Counted()) return 0;
  errno = EIO;
  return 1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int stat(const char* path, struct stat* st) {
  return Chosen("stat", path) ? -1 : NEXT(stat)(path, st);
}

int lstat(const char* path, struct stat* st) {
  return Chosen("lstat", path) ? -1 : NEXT(lstat)(path, st);
}

int fstatat(int dirFd, const char* path, struct stat* st, int flags) {
  return Chosen("fstatat", path) ? -1 : NEXT(fstatat)(dirFd, path, st, flags);
}

struct dirent* readdir(DIR* dir) {
  return Chosen("readdir", NULL) ? NULL : NEXT(readdir)(dir);
}

int chmod(const char* path, mode_t mode) {
  return Chosen("chmod", path) ? -1 : NEXT(chmod)(path, mode);
}

int fchmod(int fd, mode_t mode) { return Chosen("fchmod", NULL) ? -1 : NEXT(fchmod)(fd, mode); }

int futimens(int fd, const struct timespec times[2]) {
  return Chosen("futimens", NULL) ? -1 : NEXT(futimens)(fd, times);
}

int mkostemps(char* pattern, int suffixLength, int flags) {
  int fd = NEXT(mkostemps)(pattern, suffixLength, flags);
  if (fd >= 0) armed = 1;
  return fd;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  int result = NEXT(clock_gettime)(clock, now);
  const char* ahead = getenv("DORVANE_CLOCK_AHEAD");
  if (result == 0 && clock == CLOCK_REALTIME && ahead && IsTheTool()) now->tv_sec += atol(ahead);
  return result;
}
