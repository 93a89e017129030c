/*
 * Keeps one record file in a folder, with a temporary, a set-aside old copy and a lock file named
 * after it. OpenStateStore builds the four paths, checks the folder and takes the lock; the store
 * it gives then serves ReadStateRecord and WriteStateRecord until CloseStateStore. A write goes to
 * the temporary, is flushed and closed, and only then does Replace move it to the record's name.
 * IsNtFamily chooses the branch where NT and 95/98 differ.
 */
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

bool Environment(const char* name, char* out) {
  // The call gives 0 for an unset variable and the size it needs for one too long, so a length
  // from 1 to MAX_PATH - 1 means `out` holds the whole value.
  DWORD length = GetEnvironmentVariableA(name, out, MAX_PATH);
  return length > 0 && length < MAX_PATH;
}

// With `make` makes each missing folder of `path` (ending in '\'), then
// checks that the last one is a folder and no junction or link.
Status MakeFolders(const char* path, bool make) {
  char prefix[kMaxPathBytes] = "";
  size_t length = strlen(path);
  // Starts past the "C:\" of a drive. For "C:\a\b\" the prefixes are "C:\a" and "C:\a\b", and the
  // last one stays in `prefix` for the checks below.
  for (size_t i = 3; i < length; ++i) {
    // The second byte of a double-byte character can equal '\' (表 is 95 5C in Shift_JIS), so both
    // bytes are passed over; the test of the next byte keeps the skip from jumping the terminator.
    if (IsLeadByte(static_cast<unsigned char>(path[i])) && path[i + 1]) {
      ++i;
      continue;
    }
    if (path[i] != '\\') continue;
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    // The result is ignored because a folder already there fails too; the attributes read after
    // the loop decide.
    if (make) CreateDirectoryA(prefix, nullptr);
  }
  DWORD attributes = GetFileAttributesA(prefix);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastFailure(kRecordDirectoryLine);
  if (attributes & kReparsePoint) return Fail(kRecordDirectoryLine, kIsLinkCause);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail(kRecordDirectoryLine, kNotDirectoryCause);
  return Status();
}

