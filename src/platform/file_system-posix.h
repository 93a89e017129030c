// What the Linux file system (file_system-posix.cc) is built on, for it and
// its tests.
#ifndef DORVANE_PLATFORM_FILE_SYSTEM_POSIX_H_
#define DORVANE_PLATFORM_FILE_SYSTEM_POSIX_H_

#include <ctime>

#include "platform/file_system.h"

// The exact conversion between POSIX times and the tool's FileTime. Both
// directions truncate to 100 ns, so a time carried from one file to another
// reads back equal; 0 for a time before 1601.
FileTime ToFileTime(const struct timespec& t);
struct timespec FromFileTime(FileTime t);

// Where the kernel has no openat2: what RESOLVE_BENEATH would open for
// `path` relative to the directory `rootFd`, reached one component at a
// time. Each link met is read and its text followed the same way; an
// absolute one, or a ".." above `rootFd`, is a way out (EXDEV), and nothing
// past it is looked at. -1 with errno.
int WalkBeneath(int rootFd, const char* path, int flags);

#endif  // DORVANE_PLATFORM_FILE_SYSTEM_POSIX_H_
