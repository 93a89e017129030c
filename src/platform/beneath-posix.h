// Reaching a path beneath its tree's root without following a link on the
// way. The tool's paths are its roots' paths with names appended; the POSIX
// layer resolves each one from the root's descriptor, opened once at start,
// so a directory swapped for a link (to anywhere) is never entered, and a
// directory renamed away meanwhile never moves a path out of its tree.
#ifndef DORVANE_PLATFORM_BENEATH_POSIX_H_
#define DORVANE_PLATFORM_BENEATH_POSIX_H_

#include <sys/stat.h>

// Registers `root`, a directory path ending in '/', already opened as `fd`
// (which it keeps). Paths that start with a registered root are reached
// from it; others (the unit tests') from their own parent directory.
void RegisterRoot(const char* root, int fd);

// The directory holding the last component of `path` (a trailing '/' is no
// component), resolved with no link followed, and that component in `name`
// ("." for a root itself). The descriptor belongs to the calling thread's
// cache and stays valid until its next call: never close it. -1 with errno
// set on failure.
int ParentOf(const char* path, const char** name, char* nameBuffer, int nameSize);

// Opens the directory `path` itself (ending in '/' or not) for listing,
// with no link followed on the way. The caller closes it. -1 with errno.
int OpenDirectory(const char* path);

// Opens what the link `path` leads to, following links only while they stay
// beneath the tree's root (for a path under no root: beneath the link's own
// directory). -1 with errno (EXDEV or ELOOP for a way out) otherwise.
int OpenLinkTarget(const char* path, int flags);

// The record of `path`, or for a link of what OpenLinkTarget reaches;
// `*link` tells which. A link that reaches nothing fails with ENOENT.
bool StatBeneath(const char* path, struct stat* st, bool* link);

#endif  // DORVANE_PLATFORM_BENEATH_POSIX_H_
