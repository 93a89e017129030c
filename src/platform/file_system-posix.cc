// The file system on Linux. Each directory is a descriptor opened with no
// link followed, from its parent's descriptor, back to a root resolved once
// at start; each entry is looked at with one fstatat in its directory, or
// not at all where the listing's type says enough. A link is followed only
// by a resolution beneath its own root (openat2 RESOLVE_BENEATH, or one
// component at a time where the kernel lacks it), so nothing outside the
// roots is ever looked at.
#include "platform/file_system-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "messages.h"
#include "platform/beneath-posix.h"
#include "platform/platform-posix.h"

namespace {

const char kTempName[] = ".dorvane-XXXXXX.tmp";

// A POSIX access ACL, as the system keeps it in an extended attribute: read
// and set as bytes, so no ACL library is needed.
const char kAclName[] = "system.posix_acl_access";

struct Acl {
  char* bytes = nullptr;  // new[]; null where the file has none
  size_t size = 0;
};

}  // namespace

struct Dir {
  int fd;  // O_RDONLY | O_DIRECTORY, reached with no link followed
  std::atomic<int> references;
  Dir* root;    // itself for a root
  Dir* parent;  // retained; null for a root
  // The path lines show, ending in '/': the root's as given, then the
  // path beneath it.
  char* path;
  size_t length;
  const char* name;  // in `parent`
  // What the directory was when opened, for StillInPlace: its identity,
  // and where the kernel saw it then (null where /proc cannot tell).
  dev_t device;
  ino_t inode;
  char* seenAt;
  // And whom it lets search it, for who may reach what is beneath it.
  mode_t mode;
  gid_t group;
  std::atomic<int> search;  // kSearch... bits, or kSearchUnknown until asked
};

struct Source {
  int fd;
  EntryKind kind;  // kFile, or kLink for a link's target
  // As opened, for its copy's owner and permissions.
  mode_t mode;
  uid_t owner;
  gid_t group;
  // The classes (0700, 0070, 0007) that can reach it through the
  // directories of its tree: 0777 where everyone can.
  mode_t reach;
};

struct Draft {
  Dir* dir;  // retained
  int fd;    // -1 once sealed
  char name[sizeof(kTempName)];
  char destination[kMaxNameBytes];
  bool replaces;       // whether a destination stood there
  FileFacts examined;  // that destination, as the walk found it
  // The draft itself, as created.
  dev_t device;
  ino_t inode;
  uid_t owner;
  gid_t group;
  mode_t mode;  // its final permissions, before the read-only attribute
  bool open;    // whether everyone may read its source
  Acl acl;      // the source's, set when sealed
};

namespace {

const int64_t kUnitsPerSecond = 10000000;
const int64_t kSecondsFrom1601To1970 = 11644473600;

bool IsLink(EntryKind kind) {
  return kind == EntryKind::kLink || kind == EntryKind::kLinkToNothing;
}

bool Fail(Failure* failure, const char* what, int error) {
  *failure = FailureOf(what, error);
  return false;
}

// The facts of what `st` describes; a file whose owner may not write it is
// read-only, as Windows would call it.
FileFacts FactsOf(const struct stat& st) {
  FileFacts facts{};
  facts.kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
               : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
                                     : EntryKind::kOther;
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.times = FileTimes{ToFileTime(st.st_ctim), ToFileTime(st.st_atim), ToFileTime(st.st_mtim)};
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) facts.attributes = kAttributeReadOnly;
  facts.id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  facts.links = static_cast<uint32_t>(st.st_nlink);
  facts.mode = st.st_mode & 07777;
  facts.owner = st.st_uid;
  facts.group = st.st_gid;
  return facts;
}

// What a file system says of a rename's flags it lacks: FUSE's ENOSYS at
// first, EINVAL once the kernel knows.
bool NoSuchCall(int error) { return error == ENOSYS || error == EINVAL; }

// A file system that keeps no permission bits (FAT through FUSE) has no
// chmod at all: there is nothing to set.
bool KeepsNoModes(int error) { return error == ENOSYS; }

// The kernel's FAT (msdos and vfat alike), exFAT and FUSE, as fstatfs
// names them.
const long kMsdosMagic = 0x4d44;
const long kExfatMagic = 0x2011bab0;
const long kFuseMagic = 0x65735546;

// A FUSE volume says what it is in its type's second word only, which
// mountinfo gives beside the device: "fuse.fusefat", "fuseblk.exfat".
bool IsFuseFat(dev_t device) {
  FILE* mounts = fopen("/proc/self/mountinfo", "re");
  if (!mounts) return false;
  char wanted[32];
  snprintf(wanted, sizeof(wanted), "%u:%u", major(device), minor(device));
  char line[4096];
  bool fat = false;
  while (!fat && fgets(line, sizeof(line), mounts)) {
    // "36 35 0:41 / /mnt rw,relatime shared:1 - fuse.fusefat fusefat rw"
    char id[32];
    const char* rest = strstr(line, " - ");
    if (sscanf(line, "%*s %*s %31s", id) != 1 || strcmp(id, wanted) != 0 || !rest) continue;
    char type[64];
    if (sscanf(rest, " - %63s", type) != 1) continue;
    const char* dot = strchr(type, '.');
    const char* sub = dot ? dot + 1 : "";
    fat = strcmp(sub, "fusefat") == 0 || strcmp(sub, "vfat") == 0 || strcmp(sub, "msdos") == 0 ||
          strcmp(sub, "exfat") == 0;
  }
  fclose(mounts);
  return fat;
}

