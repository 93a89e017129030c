// The Win32 functions the core calls, on POSIX. A search pattern ending in
// "/*.*" lists a directory (every entry, "." and ".." included); any other
// pattern is one path, which is how the core reads a single file's record.
// FindFirstEntry lists the same way, but leaves out what costs a stat.

#include "platform/win32-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  bool kindsOnly;  // see FindFirstEntry
};

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// A record with the attributes and the name only.
void FillName(DWORD attributes, const char* name, WIN32_FIND_DATAA* data) {
  memset(data, 0, sizeof(*data));
  data->dwFileAttributes = attributes;
  memcpy(data->cFileName, name, strnlen(name, sizeof(data->cFileName) - 1));
}

void FillFindData(const struct stat& st, DWORD attributes, const char* name,
                  WIN32_FIND_DATAA* data) {
  FillName(attributes, name, data);
  // Linux keeps no creation time that can be set; the change time stands in.
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
}

// Fills `data` for the entry `name` of the open directory `dirFd`. A link is
// described by what it points to; a link to a directory also carries the
// reparse-point bit, as on Windows, so the walk can leave it alone.
bool DescribeEntry(int dirFd, const char* name, unsigned char type, WIN32_FIND_DATAA* data) {
  struct stat st;
  bool link = type == DT_LNK;
  if (type == DT_UNKNOWN) {
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    link = S_ISLNK(st.st_mode);
    if (!link) {
      FillFindData(st, AttributesOf(st), name, data);
      return true;
    }
  }
  if (fstatat(dirFd, name, &st, 0) != 0) {
    // Only a link that leads nowhere is dangling; any other failure leaves
    // its target unknown.
    bool dangling = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    if (!link || !dangling || fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    FillFindData(st, FILE_ATTRIBUTE_REPARSE_POINT, name, data);  // dangling link
    return true;
  }
  DWORD attributes = AttributesOf(st);
  if (link && (attributes & FILE_ATTRIBUTE_DIRECTORY)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  FillFindData(st, attributes, name, data);
  return true;
}

// The kind of an entry from the type the directory gave; only a link or an
// entry of unknown type is looked at further.
bool DescribeKind(int dirFd, const char* name, unsigned char type, WIN32_FIND_DATAA* data) {
  if (type == DT_LNK || type == DT_UNKNOWN) return DescribeEntry(dirFd, name, type, data);
  FillName(type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, name, data);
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
    int dirFd = dirfd(search.dir);
    if (search.kindsOnly ? DescribeKind(dirFd, entry->d_name, entry->d_type, data)
                         : DescribeEntry(dirFd, entry->d_name, entry->d_type, data))
      return true;
    if (errno != ENOENT) return Unexamined(errno, entry->d_name, data);
  }
}

bool IsListPattern(const char* pattern, size_t length) {
  size_t suffix = sizeof(kListSuffix) - 1;
  return length >= suffix && memcmp(pattern + length - suffix, kListSuffix, suffix) == 0;
}

HANDLE ListDirectory(const char* pattern, size_t length, bool kindsOnly, WIN32_FIND_DATAA* data) {
  char dirPath[kMaxPathBytes];
  size_t dirLength = length - (sizeof(kListSuffix) - 2);  // keeps the '/'
  if (dirLength >= sizeof(dirPath)) return INVALID_HANDLE_VALUE;
  memcpy(dirPath, pattern, dirLength);
  dirPath[dirLength] = '\0';
  int fd = open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    SetLastErrorFromErrno(true);
    if (fd >= 0) close(fd);
    return INVALID_HANDLE_VALUE;
  }
  Search search{dir, kindsOnly};
  if (!NextEntry(search, data)) {
    if (gLastError == ERROR_NO_MORE_FILES) gLastError = ERROR_FILE_NOT_FOUND;
    closedir(dir);
    return INVALID_HANDLE_VALUE;
  }
  return new Search(search);
}

HANDLE FindOnePath(const char* path, WIN32_FIND_DATAA* data) {
  struct stat st;
  if (stat(path, &st) != 0) {
    SetLastErrorFromErrno(false);
    return INVALID_HANDLE_VALUE;
  }
  const char* name = strrchr(path, '/');
  FillFindData(st, AttributesOf(st), name ? name + 1 : path, data);
  return new Search{nullptr, false};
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
  size_t length = strlen(pattern);
  if (IsListPattern(pattern, length)) return ListDirectory(pattern, length, false, data);
  return FindOnePath(pattern, data);
}

HANDLE FindFirstEntry(const char* pattern, WIN32_FIND_DATAA* data) {
  size_t length = strlen(pattern);
  if (!IsListPattern(pattern, length)) {
    gLastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  return ListDirectory(pattern, length, true, data);
}

bool EntryUnexamined(const WIN32_FIND_DATAA& data, Failure* failure) {
  if (data.dwFileAttributes != 0) return false;
  errno = static_cast<int>(data.dwReserved1);
  *failure = LastFailure("cannot examine");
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

BOOL CreateDirectoryA(const char* path, void*) { return mkdir(path, 0777) == 0; }

DWORD GetFileAttributesA(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(st);
}

// Read-only clears every write bit; writable restores the owner's.
BOOL SetFileAttributesA(const char* path, DWORD attributes) {
  struct stat st;
  if (stat(path, &st) != 0) return FALSE;
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (!(mode & S_IWUSR)) {
    mode |= S_IWUSR;
  }
  return mode == (st.st_mode & 07777) || chmod(path, mode) == 0;
}

// The handle only serves SetFileTime, and setting times needs ownership
// rather than write access, so the file is opened for reading.
HANDLE CreateFileA(const char* path, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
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
