#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "path.h"
#include "platform/platform-win32.h"
#include "platform/state_store.h"

struct StateStore {
  HANDLE lock;
  char path[kMaxPathBytes];
  char temporary[kMaxPathBytes];  // the record is written under this first
  char aside[kMaxPathBytes];      // 95/98: the old record while it is replaced
};

namespace {

// Not in the headers of every MinGW; the value is Windows's own.
const DWORD kReparsePoint = 0x400;

bool Refuse(Failure* failure, const char* cause) {
  *failure = Failure{nullptr, cause, 0, false};
  return false;
}

bool Environment(const char* name, char* out) {
  DWORD length = GetEnvironmentVariableA(name, out, MAX_PATH);
  return length > 0 && length < MAX_PATH;
}

// With `make` makes each missing folder of `path` (ending in '\'), then
// checks that the last one is a folder and no junction or link.
bool MakeFolders(const char* path, bool make, Failure* failure) {
  char prefix[kMaxPathBytes] = "";
  size_t length = strlen(path);
  for (size_t i = 3; i < length; ++i) {
    if (IsLeadByte(static_cast<unsigned char>(path[i])) && path[i + 1]) {
      ++i;
      continue;
    }
    if (path[i] != '\\') continue;
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    if (make) CreateDirectoryA(prefix, nullptr);
  }
  DWORD attributes = GetFileAttributesA(prefix);
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(failure, nullptr);
  if (attributes & kReparsePoint) return Refuse(failure, kIsLinkCause);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Refuse(failure, kNotDirectoryCause);
  return true;
}

// 95/98 has no MoveFileEx: the old record goes aside, the new one takes
// its name, and the old one goes. A run killed between the two moves
// leaves the old one aside, which the next run reads.
bool Replace(StateStore* store, Failure* failure) {
  if (IsNtFamily()) {
    return MoveFileExA(store->temporary, store->path,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           Fail(failure, nullptr);
  }
  DeleteFileA(store->aside);
  if (!MoveFileA(store->path, store->aside) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return Fail(failure, nullptr);
  if (!MoveFileA(store->temporary, store->path)) {
    Failure moved = LastFailure(nullptr);
    MoveFileA(store->aside, store->path);
    *failure = moved;
    return false;
  }
  DeleteFileA(store->aside);
  return true;
}

HANDLE OpenToRead(const char* path) {
  // NT opens a link itself with this flag, where 95/98 knows none.
  DWORD flags = IsNtFamily() ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool WriteWhole(HANDLE file, const char* bytes, size_t size, Failure* failure) {
  while (size > 0) {
    DWORD chunk = size > (1u << 20) ? 1u << 20 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr)) return Fail(failure, nullptr);
    if (written == 0) return Refuse(failure, kNoSpaceCause);
    bytes += written;
    size -= written;
  }
  return FlushFileBuffers(file) || Fail(failure, nullptr);
}

}  // namespace

bool DefaultStateDirectory(char* out) {
  char base[MAX_PATH];
  const char* under = "\\Dorvane\\";
  if (IsNtFamily()) {
    if (!Environment("LOCALAPPDATA", base)) {
      if (!Environment("USERPROFILE", base)) return false;
      under = "\\Local Settings\\Application Data\\Dorvane\\";
    }
  } else {
    UINT length = GetWindowsDirectoryA(base, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    under = "\\Application Data\\Dorvane\\";
  }
  if (EndsWithChar(base, '\\', IsLeadByte)) base[strlen(base) - 1] = '\0';
  return ComposePath(out, kMaxPathBytes, base, under, "");
}

bool ResolveRootPath(const char* root, char* out, Failure* failure) {
  char full[MAX_PATH];
  char* name;
  DWORD length = GetFullPathNameA(root, MAX_PATH, full, &name);
  if (length == 0) return Fail(failure, nullptr);
  if (length >= MAX_PATH) return Refuse(failure, kNameTooLongCause);
  length = GetShortPathNameA(full, out, kMaxPathBytes);
  if (length == 0) return Fail(failure, nullptr);
  if (length >= static_cast<DWORD>(kMaxPathBytes)) return Refuse(failure, kNameTooLongCause);
  CharUpperBuffA(out, length);
  return true;
}

StoreStatus OpenStateStore(const char* dir, const char* name, bool make, StateStore** store,
                           Failure* failure) {
  *store = nullptr;
  StateStore* opened = static_cast<StateStore*>(calloc(1, sizeof(StateStore)));
  if (!opened) return Refuse(failure, kOutOfMemoryCause), StoreStatus::kUnusable;
  char lock[kMaxPathBytes];
  if (!ComposePath(opened->path, PathLimit(), dir, name, "") ||
      !ComposePath(opened->temporary, PathLimit(), dir, name, ".new") ||
      !ComposePath(opened->aside, PathLimit(), dir, name, ".old") ||
      !ComposePath(lock, PathLimit(), dir, name, ".lock")) {
    free(opened);
    return Refuse(failure, kNameTooLongCause), StoreStatus::kUnusable;
  }
  if (!MakeFolders(dir, make, failure)) {
    free(opened);
    return !make && failure->cause == kNotFoundCause ? StoreStatus::kAbsent
                                                     : StoreStatus::kUnusable;
  }
  // Shared with no one: a second run cannot open it until the first's
  // handle is closed, as the system closes it when the process ends.
  opened->lock = CreateFileA(lock, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             make ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened->lock == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *failure = FailureOf(nullptr, error);
    free(opened);
    if (error == ERROR_SHARING_VIOLATION) return StoreStatus::kBusy;
    return error == ERROR_FILE_NOT_FOUND ? StoreStatus::kAbsent : StoreStatus::kUnusable;
  }
  *store = opened;
  return StoreStatus::kOpened;
}

const char* StateRecordPath(const StateStore* store) { return store->path; }

RecordRead ReadStateRecord(StateStore* store, char** bytes, size_t* size, Failure* failure) {
  *bytes = nullptr;
  *size = 0;
  HANDLE file = OpenToRead(store->path);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && !IsNtFamily())
    file = OpenToRead(store->aside);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return RecordRead::kMissing;
    *failure = FailureOf(nullptr, error);
    return RecordRead::kRefused;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(file, &info) || Fail(failure, nullptr);
  if (ok && (info.dwFileAttributes & kReparsePoint)) ok = Refuse(failure, kIsLinkCause);
  if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    ok = Refuse(failure, kNotRegularCause);
  // Larger than a 32-bit process would hold.
  if (ok && info.nFileSizeHigh) ok = Refuse(failure, kOutOfMemoryCause);
  DWORD want = ok ? info.nFileSizeLow : 0;
  char* buffer = ok ? static_cast<char*>(malloc(want ? want : 1)) : nullptr;
  if (ok && !buffer) ok = Refuse(failure, kOutOfMemoryCause);
  DWORD got = 0;
  while (ok && got < want) {
    DWORD n = 0;
    if (!ReadFile(file, buffer + got, want - got, &n, nullptr)) ok = Fail(failure, nullptr);
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  if (!ok) {
    free(buffer);
    return RecordRead::kRefused;
  }
  *bytes = buffer;
  *size = got;
  return RecordRead::kRead;
}

bool WriteStateRecord(StateStore* store, const char* bytes, size_t size, Failure* failure) {
  // A temporary a killed run left: this run holds the lock.
  DeleteFileA(store->temporary);
  HANDLE file = CreateFileA(store->temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(failure, nullptr);
  bool ok = WriteWhole(file, bytes, size, failure);
  CloseHandle(file);
  ok = ok && Replace(store, failure);
  if (!ok) DeleteFileA(store->temporary);
  return ok;
}

void CloseStateStore(StateStore* store) {
  if (!store) return;
  CloseHandle(store->lock);
  free(store);
}
