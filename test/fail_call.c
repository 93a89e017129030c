/* Preloaded into the tool by the tests, it makes one chosen system call
 * fail with EIO, so that each step after the content of a transfer can be
 * shown to abandon it:
 *   DORVANE_FAIL_CALL      stat, lstat, chmod, fchmod or futimens
 *   DORVANE_FAIL_PATH      for a call on a path: only when the path holds this
 *   DORVANE_FAIL_ARMED_BY  mkostemps: only once the temporary file exists
 * Only the tool itself is affected, not the converter it starts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int armed;

static int Chosen(const char* call, const char* path) {
  const char* chosen = getenv("DORVANE_FAIL_CALL");
  const char* part = getenv("DORVANE_FAIL_PATH");
  const char* armedBy = getenv("DORVANE_FAIL_ARMED_BY");
  if (!chosen || strcmp(chosen, call) != 0) return 0;
  if (strcmp(program_invocation_short_name, "Dorvane") != 0) return 0;
  if (armedBy && !armed) return 0;
  if (part && (!path || !strstr(path, part))) return 0;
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
