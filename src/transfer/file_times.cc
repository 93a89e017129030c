#include "transfer/file_times.h"

FileTimes TimesOf(const WIN32_FIND_DATAA& data) {
  return FileTimes{data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime};
}

int ReadFileTimes(const char* path, FileTimes* out) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  *out = TimesOf(data);
  return 1;
}

namespace {

// Directories can be opened only with backup semantics, which the NT family
// alone knows.
DWORD OpenFlags() {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT)
    return FILE_FLAG_BACKUP_SEMANTICS;
  return 0;
}

}  // namespace

int WriteFileTimes(const char* path, const FileTimes& times) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            OpenFlags(), nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BOOL ok = SetFileTime(file, &times.creationTime, &times.lastAccessTime, &times.lastWriteTime);
  CloseHandle(file);
  return ok ? 1 : 0;
}

int CompareWriteTimes(const FileTimes& a, const FileTimes& b) {
  const FILETIME& x = a.lastWriteTime;
  const FILETIME& y = b.lastWriteTime;
  if (x.dwHighDateTime != y.dwHighDateTime) return x.dwHighDateTime > y.dwHighDateTime ? 1 : -1;
  if (x.dwLowDateTime != y.dwLowDateTime) return x.dwLowDateTime > y.dwLowDateTime ? 1 : -1;
  return 0;
}
