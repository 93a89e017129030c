// What platform-posix.cc lends the file system beside it
// (file_system-posix.cc): the one mapping from errno to the tool's words,
// writing a whole buffer, and the umask the process started with.
#ifndef DORVANE_PLATFORM_PLATFORM_POSIX_H_
#define DORVANE_PLATFORM_PLATFORM_POSIX_H_

#include <sys/types.h>

#include <cstddef>

#include "platform/platform.h"

// The fixed words for `error`, or null when there are none.
const char* CauseOf(int error);

// `what` with the cause of `error`, or its number where it has no words.
Failure FailureOf(const char* what, int error);

// Writes all of `data`; false with errno set when a write fails.
bool WriteAll(int fd, const char* data, size_t size);

// The caller's umask, as SetUpProcess found it (022 before).
mode_t ProcessUmask();

#endif  // DORVANE_PLATFORM_PLATFORM_POSIX_H_
