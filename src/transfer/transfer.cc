#include "transfer/transfer.h"

#include <cstdio>

#include "platform/platform.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"

namespace {

const char* const kToSjisOptions[] = {"-s", nullptr};
const char* const kToEucOptions[] = {"-S", "-e", "-d", nullptr};

struct Direction {
  const char* const* options;
  const char* line;  // EUC path first, whichever way the data went
};

const Direction kToSjis = {kToSjisOptions, "\"%s\" => \"%s\"\n"};
const Direction kToEuc = {kToEucOptions, "\"%s\" <= \"%s\"\n"};

// What tells that a file changed: whether it is there, its kind, size and
// write and creation times. The access time is left out, since reading the
// file moves it.
struct Stamp {
  bool exists;
  WIN32_FIND_DATAA data;
};

Stamp TakeStamp(const char* path) {
  Stamp stamp{};
  HANDLE find = FindFirstFileA(path, &stamp.data);
  stamp.exists = find != INVALID_HANDLE_VALUE;
  if (stamp.exists) FindClose(find);
  return stamp;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool Unchanged(const char* path, const Stamp& before) {
  Stamp now = TakeStamp(path);
  if (now.exists != before.exists) return false;
  if (!now.exists) return true;
  const WIN32_FIND_DATAA& a = now.data;
  const WIN32_FIND_DATAA& b = before.data;
  return a.dwFileAttributes == b.dwFileAttributes && a.nFileSizeHigh == b.nFileSizeHigh &&
         a.nFileSizeLow == b.nFileSizeLow && SameTime(a.ftLastWriteTime, b.ftLastWriteTime) &&
         SameTime(a.ftCreationTime, b.ftCreationTime);
}

// Fills the temporary file and gives it the source's times and attributes
// before it takes the destination's place. Should another process change
// either file meanwhile, the destination is left as that process made it:
// the result might be from a source that is no longer there, and would
// overwrite an edit made after the direction was decided.
bool Replace(const char* source, const char* destination, bool text, const Stamp& from,
             const Stamp& to, const Direction& direction) {
  Replacement r;
  if (!BeginReplacement(destination, source, &r)) return false;
  bool filled = text ? RunConverter(direction.options, source, &r) : CopyInto(source, &r);
  if (!CloseReplacement(&r) || !filled) {
    AbandonReplacement(&r);
    return false;
  }
  WriteFileTimes(r.tempPath, TimesOf(from.data));
  SetFileAttributesA(r.tempPath, from.data.dwFileAttributes);
  if (!Unchanged(source, from) || !Unchanged(destination, to) || !CommitReplacement(&r)) {
    AbandonReplacement(&r);
    return false;
  }
  return true;
}

int Transfer(const char* source, const char* destination, const char* eucPath, const char* sjisPath,
             const Direction& direction) {
  bool text = IsTextFile(source);
  if (!text && !IsBinaryFile(source)) return 1;
  // Both files as they were before any byte moved. The source's times are
  // the ones the destination gets, so a source edited meanwhile stays newer.
  Stamp from = TakeStamp(source);
  Stamp to = TakeStamp(destination);
  if (!from.exists) return 0;
  // Only a regular file is ever a source, and only a regular file, or
  // nothing, is ever replaced.
  if (!IsRegularFile(source) || (to.exists && !IsRegularFile(destination))) return 1;
  // A read-only destination stays as it is, even for a caller the system
  // would let through.
  if (to.exists && (to.data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return 0;
  if (!Replace(source, destination, text, from, to, direction)) return 0;
  printf(direction.line, eucPath, sjisPath);
  return 1;
}

}  // namespace

int TransferEucToSjis(const char* eucPath, const char* sjisPath) {
  return Transfer(eucPath, sjisPath, eucPath, sjisPath, kToSjis);
}

int TransferSjisToEuc(const char* eucPath, const char* sjisPath) {
  return Transfer(sjisPath, eucPath, eucPath, sjisPath, kToEuc);
}
