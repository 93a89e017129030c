#include <fcntl.h>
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

int FdOf(const Replacement* r) { return static_cast<int>(r->handle); }

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads `from` to its end into `to`. False on a failed read or write; a
// failed write stops reading at once.
bool Pump(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(n))) return false;
  }
}

// A link is replaced through: the file it points to gets the new bytes.
bool ResolveFinalPath(const char* destination, char* finalPath) {
  struct stat st;
  if (lstat(destination, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (!realpath(destination, resolved)) return false;
    return snprintf(finalPath, kMaxPathBytes, "%s", resolved) < kMaxPathBytes;
  }
  return snprintf(finalPath, kMaxPathBytes, "%s", destination) < kMaxPathBytes;
}

bool ComposeTempPath(const char* finalPath, char* tempPath) {
  const char* slash = strrchr(finalPath, '/');
  int dirLength = slash ? static_cast<int>(slash - finalPath) + 1 : 0;
  return snprintf(tempPath, kMaxPathBytes, "%.*s%s", dirLength, finalPath, kTempName) <
         kMaxPathBytes;
}

// A replacement keeps the destination's own permission bits and owner; a
// new file takes the source's permission bits.
void InheritOwnerAndMode(int fd, const char* finalPath, const char* source) {
  struct stat st;
  if (stat(finalPath, &st) == 0) {
    // Fails unless privileged or already the owner; the file is then ours.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
  } else if (stat(source, &st) != 0) {
    return;
  }
  fchmod(fd, st.st_mode & 07777);
}

// A source named like an option is passed as a relative path that is not.
const char* SourceArgument(const char* source, char* buffer) {
  if (source[0] != '-') return source;
  if (snprintf(buffer, kMaxPathBytes, "./%s", source) >= kMaxPathBytes) return nullptr;
  return buffer;
}

bool SpawnConverter(const char* const* argv, int stdoutFd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok =
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1) == 0 &&
      posix_spawnp(pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

bool ExitedWithZero(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Names on Linux may be in EUC-JP, Shift_JIS or UTF-8 whatever the locale,
// and none of these has a '.' or '/' inside a multibyte character, so a
// name is split byte by byte.
bool IsLeadByte(unsigned char) { return false; }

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

bool BeginReplacement(const char* destination, const char* source, Replacement* r) {
  r->handle = -1;
  if (!ResolveFinalPath(destination, r->finalPath) || !ComposeTempPath(r->finalPath, r->tempPath))
    return false;
  // Renaming over a file needs only the directory's permission; a file the
  // caller may not write is not replaced, as a copy onto it could not be.
  if (access(r->finalPath, W_OK) != 0 && errno != ENOENT) return false;
  int fd = mkostemps(r->tempPath, kTempSuffixLength, O_CLOEXEC);
  if (fd < 0) return false;
  r->handle = fd;
  InheritOwnerAndMode(fd, r->finalPath, source);
  return true;
}

bool RunConverter(const char* const* options, const char* source, Replacement* r) {
  char sourceBuffer[kMaxPathBytes];
  const char* argv[kMaxConverterArgs + 3];
  int argc = 0;
  argv[argc++] = kConverter;
  for (; *options && argc <= kMaxConverterArgs; ++options) argv[argc++] = *options;
  if (!(argv[argc++] = SourceArgument(source, sourceBuffer))) return false;
  argv[argc] = nullptr;

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  pid_t pid;
  bool spawned = SpawnConverter(argv, pipeFds[1], &pid);
  close(pipeFds[1]);
  // Closing the read end on a failed write ends the converter with SIGPIPE.
  bool copied = spawned && Pump(pipeFds[0], FdOf(r));
  close(pipeFds[0]);
  return spawned && ExitedWithZero(pid) && copied;
}

bool CopyInto(const char* source, Replacement* r) {
  int fd = open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = Pump(fd, FdOf(r));
  close(fd);
  return ok;
}

bool CloseReplacement(Replacement* r) {
  int fd = FdOf(r);
  r->handle = -1;
  return close(fd) == 0;
}

bool CommitReplacement(Replacement* r) { return rename(r->tempPath, r->finalPath) == 0; }

void AbandonReplacement(Replacement* r) {
  if (r->handle >= 0) CloseReplacement(r);
  unlink(r->tempPath);
}

bool ReadFileInPieces(const char* path, bool (*sink)(void* context, const char* data, size_t size),
                      void* context) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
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
  close(fd);
  return ok;
}
