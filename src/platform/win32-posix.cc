// The Win32 functions the core calls, on POSIX. Every path is reached
// beneath its root with no link followed on the way (beneath-posix.h), and
// a link at the end stands for what it leads to only where that lies
// beneath the root too. FindFirstEntry lists a directory, given a pattern
// ending in "/*.*"; FindFirstFileA takes any pattern as one path, since '*'
// is a byte like any other in a Linux name.

#include "platform/win32-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "platform/beneath-posix.h"
#include "platform/file_time-posix.h"
#include "platform/name_hash.h"
#include "platform/platform.h"

namespace {

const char kListSuffix[] = "/*.*";

// Each thread has its own, as on Windows.
thread_local DWORD gLastError;

// Records why a search failed, as Windows tells it.
void SetLastErrorFromErrno(bool listing) {
  if (errno == ENOENT || errno == ENOTDIR) {
    gLastError = listing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  } else {
    gLastError = (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
  }
}

// A search in progress: a directory stream, or nothing for a single path.
struct Search {
  DIR* dir;
  char path[kMaxPathBytes];  // the directory's, ending in '/'
};

// A record for `path`, which is a link: what it leads to where that lies
// beneath the root (a link to a directory, wherever it lies, also carries
// the reparse-point bit, as on Windows, so the walk can leave it alone);
// else the link's own times with the reparse-point bit alone, as a link that
// leads nowhere.
void DescribeLink(const char* path, const struct stat& link, const char* name,
                  WIN32_FIND_DATAA* data) {
  struct stat st;
  int fd = OpenLinkTarget(path, O_PATH);
  bool reached = fd >= 0 && fstat(fd, &st) == 0;
  if (fd >= 0) close(fd);
  if (!reached) {
    // A link to a directory elsewhere is still one the walk must not enter.
    bool directory = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    DWORD attributes = FILE_ATTRIBUTE_REPARSE_POINT | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    FillFindData(link, attributes, name, data);
    return;
  }
  DWORD attributes = AttributesOf(st);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  FillFindData(st, attributes, name, data);
}

// The kind of an entry from the type the directory gave; only a link or an
// entry of unknown type is looked at further.
bool DescribeKind(const Search& search, const char* name, unsigned char type,
                  WIN32_FIND_DATAA* data) {
  if (type != DT_LNK && type != DT_UNKNOWN) {
    FillName(type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, name, data);
    return true;
  }
  struct stat st;
  if (fstatat(dirfd(search.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st.st_mode)) {
    FillFindData(st, AttributesOf(st), name, data);
    return true;
  }
  char path[kMaxPathBytes];
  if (snprintf(path, sizeof(path), "%s%s", search.path, name) >= kMaxPathBytes) {
    errno = ENAMETOOLONG;
    return false;
  }
  DescribeLink(path, st, name, data);
  return true;
}

// An entry whose stat failed for another reason than its being gone: it is
// there all the same, so it is listed by name, with the error kept for
// EntryUnexamined. No record Windows gives has no attribute at all.
bool Unexamined(int error, const char* name, WIN32_FIND_DATAA* data) {
  FillName(0, name, data);
  data->dwReserved1 = static_cast<DWORD>(error);
  return true;
}

// False at the end of the directory or on a failed read, which GetLastError
// tells apart. An entry removed since it was read is passed over.
bool NextEntry(const Search& search, WIN32_FIND_DATAA* data) {
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(search.dir);
    if (!entry) {
      gLastError = errno ? ERROR_GEN_FAILURE : ERROR_NO_MORE_FILES;
      return false;
    }
    if (DescribeKind(search, entry->d_name, entry->d_type, data)) return true;
    if (errno != ENOENT) return Unexamined(errno, entry->d_name, data);
  }
}

bool IsListPattern(const char* pattern, size_t length) {
  size_t suffix = sizeof(kListSuffix) - 1;
  return length >= suffix && memcmp(pattern + length - suffix, kListSuffix, suffix) == 0;
}

HANDLE ListDirectory(const char* pattern, size_t length, WIN32_FIND_DATAA* data) {
  Search* search = new Search;
  size_t dirLength = length - (sizeof(kListSuffix) - 2);  // keeps the '/'
  if (dirLength >= sizeof(search->path)) {
    delete search;
    gLastError = ERROR_GEN_FAILURE;
    return INVALID_HANDLE_VALUE;
  }
  memcpy(search->path, pattern, dirLength);
  search->path[dirLength] = '\0';
  int fd = OpenDirectory(search->path);
  search->dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!search->dir) {
    SetLastErrorFromErrno(true);
    if (fd >= 0) close(fd);
    delete search;
    return INVALID_HANDLE_VALUE;
  }
  if (!NextEntry(*search, data)) {
    if (gLastError == ERROR_NO_MORE_FILES) gLastError = ERROR_FILE_NOT_FOUND;
    FindClose(search);
    return INVALID_HANDLE_VALUE;
  }
  return search;
}

// A link that leads nowhere the tool may go is not found.
HANDLE FindOnePath(const char* path, WIN32_FIND_DATAA* data) {
  struct stat st;
  bool link;
  if (!StatBeneath(path, &st, &link)) {
    SetLastErrorFromErrno(false);
    return INVALID_HANDLE_VALUE;
  }
  // The record names the last component, without a trailing separator.
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  const char* name = path + length;
  while (name > path && name[-1] != '/') --name;
  char last[MAX_PATH];
  size_t nameLength = static_cast<size_t>(path + length - name);
  if (nameLength == 0) nameLength = length;  // "/"
  if (nameLength >= sizeof(last)) nameLength = sizeof(last) - 1;
  memcpy(last, name, nameLength);
  last[nameLength] = '\0';
  DWORD attributes = AttributesOf(st);
  if (link && (attributes & FILE_ATTRIBUTE_DIRECTORY)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  FillFindData(st, attributes, last, data);
  Search* search = new Search;
  search->dir = nullptr;
  return search;
}

// Names are byte strings in whatever encoding made them (EUC-JP, Shift_JIS
// or UTF-8), so they fold the same in every locale: only ASCII letters, and
// never a byte right after one of 0x80 or above, which may be the second
// byte of a Shift_JIS character (ア is 83 41, ヂ is 83 61).
unsigned char Folded(char c, char previous) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (static_cast<unsigned char>(previous) >= 0x80 || byte < 'A' || byte > 'Z') return byte;
  return static_cast<unsigned char>(byte + ('a' - 'A'));
}

}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  return FindOnePath(pattern, data);
}