// 95/98 has no MoveFileEx: the old record goes aside, the new one takes
// its name, and the old one goes. A run killed between the two moves
// leaves the old one aside, which the next run reads.
Status Replace(StateStore* store) {
  if (IsNtFamily()) {
    if (MoveFileExA(store->temporary, store->path,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Status();
    return LastFailure(kRecordNotWrittenLine);
  }
  DeleteFileA(store->aside);
  if (!MoveFileA(store->path, store->aside) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return LastFailure(kRecordNotWrittenLine);
  if (!MoveFileA(store->temporary, store->path)) {
    // The cause is taken before the old record is moved back, since that move may change the last
    // error.
    Status moved = LastFailure(kRecordNotWrittenLine);
    MoveFileA(store->aside, store->path);
    return moved;
  }
  DeleteFileA(store->aside);
  return Status();
}

HANDLE OpenToRead(const char* path) {
  // NT opens a link itself with this flag, where 95/98 knows none.
  DWORD flags = IsNtFamily() ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

Status WriteWhole(HANDLE file, const char* bytes, size_t size) {
  while (size > 0) {
    // Writes at most 1 MiB a call: 2,500,000 bytes go as 1,048,576 twice and then 402,848.
    DWORD chunk = size > (1u << 20) ? 1u << 20 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr))
      return LastFailure(kRecordNotWrittenLine);
    if (written == 0) return Fail(kRecordNotWrittenLine, kNoSpaceCause);
    bytes += written;
    size -= written;
  }
  // Flushed before the caller moves the file, so the record's name is not given to bytes still in
  // the system's cache.
  return FlushFileBuffers(file) ? Status() : LastFailure(kRecordNotWrittenLine);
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
  // `under` begins with '\', so a base such as "C:\" loses its own first.
  if (EndsWithChar(base, '\\', IsLeadByte)) base[strlen(base) - 1] = '\0';
  return ComposePath(out, kMaxPathBytes, base, under, "");
}

Status ResolveRootPath(const char* root, char* out) {
  char full[MAX_PATH];
  char* name;
  DWORD length = GetFullPathNameA(root, MAX_PATH, full, &name);
  if (length == 0) return LastFailure(kRecordDirectoryLine);
  if (length >= MAX_PATH) return Fail(kRecordDirectoryLine, kNameTooLongCause);
  // The short form exists only for a path that is on the disk, so a missing root fails here.
  length = GetShortPathNameA(full, out, kMaxPathBytes);
  if (length == 0) return LastFailure(kRecordDirectoryLine);
  if (length >= static_cast<DWORD>(kMaxPathBytes))
    return Fail(kRecordDirectoryLine, kNameTooLongCause);
  CharUpperBuffA(out, length);
  return Status();
}

Status OpenStateStore(const char* dir, const char* name, bool make, StateStore** store) {
  *store = nullptr;
  StateStore* opened = static_cast<StateStore*>(calloc(1, sizeof(StateStore)));
  if (!opened) return Fail(kRecordDirectoryLine, kOutOfMemoryCause);
  char lock[kMaxPathBytes];
  // All four names are composed before MakeFolders runs, so a name too long leaves nothing new on
  // the disk.
  if (!ComposePath(opened->path, PathLimit(), dir, name, "") ||
      !ComposePath(opened->temporary, PathLimit(), dir, name, ".new") ||
      !ComposePath(opened->aside, PathLimit(), dir, name, ".old") ||
      !ComposePath(lock, PathLimit(), dir, name, ".lock")) {
    free(opened);
    return Fail(kRecordDirectoryLine, kNameTooLongCause);
  }
  Status status = MakeFolders(dir, make);
  if (!status.ok()) {
    free(opened);
    // A missing folder in a preview is success with a null store, so callers must test `*store` as
    // well as the status.
    return !make && status.failure().cause == kNotFoundCause ? Status() : status;
  }
  // Shared with no one: a second run cannot open it until the first's
  // handle is closed, as the system closes it when the process ends.
  opened->lock = CreateFileA(lock, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             make ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened->lock == INVALID_HANDLE_VALUE) {
    // Read before free, which may change the last error.
    DWORD error = GetLastError();
    free(opened);
    if (error == ERROR_SHARING_VIOLATION) return Fail(kRecordBusyLine);
    return error == ERROR_FILE_NOT_FOUND ? Status() : FailureOf(kRecordDirectoryLine, error);
  }
  *store = opened;
  return Status();
}

// Points into the store, so it is valid only until CloseStateStore.
const char* StateRecordPath(const StateStore* store) { return store->path; }

Status ReadStateRecord(StateStore* store, char** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  HANDLE file = OpenToRead(store->path);
  // Only 95/98 sets the old record aside, so only there is it looked for. The error read below
  // belongs to whichever open came last.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && !IsNtFamily())
    file = OpenToRead(store->aside);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Status();
    return FailureOf(kRecordRefusedLine, error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Asks the open handle rather than the path, so the answers are about the very file that is
  // read.
  Status status =
      GetFileInformationByHandle(file, &info) ? Status() : LastFailure(kRecordRefusedLine);
  if (status.ok() && (info.dwFileAttributes & kReparsePoint))
    status = Fail(kRecordRefusedLine, kIsLinkCause);
  if (status.ok() && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    status = Fail(kRecordRefusedLine, kNotRegularCause);
  // Larger than a 32-bit process would hold.
  if (status.ok() && info.nFileSizeHigh) status = Fail(kRecordRefusedLine, kOutOfMemoryCause);
  DWORD want = status.ok() ? info.nFileSizeLow : 0;
  // An empty record still gets one byte, so that `*bytes` is not null, which would mean no record.
  char* buffer = status.ok() ? static_cast<char*>(malloc(want ? want : 1)) : nullptr;
  if (status.ok() && !buffer) status = Fail(kRecordRefusedLine, kOutOfMemoryCause);
  DWORD got = 0;
  while (status.ok() && got < want) {
    DWORD n = 0;
    if (!ReadFile(file, buffer + got, want - got, &n, nullptr))
      status = LastFailure(kRecordRefusedLine);
    // Zero bytes also follow a failed read, whose status is already set; otherwise the file ended
    // early and `got` is the size given.
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  if (!status.ok()) {
    free(buffer);
    return status;
  }
  *bytes = buffer;
  *size = got;
  return Status();
}

Status WriteStateRecord(StateStore* store, const char* bytes, size_t size) {
  // A temporary a killed run left: this run holds the lock.
  DeleteFileA(store->temporary);
  // CREATE_NEW fails if the name is still taken after the delete, rather than writing into what
  // stands there.
  HANDLE file = CreateFileA(store->temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFailure(kRecordNotWrittenLine);
  Status status = WriteWhole(file, bytes, size);
  // Closed before Replace, since a file open with no sharing cannot be moved.
  CloseHandle(file);
  if (status.ok()) status = Replace(store);
  if (!status.ok()) DeleteFileA(store->temporary);
  return status;
}

void CloseStateStore(StateStore* store) {
  // Null is what OpenStateStore gives where there is no record.
  if (!store) return;
  CloseHandle(store->lock);
  free(store);
}
