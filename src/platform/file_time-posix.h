// Exact conversion between POSIX times and FILETIME (100 ns units since
// 1601-01-01 UTC). Both directions truncate to 100 ns, so a time carried
// from one file to another reads back equal. And a file's record, as
// FindFirstFileA gives it, from what stat says.
#ifndef DORVANE_PLATFORM_FILE_TIME_POSIX_H_
#define DORVANE_PLATFORM_FILE_TIME_POSIX_H_

#include <sys/stat.h>

#include <ctime>

#include "platform/win32-posix.h"

FILETIME ToFileTime(const struct timespec& t);
struct timespec FromFileTime(const FILETIME& t);

// A directory, a read-only file (no write bit for its owner) or a file.
DWORD AttributesOf(const struct stat& st);

// A record with `attributes` and `name` alone.
void FillName(DWORD attributes, const char* name, WIN32_FIND_DATAA* data);

// A record with the times and size of `st` too.
void FillFindData(const struct stat& st, DWORD attributes, const char* name,
                  WIN32_FIND_DATAA* data);

#endif  // DORVANE_PLATFORM_FILE_TIME_POSIX_H_