bool SameId(const FileId& id, const struct stat& st) {
  return id.volume == static_cast<uint64_t>(st.st_dev) &&
         id.index == static_cast<uint64_t>(st.st_ino);
}

// Whether `st` is the file `facts` describe, unchanged in what an edit
// changes: its identity, size and write time.
bool SameFile(const FileFacts& facts, const struct stat& st) {
  return SameId(facts.id, st) && facts.size == static_cast<uint64_t>(st.st_size) &&
         facts.times.write == ToFileTime(st.st_mtim);
}

// --- Who may read a copy -------------------------------------------------------

// Whether the tool runs as the superuser, who may give a file any owner and
// whom no permission keeps out.
bool Superuser() {
  static const bool superuser = geteuid() == 0;
  return superuser;
}

void FreeAcl(Acl* acl) {
  delete[] acl->bytes;
  *acl = Acl{};
}

// The access ACL of `fd`: none where it has none or its file system keeps
// none; false, with errno, where it cannot be read.
bool ReadAcl(int fd, Acl* acl) {
  *acl = Acl{};
  for (;;) {
    ssize_t size = fgetxattr(fd, kAclName, nullptr, 0);
    if (size <= 0) return size == 0 || errno == ENODATA || errno == ENOTSUP;
    acl->bytes = new (std::nothrow) char[static_cast<size_t>(size)];
    if (!acl->bytes) {
      errno = ENOMEM;
      return false;
    }
    ssize_t read = fgetxattr(fd, kAclName, acl->bytes, static_cast<size_t>(size));
    if (read >= 0) {
      acl->size = static_cast<size_t>(read);
      return true;
    }
    FreeAcl(acl);
    if (errno != ERANGE) return errno == ENODATA;  // grown meanwhile: again
  }
}

// The ACL's entries follow a 4-byte version, 8 bytes each: tag, permissions
// (read 4, write 2, search 1), then the user or group, little-endian.
const size_t kAclHeader = 4;
const size_t kAclEntry = 8;
enum : unsigned { kAclUser = 0x02, kAclGroupObject = 0x04, kAclGroup = 0x08, kAclMask = 0x10 };

size_t AclEntries(const Acl& acl) {
  return acl.size < kAclHeader ? 0 : (acl.size - kAclHeader) / kAclEntry;
}

unsigned AclField(const Acl& acl, size_t entry, size_t at) {
  const unsigned char* field =
      reinterpret_cast<const unsigned char*>(acl.bytes) + kAclHeader + entry * kAclEntry + at;
  return field[0] | field[1] << 8u;
}

// Whether every class of `mode`, and every entry of `acl`, grants `bit`
// (4 to read, 1 to search).
bool EveryoneMay(mode_t mode, const Acl& acl, unsigned bit) {
  if ((mode & bit * 0111) != bit * 0111) return false;
  for (size_t i = 0; i < AclEntries(acl); ++i) {
    if (!(AclField(acl, i, 2) & bit)) return false;
  }
  return true;
}

// Permission bits that give no one more than `acl` did, for a copy that
// does not carry it: its group and others get only what every named user
// and group had within the mask, so that an entry that shut one out still
// does.
mode_t WithoutAcl(mode_t mode, const Acl& acl) {
  unsigned common = 7, mask = 7;
  for (size_t i = 0; i < AclEntries(acl); ++i) {
    unsigned tag = AclField(acl, i, 0), permissions = AclField(acl, i, 2);
    if (tag == kAclUser || tag == kAclGroupObject || tag == kAclGroup) common &= permissions;
    if (tag == kAclMask) mask = permissions;
  }
  common &= mask;
  return (mode & 0700) | (mode & common << 3) | (mode & common);
}

enum { kSearchUnknown = -1, kSearchEveryone = 1, kSearchAcl = 2 };

// Whom `dir` lets search it: kSearchEveryone where every class and every
// entry of its ACL may, kSearchAcl where it has an ACL (or one that cannot
// be read). Asked once per directory, and only of those a file is sent
// from, so a run with nothing to do reads no ACL.
int SearchOf(Dir* dir) {
  int search = dir->search.load(std::memory_order_relaxed);
  if (search != kSearchUnknown) return search;
  Acl acl;
  if (!ReadAcl(dir->fd, &acl)) {
    search = kSearchAcl;
  } else {
    search = (acl.size ? kSearchAcl : 0) | (EveryoneMay(dir->mode, acl, 1) ? kSearchEveryone : 0);
  }
  FreeAcl(&acl);
  dir->search.store(search, std::memory_order_relaxed);
  return search;
}

// The classes that can reach a file of `group` in `dir` through the
// directories of its tree, the root's included: others where every one
// lets everyone search it; the group where each lets everyone, or is of
// that group and lets its group search it. What is above the root is not
// the tree's, and is not asked.
mode_t ReachIn(Dir* dir, gid_t group) {
  mode_t reach = 0777;
  for (Dir* d = dir; d && reach != 0700; d = d->parent) {
    int search = SearchOf(d);
    if (search & kSearchEveryone) continue;
    reach &= 0770;
    if (d->group != group || !(d->mode & S_IXGRP) || (search & kSearchAcl)) reach = 0700;
  }
  return reach;
}

