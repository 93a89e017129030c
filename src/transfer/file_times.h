// The three times of a file, read from one file and written to another.
#ifndef DORVANE_TRANSFER_FILE_TIMES_H_
#define DORVANE_TRANSFER_FILE_TIMES_H_

#include "platform/platform.h"
#include "platform/win32.h"

struct FileTimes {
  FILETIME creationTime;
  FILETIME lastAccessTime;
  FILETIME lastWriteTime;
};

// The three times of a directory record.
FileTimes TimesOf(const WIN32_FIND_DATAA& data);

// True with `out` filled; false with `out` untouched when `path` is not
// found or is a directory, which has no times a file is compared with.
bool ReadFileTimes(const char* path, FileTimes* out);

// True when all three times were set on `path`; else false, saying why.
bool WriteFileTimes(const char* path, const FileTimes& times, Failure* failure);

// 1 when a was last written later than b, -1 when earlier, 0 when equal:
// exactly, except that two times less than the coarser one's step apart
// are equal, where that one is a whole 2 s, 1 s or 10 ms.
int CompareWriteTimes(const FileTimes& a, const FileTimes& b);

// What a read of a file's times found.
enum class TimesRead {
  kRead,        // `out` is filled
  kNone,        // not found, or a directory: nothing to compare
  kUnreadable,  // the file is there but cannot be examined; `failure` says why
};

// As ReadFileTimes, telling a file that is not there from one that cannot
// be examined.
TimesRead ReadTimes(const char* path, FileTimes* out, Failure* failure);

// True when a source last written at `source` may still be being written
// although its time would not show it: the time is a whole step of a
// coarse clock, and `started` lies less than that step after it (or before
// it, for a clock a little ahead).
bool MayStillBeWritten(const FileTimes& source, const FILETIME& started);

// True when neither the write time nor the creation time of `data` (on
// Linux, the change time) is less than an hour before now.
bool IsLeftOver(const WIN32_FIND_DATAA& data);

#endif  // DORVANE_TRANSFER_FILE_TIMES_H_
