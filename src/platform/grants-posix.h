// Who may read and search what the tool makes on Linux: permission bits,
// POSIX access ACLs (read and set as the bytes of their extended attribute,
// so no ACL library is needed), owners and groups.
#ifndef DORVANE_PLATFORM_GRANTS_POSIX_H_
#define DORVANE_PLATFORM_GRANTS_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/file_system.h"

struct Acl {
  char* bytes = nullptr;  // new[]; null where the file has none
  size_t size = 0;
};

void FreeAcl(Acl* acl);

// The access ACL of `fd`: none where it has none or its file system keeps
// none; false, with errno, where it cannot be read.
bool ReadAcl(int fd, Acl* acl);

// Sets `acl` on `fd`; false with errno.
bool WriteAcl(int fd, const Acl& acl);

// Whether every class of `mode`, and every entry of `acl`, grants `bit`
// (4 to read, 1 to search).
bool EveryoneMay(mode_t mode, const Acl& acl, unsigned bit);

// Whether `acl` holds entries beyond the permission bits.
inline bool HasEntries(const Acl& acl) { return acl.size != 0; }

// Permission bits that give no one more than `acl` did, for a copy that
// does not carry it: its group and others get only what every named user
// and group had within the mask, so that an entry that shut one out still
// does.
mode_t WithoutAcl(mode_t mode, const Acl& acl);

// Whether the tool runs as the superuser, who may give a file any owner and
// whom no permission keeps out.
bool Superuser();

// A file system that keeps no permission bits (FAT through FUSE) has no
// chmod at all: there is nothing to set.
bool KeepsNoModes(int error);

// Gives the file `fd`, whose facts are `st`, `owner` and `group`: as root
// both. Otherwise the kernel lets the caller give only a group he is one
// of: the source's where he is, else his own (never a setgid directory's),
// and then `*mode` loses its group bits, which were for another group.
Status GiveOwner(int fd, const struct stat& st, uid_t owner, gid_t group, mode_t* mode);

// Takes off the ACL the new file `fd` inherited from its directory's
// default one; `*acls` tells whether its file system keeps ACLs at all.
Status DropInheritedAcl(int fd, bool* acls);

// Takes off the default ACL the new directory `fd` inherited from its
// parent's, which would pass the parent owner's grants on to every file
// made in it later.
Status DropInheritedDefaultAcl(int fd);

#endif  // DORVANE_PLATFORM_GRANTS_POSIX_H_
