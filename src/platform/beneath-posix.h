// Resolving a path on Linux with every link checked by the tool: a link's
// target only beneath its root, a root only through the superuser's or the
// caller's links.
#ifndef DORVANE_PLATFORM_BENEATH_POSIX_H_
#define DORVANE_PLATFORM_BENEATH_POSIX_H_

#include "platform/platform.h"
#include "platform/status.h"

// Opens `path`, relative to the directory `rootFd`, following links only
// while they stay beneath it: openat2 with RESOLVE_BENEATH, or WalkBeneath
// where the kernel has none. -1 with errno; EXDEV or ELOOP for a way out.
int OpenBeneath(int rootFd, const char* path, int flags);

// What RESOLVE_BENEATH would open, reached one component at a time. Each
// link met is read and its text followed the same way; an absolute one, or
// a ".." above `rootFd`, is a way out (EXDEV), and nothing past it is
// looked at. -1 with errno.
int WalkBeneath(int rootFd, const char* path, int flags);

// Resolves `root` from "/" or the current directory, one component at a
// time with no link followed by the kernel: each link met, at any depth of
// the root or of a link's text, is followed by hand, and only where the
// superuser or the caller owns it, since a link another user may replace
// would let that user choose the tree. `*fd` gets the directory, opened
// for listing. Fails with the line that tells why: kRootMissingLine,
// kRootNotDirectoryLine, kRootForeignLinkLine, or kUnreadableDirLine for
// a root there that the system could not tell.
Status ResolveRoot(const char* root, int* fd);

#endif  // DORVANE_PLATFORM_BENEATH_POSIX_H_