// Whether the link `name` of `dir` names, as it is, the file `st` of the
// same directory (`Makefile -> Makefile.linux`), which is then as reachable
// as the link. The directories on the way to a file elsewhere are not held,
// so of those who may reach it only its owner is known.
bool InItsDirectory(const Dir* dir, const char* name, const struct stat& st) {
  char target[kMaxNameBytes];
  ssize_t length = readlinkat(dir->fd, name, target, sizeof(target));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return false;
  target[length] = '\0';
  struct stat file;
  return !strchr(target, '/') && fstatat(dir->fd, target, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(file.st_mode) && file.st_dev == st.st_dev && file.st_ino == st.st_ino;
}

// FAT keeps no owners: every file there is the mount's, whatever is asked.
// Through FUSE it has no chown at all; the kernel's refuses one that
// changes anything, unless mounted to keep quiet.
bool KeepsNoOwners(int fd, int error) {
  if (error == ENOSYS) return true;
  struct statfs volume;
  return error == EPERM && fstatfs(fd, &volume) == 0 &&
         (volume.f_type == kMsdosMagic || volume.f_type == kExfatMagic);
}

// Gives the file `fd`, whose facts are `st`, `owner` and `group`: as root
// both. Otherwise the kernel lets the caller give only a group he is one
// of: the source's where he is, else his own (never a setgid directory's),
// and then `*mode` loses its group bits, which were for another group.
bool GiveOwner(int fd, const struct stat& st, uid_t owner, gid_t group, mode_t* mode,
               Failure* failure) {
  if (Superuser()) {
    if ((st.st_uid == owner && st.st_gid == group) || fchown(fd, owner, group) == 0 ||
        KeepsNoOwners(fd, errno))
      return true;
    return Fail(failure, kCannotSetOwnerReason, errno);
  }
  if (st.st_gid == group || fchown(fd, static_cast<uid_t>(-1), group) == 0) return true;
  *mode &= ~static_cast<mode_t>(070);
  gid_t own = getegid();
  return st.st_gid == own || fchown(fd, static_cast<uid_t>(-1), own) == 0 ||
         KeepsNoOwners(fd, errno) || Fail(failure, kCannotSetOwnerReason, errno);
}

// Takes off the ACL the new file `fd` inherited from its directory's
// default one; `*acls` tells whether its file system keeps ACLs at all.
// False, saying why, where it cannot.
bool DropInheritedAcl(int fd, bool* acls, Failure* failure) {
  *acls = fremovexattr(fd, kAclName) == 0 || errno == ENODATA;
  return *acls || errno == ENOTSUP || Fail(failure, kCannotSetModeReason, errno);
}

// The path of `name` of `dir` beneath its root, for a link's resolution.
bool PathBeneath(const Dir* dir, const char* name, char* path) {
  const char* relative = dir->path + dir->root->length;
  if (snprintf(path, kMaxPathBytes, "%s%s", relative, name) < kMaxPathBytes) return true;
  errno = ENAMETOOLONG;
  return false;
}

// The target of the link `name` of `dir`, opened with `flags` beneath the
// root, where it is one.
int OpenLinkTarget(const Dir* dir, const char* name, int flags) {
  char path[kMaxPathBytes];
  return PathBeneath(dir, name, path) ? OpenBeneath(dir->root->fd, path, flags) : -1;
}

// A look that failed for a reason other than the entry's absence.
void Unexamined(Entry* entry, int error) {
  entry->look = Entry::kUnexamined;
  entry->examined = false;
  entry->facts = FileFacts{};
  entry->failure = FailureOf(kCannotExamine, error);
}

// Describes the link `entry` of `dir` by what it leads to: a regular file
// beneath the root, with that file's facts, or nothing the tool may read.
// Run as root, whom no permission stops, a link leads only to a file of its
// own owner (`link` is its look): another's file may be beyond directories
// that keep everyone else out, and is not the link's owner's to hand on.
void DescribeLink(const Dir* dir, const struct stat* link, Entry* entry) {
  int fd = OpenLinkTarget(dir, entry->name, O_PATH);
  struct stat st;
  bool reached = fd >= 0 && fstat(fd, &st) == 0;
  int error = errno;
  if (fd >= 0) close(fd);
  if (!reached && error != ENOENT && error != ENOTDIR && error != EXDEV && error != ELOOP) {
    Unexamined(entry, error);
    return;
  }
  entry->look = Entry::kThere;
  entry->examined = true;
  entry->facts = FileFacts{};
  entry->facts.kind = EntryKind::kLinkToNothing;
  if (!reached || !S_ISREG(st.st_mode) || (link && link->st_uid != st.st_uid)) return;
  entry->facts = FactsOf(st);
  entry->facts.kind = EntryKind::kLink;
}

// The one look by name: false when nothing is there.
bool Look(const Dir* dir, Entry* entry) {
  struct stat st;
  entry->failure = Failure{};
  if (fstatat(dir->fd, entry->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      entry->look = Entry::kAbsent;
      entry->examined = false;
      entry->facts = FileFacts{};
      return false;
    }
    Unexamined(entry, errno);
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    DescribeLink(dir, Superuser() ? &st : nullptr, entry);
    return true;
  }
  entry->look = Entry::kThere;
  entry->examined = true;
  entry->facts = FactsOf(st);
  return true;
}

// --- Roots -------------------------------------------------------------------

// Held directories cost a descriptor each.
void RaiseFileLimit() {
  static std::atomic<bool> raised;
  if (raised.exchange(true)) return;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Where the kernel finds what `fd` holds now, from /proc; null where it
// cannot tell. A directory renamed, or removed, is found elsewhere.
char* KernelPath(int fd) {
  char link[32], path[kMaxPathBytes];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path));
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(path))) return nullptr;
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) return nullptr;
  memcpy(copy, path, static_cast<size_t>(n));
  copy[n] = '\0';
  return copy;
}

