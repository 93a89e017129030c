// The exact conversion between POSIX times and the tool's FileTime, for the
// Linux file system (file_system-posix.cc) and its tests.
#ifndef DORVANE_PLATFORM_FILE_SYSTEM_POSIX_H_
#define DORVANE_PLATFORM_FILE_SYSTEM_POSIX_H_

#include <ctime>

#include "platform/file_system.h"

// Both directions truncate to 100 ns, so a time carried from one file to
// another reads back equal; 0 for a time before 1601.
FileTime ToFileTime(const struct timespec& t);
struct timespec FromFileTime(FileTime t);

#endif  // DORVANE_PLATFORM_FILE_SYSTEM_POSIX_H_
