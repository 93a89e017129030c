// The drafts of the Linux file system (draft-posix.cc), which the file
// system (file_system-posix.cc) begins.
#ifndef DORVANE_PLATFORM_DRAFT_POSIX_H_
#define DORVANE_PLATFORM_DRAFT_POSIX_H_

#include "platform/handles-posix.h"

// Why no copy of `source` may go to `destination` in `dir`: FileSystem::CheckCopy.
Status CheckPosixCopy(PosixDir& dir, const Entry& destination, const PosixSource& source,
                      bool made);

// Creates the draft `name` beside `destination` in `dir`, exclusively.
Status CreatePosixDraft(PosixDir& dir, const char* name, const Entry& destination, Draft** draft,
                        bool* taken);

#endif  // DORVANE_PLATFORM_DRAFT_POSIX_H_