// Whether the kernel still finds `dir` where it found it when opened.
bool SeenWhereItWas(const Dir* dir) {
  if (!dir->seenAt) return false;
  char link[32], path[kMaxPathBytes];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", dir->fd);
  ssize_t n = readlink(link, path, sizeof(path));
  return n > 0 && n < static_cast<ssize_t>(sizeof(path)) &&
         strncmp(path, dir->seenAt, static_cast<size_t>(n)) == 0 && dir->seenAt[n] == '\0';
}

// A handle for `fd`, the directory `st` describes, shown as `path`
// (`length` bytes, ending in '/'); `name` of `parent`, or a root.
Dir* NewDir(Dir* parent, int fd, const struct stat& st, const char* path, size_t length,
            const char* name) {
  size_t nameLength = strlen(name);
  char* text = new (std::nothrow) char[length + 1 + nameLength + 1];
  Dir* dir = text ? new (std::nothrow) Dir : nullptr;
  if (!dir) {
    delete[] text;
    return nullptr;
  }
  memcpy(text, path, length);
  text[length] = '\0';
  memcpy(text + length + 1, name, nameLength + 1);
  dir->fd = fd;
  dir->references.store(1, std::memory_order_relaxed);
  dir->root = parent ? parent->root : dir;
  dir->parent = parent;
  dir->path = text;
  dir->length = length;
  dir->name = text + length + 1;
  dir->device = st.st_dev;
  dir->inode = st.st_ino;
  dir->seenAt = KernelPath(fd);
  dir->mode = st.st_mode;
  dir->group = st.st_gid;
  dir->search.store(kSearchUnknown, std::memory_order_relaxed);
  return dir;
}

