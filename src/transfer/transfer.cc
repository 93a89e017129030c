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

// What is known of a file before any byte of it is moved.
struct Source {
  bool text;
  FileTimes times;
  DWORD attributes;
};

// Only a regular file is ever a source, and only a regular file, or
// nothing, is ever replaced.
bool IsFilePair(const char* source, const char* destination) {
  if (!IsRegularFile(source)) return false;
  return GetFileAttributesA(destination) == INVALID_FILE_ATTRIBUTES || IsRegularFile(destination);
}

// A read-only destination stays as it is, even for a caller the system
// would let through.
bool IsReadOnly(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Fills the temporary file and gives it the source's times and attributes
// before it takes the destination's place.
bool Replace(const char* source, const char* destination, const Source& what,
             const Direction& direction) {
  Replacement r;
  if (!BeginReplacement(destination, source, &r)) return false;
  bool filled = what.text ? RunConverter(direction.options, source, &r) : CopyInto(source, &r);
  if (!CloseReplacement(&r) || !filled) {
    AbandonReplacement(&r);
    return false;
  }
  WriteFileTimes(r.tempPath, what.times);
  SetFileAttributesA(r.tempPath, what.attributes);
  if (!CommitReplacement(&r)) {
    AbandonReplacement(&r);
    return false;
  }
  return true;
}

int Transfer(const char* source, const char* destination, const char* eucPath, const char* sjisPath,
             const Direction& direction) {
  Source what;
  what.text = IsTextFile(source);
  if (!what.text && !IsBinaryFile(source)) return 1;
  if (!IsFilePair(source, destination)) return 1;
  if (IsReadOnly(destination)) return 0;
  // Times first: a source edited while it is converted stays newer.
  if (!ReadFileTimes(source, &what.times)) return 0;
  what.attributes = GetFileAttributesA(source);
  if (what.attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (!Replace(source, destination, what, direction)) return 0;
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
