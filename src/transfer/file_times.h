// The three times of a file, read from one file and written to another.
#ifndef DORVANE_TRANSFER_FILE_TIMES_H_
#define DORVANE_TRANSFER_FILE_TIMES_H_

#include "platform/win32.h"

struct FileTimes {
  FILETIME creationTime;
  FILETIME lastAccessTime;
  FILETIME lastWriteTime;
};

// The three times of a directory record.
FileTimes TimesOf(const WIN32_FIND_DATAA& data);

// 1 with `out` filled, or 0 with `out` untouched when `path` is not found.
int ReadFileTimes(const char* path, FileTimes* out);

// 1 when all three times were set on `path`.
int WriteFileTimes(const char* path, const FileTimes& times);

// 1 when a was last written later than b, -1 when earlier, 0 when equal:
// exactly, except that two times less than the coarser one's step apart
// are equal, where that one is a whole 2 s, 1 s or 10 ms.
int CompareWriteTimes(const FileTimes& a, const FileTimes& b);

#endif  // DORVANE_TRANSFER_FILE_TIMES_H_