// A child of `parent` opened as `fd`, whose facts are `st`.
bool AdoptChild(Dir* parent, int fd, const struct stat& st, const char* name, Dir** child,
                Failure* failure) {
  char path[kMaxPathBytes];
  int length = snprintf(path, sizeof(path), "%s%s/", parent->path, name);
  *child = nullptr;
  if (length >= kMaxPathBytes) {
    close(fd);
    return Fail(failure, kCannotExamine, ENAMETOOLONG);
  }
  *child = NewDir(parent, fd, st, path, static_cast<size_t>(length), name);
  if (!*child) {
    close(fd);
    return Fail(failure, kCannotExamine, ENOMEM);
  }
  parent->references.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// --- Drafts ------------------------------------------------------------------

// A random name for the draft, as mkostemps would make.
void NameDraft(char* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned> counter;
  static const pid_t process = getpid();  // once: the tool never forks
  unsigned long long seed = static_cast<unsigned long long>(process) * 2654435761u ^
                            (++counter * 0x9E3779B97F4A7C15ull) ^
                            static_cast<unsigned long long>(time(nullptr));
  memcpy(name, kTempName, sizeof(kTempName));
  char* x = strchr(name, 'X');
  for (int i = 0; i < 6; ++i, seed /= 62) x[i] = kLetters[seed % 62];
}

// Created afresh, never through a link or over a file that is there.
int CreateDraft(int dir, char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    NameDraft(name);
    int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Why a file could not be made in a directory: it is gone, or does not let
// the caller add an entry.
bool FailDirectory(Failure* failure, int error) {
  bool gone = error == ENOENT || error == ENOTDIR;
  return Fail(failure, gone ? kDestinationDirectoryReason : kDirectoryNotWritableReason, error);
}

// Renaming over a file needs only the directory's permission; a file the
// caller may not write is not replaced, as a copy onto it could not be. A
// destination that has gone since it was examined has changed.
bool CheckDestination(const Dir* dir, const Entry& destination, Failure* failure) {
  if (destination.look != Entry::kThere) return true;
  if (IsLink(destination.facts.kind)) return FailPlainly(failure, kDestinationIsLinkReason);
  if (faccessat(dir->fd, destination.name, W_OK, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return FailPlainly(failure, kChangedReason);
  return Fail(failure, kDestinationNotWritableReason, errno);
}

bool DraftStillThere(const Draft* draft) {
  struct stat st;
  return fstatat(draft->dir->fd, draft->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_dev == draft->device && st.st_ino == draft->inode;
}

// Only while its name is still the file the tool made.
void RemoveDraft(const Draft* draft) {
  if (DraftStillThere(draft)) unlinkat(draft->dir->fd, draft->name, 0);
}

// One fstatat in each parent, from the root down: the directories are
// held, so each check is of one name in one directory, and tells what moved.
bool InPlaceByParents(const Dir* dir, Failure* failure) {
  if (!dir->parent) return true;
  if (!InPlaceByParents(dir->parent, failure)) return false;
  struct stat st;
  if (fstatat(dir->parent->fd, dir->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FailPlainly(failure, kDirectoryMovedReason);
    return Fail(failure, kCannotExamine, errno);
  }
  if (st.st_dev != dir->device || st.st_ino != dir->inode)
    return FailPlainly(failure, kDirectoryMovedReason);
  return true;
}

// Where the kernel still finds the directory where it did, no directory on
// its way has moved: one call at any depth. Else each parent is asked.
bool InPlace(const Dir* dir, Failure* failure) {
  if (!dir->parent || SeenWhereItWas(dir)) return true;
  return InPlaceByParents(dir, failure);
}

// Whether what the move put at the destination's name is the draft, in a
// directory still in its tree. Checked before the move, either could still
// change just before it: another file put at the draft's name would take
// the destination's place, and a directory moved away would take the file
// out of the tree, while the line claimed it there.
bool Landed(const Draft* draft, Failure* failure) {
  struct stat st;
  if (fstatat(draft->dir->fd, draft->destination, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_dev != draft->device || st.st_ino != draft->inode)
    return FailPlainly(failure, kChangedReason);
  return InPlace(draft->dir, failure);
}

// Renames `from` to `to` in `dir` only where nothing is at `to` when looked
// at, the best there is on a file system with neither a rename that keeps
// a name nor links (FAT through FUSE). errno says why not.
bool RenameIfFree(int dir, const char* from, const char* to) {
  struct stat st;
  if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && renameat(dir, from, dir, to) == 0;
}

// A new file takes the place only while it is still free. What landed
// other than it should goes back to the draft's name, which RemoveDraft
// then clears only where it is the tool's own file.
bool CommitNew(Draft* draft, Failure* failure) {
  int dir = draft->dir->fd;
  bool moved = renameat2(dir, draft->name, dir, draft->destination, RENAME_NOREPLACE) == 0;
  if (!moved && NoSuchCall(errno)) {
    // No such rename on this file system: a link cannot be made over a file either.
    moved = linkat(dir, draft->name, dir, draft->destination, 0) == 0;
    if (moved) {
      unlinkat(dir, draft->name, 0);
    } else if (errno == EPERM || NoSuchCall(errno)) {
      moved = RenameIfFree(dir, draft->name, draft->destination);
    }
  }
  if (moved) {
    if (Landed(draft, failure)) return true;
    renameat2(dir, draft->destination, dir, draft->name, RENAME_NOREPLACE);
    return false;
  }
  if (errno == EEXIST) return FailPlainly(failure, kAppearedReason);
  return Fail(failure, kCannotReplaceReason, errno);
}

// The two files change places in one step; the one taken out is then
// looked at, and an edit made at the last moment goes back where it was.
bool CommitReplace(Draft* draft, Failure* failure) {
  int dir = draft->dir->fd;
  const char* temp = draft->name;
  const char* final = draft->destination;
  if (renameat2(dir, temp, dir, final, RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) return FailPlainly(failure, kChangedReason);
    if (!NoSuchCall(errno)) return Fail(failure, kCannotReplaceReason, errno);
    // No exchange on this file system: a plain rename, as the best there is.
    return renameat(dir, temp, dir, final) == 0 || Fail(failure, kCannotReplaceReason, errno);
  }
  struct stat out;
  bool landed = Landed(draft, failure);
  if (landed && fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(out.st_mode) &&
      SameFile(draft->examined, out)) {
    unlinkat(dir, temp, 0);
    return true;
  }
  // Should the swap back fail, the edit stays under the draft's name, which
  // RemoveDraft then leaves alone.
  if (renameat2(dir, temp, dir, final, RENAME_EXCHANGE) != 0)
    return Fail(failure, kCannotReplaceReason, errno);
  if (!landed) return false;  // Landed has said why
  return FailPlainly(failure, kChangedReason);
}

void FreeDraft(Draft* draft);

// The draft `fd` (whose facts are `st`) of a copy of `source`, which not
// everyone may read, is made as shut as its source before a byte is
// written: nothing of the destination directory's default ACL or setgid
// group; the source's owner and group; and, for sealing, the source's ACL
// and permission bits no wider than the source's nor than the destination
// it replaces. Where the copy cannot keep the ACL, or where some of those
// the ACL names could not reach the source through its tree, the copy
// carries none, and its bits give no one more than the ACL and the tree did.
bool ShutLikeSource(int fd, const struct stat& st, const Source& source, Acl* acl, Draft* draft,
                    Failure* failure) {
  bool acls;
  if (!DropInheritedAcl(fd, &acls, failure)) return false;
  mode_t bits = source.mode & 0777;
  if (!acls || source.reach != 0777) {
    bits = WithoutAcl(bits, *acl) & source.reach;
  } else {
    draft->acl = *acl;
    *acl = Acl{};
  }
  draft->mode = draft->replaces ? draft->examined.mode & bits : bits & ~ProcessUmask();
  return GiveOwner(fd, st, source.owner, source.group, &draft->mode, failure);
}

// --- Copies ------------------------------------------------------------------

bool WriteAllAt(int fd, const char* data, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Only the source's data is copied: its holes stay holes, so a sparse file
// takes no more room in the copy than in the source.
bool CopySparse(int from, int to, Failure* failure) {
  off_t end = lseek(from, 0, SEEK_END);
  if (end < 0) return Fail(failure, kSourceUnreadableReason, errno);
  off_t written = 0;
  for (off_t data = 0; data < end;) {
    data = lseek(from, data, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    off_t hole = data < 0 ? -1 : lseek(from, data, SEEK_HOLE);
    if (hole < 0) return Fail(failure, kSourceUnreadableReason, errno);
    char buffer[65536];
    for (off_t at = data; at < hole;) {
      size_t want = static_cast<size_t>(std::min<off_t>(hole - at, sizeof(buffer)));
      ssize_t n = pread(from, buffer, want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(failure, kSourceUnreadableReason, errno);
      if (n == 0) return true;  // shorter than it was: the commit's check sees it
      if (!WriteAllAt(to, buffer, static_cast<size_t>(n), at))
        return Fail(failure, kCannotWriteReason, errno);
      at += n;
      written = at;
    }
    data = hole;
  }
  return written == end || ftruncate(to, end) == 0 || Fail(failure, kCannotWriteReason, errno);
}

// --- The file system ---------------------------------------------------------

class PosixFileSystem : public FileSystem {
 public:
  RootStatus OpenRoot(const char* root, Dir** dir) override {
    RaiseFileLimit();
    *dir = nullptr;
    if (root[0] == '\0') return RootStatus::kMissing;  // no root, not the current directory
    int fd;
    RootStatus status = ResolveRoot(root, &fd);
    if (status != RootStatus::kOpened) return status;
    struct stat st;
    char path[kMaxPathBytes];
    size_t length = strlen(root);
    bool separated = root[length - 1] == '/';
    if (fstat(fd, &st) != 0 || length + !separated >= sizeof(path)) {
      close(fd);
      return RootStatus::kUnreadable;
    }
    snprintf(path, sizeof(path), "%s%s", root, separated ? "" : "/");
    *dir = NewDir(nullptr, fd, st, path, length + !separated, "");
    if (*dir) return RootStatus::kOpened;
    close(fd);
    return RootStatus::kUnreadable;
  }

  const char* PathOf(const Dir* dir) override { return dir->path; }

  bool SameDirectory(const Dir* a, const Dir* b) override {
    return a->device == b->device && a->inode == b->inode;
  }

  void Retain(Dir* dir) override { dir->references.fetch_add(1, std::memory_order_relaxed); }

  void Release(Dir* dir) override {
    while (dir && dir->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Dir* parent = dir->parent;
      close(dir->fd);
      delete[] dir->path;
      delete[] dir->seenAt;
      delete dir;
      dir = parent;
    }
  }

  // Read through a descriptor of its own, from the start, so the Dir's
  // stays as it was. An entry removed since it was read is passed over.
  ListResult List(Dir* dir, EntrySink sink, void* context, Failure* failure) override {
    int fd = fcntl(dir->fd, F_DUPFD_CLOEXEC, 0);
    DIR* stream = fd < 0 ? nullptr : fdopendir(fd);
    if (!stream) {
      int error = errno;
      if (fd >= 0) close(fd);
      Fail(failure, kCannotExamine, error);
      return ListResult::kUnreadable;
    }
    rewinddir(stream);  // the duplicate shares the Dir's position
    ListResult result = ListResult::kListed;
    for (;;) {
      errno = 0;
      struct dirent* record = readdir(stream);
      if (!record) {
        if (errno != 0) {
          Fail(failure, kCannotExamine, errno);
          result = ListResult::kUnreadable;
        }
        break;
      }
      const char* name = record->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      Entry entry{};
      memcpy(entry.name, name, std::min(strlen(name), sizeof(entry.name) - 1));
      entry.look = Entry::kThere;
      switch (record->d_type) {
        case DT_REG:
          entry.facts.kind = EntryKind::kFile;
          break;
        case DT_DIR:
          entry.facts.kind = EntryKind::kDirectory;
          break;
        case DT_LNK:
          // Root follows a link by its owner, which the listing does not give.
          if (!Superuser()) {
            DescribeLink(dir, nullptr, &entry);
          } else if (!Look(dir, &entry)) {
            continue;
          }
          break;
        case DT_UNKNOWN:
          if (!Look(dir, &entry)) continue;
          break;
        default:
          entry.facts.kind = EntryKind::kOther;
      }
      if (!sink(context, entry)) {
        result = ListResult::kOutOfMemory;
        break;
      }
    }
    closedir(stream);
    return result;
  }

  void Examine(Dir* dir, Entry* entry) override { Look(dir, entry); }

  bool OpenChild(Dir* dir, const Entry& entry, Dir** child, Failure* failure) override {
    *child = nullptr;
    int fd = openat(dir->fd, entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A link, or no directory any more.
      if (errno == ELOOP || errno == ENOTDIR) return FailPlainly(failure, kChangedReason);
      return Fail(failure, kCannotExamine, errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      return Fail(failure, kCannotExamine, error);
    }
    if (entry.examined && !SameId(entry.facts.id, st)) {
      close(fd);
      return FailPlainly(failure, kChangedReason);
    }
    return AdoptChild(dir, fd, st, entry.name, child, failure);
  }

  // Made shut, given its owner, then opened to its mode: mkdir's mode is
  // limited by a default ACL rather than the umask where the parent has
  // one, and fchmod makes it the umask-limited mode (clearing the setgid
  // bit a setgid parent gives).
  bool MakeChild(Dir* dir, const char* name, const FileFacts& like, Dir** child,
                 Failure* failure) override {
    *child = nullptr;
    mode_t mode = like.mode & 0777 & ~ProcessUmask();
    if (mkdirat(dir->fd, name, 0700) != 0) return FailDirectory(failure, errno);
    int fd = openat(dir->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return FailPlainly(failure, kChangedReason);
      return Fail(failure, kDestinationDirectoryReason, errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      return Fail(failure, kDestinationDirectoryReason, error);
    }
    // Swapped for another's between the two calls: not the one made.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      close(fd);
      return FailPlainly(failure, kChangedReason);
    }
    // One that not everyone may list and search keeps none of the parent's
    // default ACL, nor, run without root, a setgid parent's group: those
    // are the destination's grants, not the source's.
    bool open = (like.mode & 0555) == 0555;
    bool acls;
    if ((!open && !DropInheritedAcl(fd, &acls, failure)) ||
        ((Superuser() || !open) && !GiveOwner(fd, st, like.owner, like.group, &mode, failure))) {
      close(fd);
      return false;
    }
    if (fchmod(fd, mode) != 0 && !KeepsNoModes(errno)) {
      int error = errno;
      close(fd);
      return Fail(failure, kCannotSetModeReason, error);
    }
    return AdoptChild(dir, fd, st, name, child, failure);
  }

  bool StillInPlace(Dir* dir, Failure* failure) override { return InPlace(dir, failure); }

  // Where the caller does not own the file, the system refuses to keep its
  // access time: then it is opened without.
  bool OpenSource(Dir* dir, const Entry& entry, Source** source, Failure* failure) override {
    *source = nullptr;
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    bool link = entry.facts.kind == EntryKind::kLink;
    int fd = -1;
    for (int noatime : {O_NOATIME, 0}) {
      fd = link ? OpenLinkTarget(dir, entry.name, flags | noatime)
                : openat(dir->fd, entry.name, flags | noatime | O_NOFOLLOW);
      if (fd >= 0 || errno != EPERM) break;
    }
    if (fd < 0) {
      // A file swapped for a link, or a link that now leads out of the tree.
      if (!link && errno == ELOOP) return FailPlainly(failure, kChangedReason);
      if (link && (errno == ELOOP || errno == EXDEV)) errno = ENOENT;
      return Fail(failure, kSourceUnreadableReason, errno);
    }
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENODEV;
    if (error != 0) {
      close(fd);
      return Fail(failure, kSourceUnreadableReason, error);
    }
    if (entry.examined && !SameFile(entry.facts, st)) {
      close(fd);
      return FailPlainly(failure, kChangedReason);
    }
    mode_t reach = ReachIn(dir, st.st_gid);
    if (link && !InItsDirectory(dir, entry.name, st)) reach = 0700;
    *source =
        new (std::nothrow) Source{fd, entry.facts.kind, st.st_mode, st.st_uid, st.st_gid, reach};
    if (*source) return true;
    close(fd);
    return Fail(failure, kSourceUnreadableReason, ENOMEM);
  }

  long ReadSource(Source* source, char* buffer, size_t size, Failure* failure) override {
    for (;;) {
      ssize_t n = read(source->fd, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) {
        Fail(failure, kSourceUnreadableReason, errno);
        return -1;
      }
    }
  }

  // A source removed, or replaced by another file under its name, has no
  // link left.
  bool StampSource(Source* source, FileFacts* facts) override {
    struct stat st;
    if (fstat(source->fd, &st) != 0 || st.st_nlink == 0) return false;
    *facts = FactsOf(st);
    facts->kind = source->kind;
    return true;
  }

  void CloseSource(Source* source) override {
    close(source->fd);
    delete source;
  }

  bool CheckDraft(Dir* dir, const Entry& destination, Failure* failure) override {
    if (!CheckDestination(dir, destination, failure)) return false;
    return faccessat(dir->fd, ".", W_OK | X_OK, 0) == 0 || FailDirectory(failure, errno);
  }

  bool BeginDraft(Dir* dir, const Entry& destination, Source* source, Draft** draft,
                  Failure* failure) override {
    *draft = nullptr;
    Entry examined = destination;
    // The commit checks the destination against its facts.
    if (examined.look == Entry::kThere && !examined.examined) {
      Look(dir, &examined);
      if (examined.look == Entry::kUnexamined) {
        *failure = examined.failure;
        failure->what = kCannotExamineDestinationReason;
        return false;
      }
      if (examined.look != Entry::kThere) return FailPlainly(failure, kChangedReason);
    }
    if (!CheckDestination(dir, examined, failure)) return false;
    Acl acl;
    if (!ReadAcl(source->fd, &acl)) return Fail(failure, kCannotReadSourceModeReason, errno);
    Draft* made = new (std::nothrow) Draft;
    if (!made) {
      FreeAcl(&acl);
      return Fail(failure, kCannotWriteReason, ENOMEM);
    }
    int fd = CreateDraft(dir->fd, made->name);
    if (fd < 0) {
      FreeAcl(&acl);
      delete made;
      return FailDirectory(failure, errno);
    }
    made->replaces = examined.look == Entry::kThere;
    made->examined = made->replaces ? examined.facts : FileFacts{};
    made->open = source->reach == 0777 && EveryoneMay(source->mode, acl, 4);
    struct stat st;
    bool looked = fstat(fd, &st) == 0 || Fail(failure, kCannotWriteReason, errno);
    if (!looked || (!made->open && !ShutLikeSource(fd, st, *source, &acl, made, failure))) {
      close(fd);
      unlinkat(dir->fd, made->name, 0);
      FreeAcl(&acl);
      FreeAcl(&made->acl);
      delete made;
      return false;
    }
    FreeAcl(&acl);
    Retain(dir);
    made->dir = dir;
    made->fd = fd;
    snprintf(made->destination, sizeof(made->destination), "%s", destination.name);
    made->device = st.st_dev;
    made->inode = st.st_ino;
    made->owner = st.st_uid;
    made->group = st.st_gid;
    // Of a source everyone may read, a replacement keeps the destination's
    // permission bits, and a new file takes the source's limited by the
    // umask. No copy ever carries a set-id or sticky bit.
    if (made->open) {
      made->mode =
          made->replaces ? made->examined.mode & 0777 : source->mode & 0777 & ~ProcessUmask();
    }
    *draft = made;
    return true;
  }

  bool WriteDraft(Draft* draft, const char* data, size_t size, Failure* failure) override {
    return WriteAll(draft->fd, data, size) || Fail(failure, kCannotWriteReason, errno);
  }

  bool CopyIntoDraft(Source* source, Draft* draft, Failure* failure) override {
    return CopySparse(source->fd, draft->fd, failure);
  }

  // Of a source everyone may read, a replacement keeps the destination's
  // owner, where the system lets the caller give a file away: else the
  // file is the caller's (BeginDraft gave any other copy its owner). A
  // read-only source gives a copy without write bits; a writable one, a
  // copy its owner may write.
  bool SealDraft(Draft* draft, const FileFacts& source, Failure* failure) override {
    int fd = draft->fd;
    struct timespec times[2] = {FromFileTime(source.times.access),
                                FromFileTime(source.times.write)};
    if (futimens(fd, times) != 0) return Fail(failure, kCannotSetTimesReason, errno);
    const FileFacts& kept = draft->examined;
    if (draft->open && draft->replaces &&
        (kept.owner != draft->owner || kept.group != draft->group) &&
        fchown(fd, kept.owner, kept.group) != 0)
      errno = 0;
    // Set before the mode, which then limits its owner, mask and others.
    if (draft->acl.size && fsetxattr(fd, kAclName, draft->acl.bytes, draft->acl.size, 0) != 0)
      return Fail(failure, kCannotSetModeReason, errno);
    mode_t mode = draft->mode;
    if (source.attributes & kAttributeReadOnly) {
      mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
      mode |= S_IWUSR;
    }
    if (fchmod(fd, mode) != 0 && !KeepsNoModes(errno))
      return Fail(failure, kCannotSetModeReason, errno);
    draft->fd = -1;
    return close(fd) == 0 || Fail(failure, kCannotWriteReason, errno);
  }

  // Something else at the draft's name is not the tool's: it is left alone.
  bool CommitDraft(Draft* draft, CommitMode mode, Failure* failure) override {
    bool done =
        draft->fd < 0 && InPlace(draft->dir, failure) &&
        (DraftStillThere(draft) || FailPlainly(failure, kChangedReason)) &&
        (mode == CommitMode::kNew ? CommitNew(draft, failure) : CommitReplace(draft, failure));
    if (draft->fd >= 0) FailPlainly(failure, kCannotWriteReason);  // never sealed
    if (done) {
      FreeDraft(draft);
    } else {
      AbandonDraft(draft);
    }
    return done;
  }

  void AbandonDraft(Draft* draft) override {
    if (draft->fd >= 0) close(draft->fd);
    RemoveDraft(draft);
    FreeDraft(draft);
  }

  // Opened as a path alone, which needs no permission and never opens a
  // device or waits on a pipe.
  bool RemoveLeftover(Dir* dir, const Entry& entry, Failure* failure) override {
    int fd = openat(dir->fd, entry.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(failure, kCannotRemove, errno);
    struct stat st;
    bool looked = fstat(fd, &st) == 0;
    int error = errno;
    close(fd);
    if (!looked) return Fail(failure, kCannotRemove, error);
    if (!S_ISREG(st.st_mode)) return Fail(failure, kCannotRemove, ENODEV);
    // Another name for the same file would lose it.
    if (st.st_nlink != 1) return Fail(failure, kCannotRemove, EBUSY);
    if (entry.examined && !SameId(entry.facts.id, st)) return Fail(failure, kCannotRemove, EBUSY);
    if (!InPlace(dir, failure)) return false;
    return unlinkat(dir->fd, entry.name, 0) == 0 || Fail(failure, kCannotRemove, errno);
  }

  FileTime Now() override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return ToFileTime(now);
  }

  // A volume that cannot be asked keeps the times it is given.
  bool KeepsLocalTimes(const Dir* root) override {
    struct statfs volume;
    if (fstatfs(root->fd, &volume) != 0) return false;
    if (volume.f_type == kMsdosMagic || volume.f_type == kExfatMagic) return true;
    struct stat st;
    return volume.f_type == kFuseMagic && fstat(root->fd, &st) == 0 && IsFuseFat(st.st_dev);
  }
};

void FreeDraft(Draft* draft) {
  SystemFileSystem()->Release(draft->dir);
  FreeAcl(&draft->acl);
  delete draft;
}

}  // namespace

FileTime ToFileTime(const struct timespec& t) {
  int64_t seconds = static_cast<int64_t>(t.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * kUnitsPerSecond + static_cast<uint64_t>(t.tv_nsec) / 100;
}

struct timespec FromFileTime(FileTime t) {
  struct timespec result;
  result.tv_sec =
      static_cast<time_t>(static_cast<int64_t>(t / kUnitsPerSecond) - kSecondsFrom1601To1970);
  result.tv_nsec = static_cast<long>(t % kUnitsPerSecond) * 100;
  return result;
}

FileSystem* SystemFileSystem() {
  static PosixFileSystem system;
  return &system;
}
