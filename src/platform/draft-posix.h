// The drafts of the Linux file system (draft-posix.cc), which the file
// system (file_system-posix.cc) begins.
#ifndef DORVANE_PLATFORM_DRAFT_POSIX_H_
#define DORVANE_PLATFORM_DRAFT_POSIX_H_

#include "platform/handles-posix.h"

// Creates the draft `name` beside `destination` in `dir`, exclusively.
Status CreatePosixDraft(PosixDir& dir, const char* name, const Entry& destination, Draft** draft,
                        bool* taken);

#endif  // DORVANE_PLATFORM_DRAFT_POSIX_H_
