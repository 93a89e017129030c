// Exact conversion between POSIX times and FILETIME (100 ns units since
// 1601-01-01 UTC). Both directions truncate to 100 ns, so a time carried
// from one file to another reads back equal.
#ifndef DORVANE_PLATFORM_FILE_TIME_POSIX_H_
#define DORVANE_PLATFORM_FILE_TIME_POSIX_H_

#include <ctime>

#include "platform/win32-posix.h"

FILETIME ToFileTime(const struct timespec& t);
struct timespec FromFileTime(const FILETIME& t);

#endif  // DORVANE_PLATFORM_FILE_TIME_POSIX_H_