HANDLE FindFirstEntry(const char* pattern, WIN32_FIND_DATAA* data) {
  size_t length = strlen(pattern);
  if (!IsListPattern(pattern, length)) {
    gLastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  return ListDirectory(pattern, length, data);
}

bool EntryUnexamined(const WIN32_FIND_DATAA& data, Failure* failure) {
  if (data.dwFileAttributes != 0) return false;
  errno = static_cast<int>(data.dwReserved1);
  *failure = LastFailure(kCannotExamine);
  return true;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  Search* search = static_cast<Search*>(find);
  if (search->dir) return NextEntry(*search, data);
  gLastError = ERROR_NO_MORE_FILES;
  return FALSE;
}

BOOL FindNextEntry(HANDLE find, WIN32_FIND_DATAA* data) { return FindNextFileA(find, data); }

BOOL FindClose(HANDLE find) {
  Search* search = static_cast<Search*>(find);
  if (search->dir) closedir(search->dir);
  delete search;
  return TRUE;
}

BOOL CreateDirectoryA(const char* path, void*) {
  char buffer[kMaxPathBytes];
  const char* name;
  int dir = ParentOf(path, &name, buffer, sizeof(buffer));
  return dir >= 0 && mkdirat(dir, name, 0777) == 0;
}

// A link gets its target's attributes where that lies beneath the root, and
// the reparse-point bit alone where it leads nowhere the tool may go.
DWORD GetFileAttributesA(const char* path) {
  struct stat st;
  bool link;
  if (StatBeneath(path, &st, &link)) return AttributesOf(st);
  return link ? FILE_ATTRIBUTE_REPARSE_POINT : INVALID_FILE_ATTRIBUTES;
}

// Read-only clears every write bit; writable restores the owner's. A link
// is never changed, nor what it points to.
BOOL SetFileAttributesA(const char* path, DWORD attributes) {
  char buffer[kMaxPathBytes];
  const char* name;
  struct stat st;
  int dir = ParentOf(path, &name, buffer, sizeof(buffer));
  if (dir < 0 || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FALSE;
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (!(mode & S_IWUSR)) {
    mode |= S_IWUSR;
  }
  return mode == (st.st_mode & 07777) || fchmodat(dir, name, mode, AT_SYMLINK_NOFOLLOW) == 0;
}

// The handle only serves SetFileTime, and setting times needs ownership
// rather than write access, so the file is opened for reading; a link is
// never opened, nor a pipe waited on.
HANDLE CreateFileA(const char* path, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  char buffer[kMaxPathBytes];
  const char* name;
  int dir = ParentOf(path, &name, buffer, sizeof(buffer));
  int fd = dir < 0 ? -1 : openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

// Linux cannot set a creation time; it is ignored.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  struct timespec times[2];
  times[0] = lastAccess ? FromFileTime(*lastAccess) : timespec{0, UTIME_OMIT};
  times[1] = lastWrite ? FromFileTime(*lastWrite) : timespec{0, UTIME_OMIT};
  return futimens(static_cast<int>(reinterpret_cast<intptr_t>(file)), times) == 0;
}

BOOL CloseHandle(HANDLE handle) {
  return close(static_cast<int>(reinterpret_cast<intptr_t>(handle))) == 0;
}

DWORD GetLastError() { return gLastError; }

void GetSystemTimeAsFileTime(FILETIME* now) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *now = ToFileTime(ts);
}

// Bytes that fold alike are equal, or both below 0x80, so one previous byte
// serves both names.
int lstrcmpiA(const char* a, const char* b) {
  char previous = '\0';
  for (size_t i = 0;; ++i) {
    unsigned char x = Folded(a[i], previous), y = Folded(b[i], previous);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
    previous = a[i];
  }
}

uint32_t NameHash(const char* name) {
  uint32_t hash = kNameHashStart;
  for (char previous = '\0'; *name; previous = *name++)
    hash = NameHashAdd(hash, Folded(*name, previous));
  return hash;
}
