// The handles of the Linux file system, which the file system hands out and
// its drafts use: a directory held by its descriptor, a source, the one look
// at a name, and the exact conversion between POSIX times and FileTime.
#include "platform/handles-posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "messages.h"
#include "platform/beneath-posix.h"
#include "platform/grants-posix.h"
#include "platform/platform-posix.h"
#include "platform/volume-posix.h"

namespace {

const int64_t kUnitsPerSecond = 10000000;
const int64_t kSecondsFrom1601To1970 = 11644473600;

enum { kSearchUnknown = -1, kSearchEveryone = 1, kSearchAcl = 2 };

// The path of `name` of `dir` beneath its root, for a link's resolution.
bool PathBeneath(const PosixDir& dir, const char* name, char* path) {
  const char* relative = dir.path() + strlen(dir.root()->path());
  if (snprintf(path, kMaxPathBytes, "%s%s", relative, name) < kMaxPathBytes) return true;
  errno = ENAMETOOLONG;
  return false;
}

// A look that failed for a reason other than the entry's absence.
Status Unexamined(Entry* entry, int error) {
  entry->presence = Presence::kUnexamined;
  entry->examined = false;
  entry->facts = FileFacts{};
  entry->failure = FailureOf(kCannotExamine, error);
  return entry->failure;
}

// The look at `name` of `dir`, not followed: fstatat, or with `robust`,
// where that fails for any other reason than absence, the name opened as a
// path alone and looked at through it, so that no one failing call leaves
// the tool blind to its own files. errno on failure.
bool StatName(int dir, const char* name, struct stat* st, bool robust) {
  if (fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (!robust || errno == ENOENT || errno == ENOTDIR) return false;
  int error = errno;
  int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  bool looked = fd >= 0 && fstat(fd, st) == 0;
  if (fd >= 0) close(fd);
  if (!looked) errno = error;
  return looked;
}

// Where the kernel finds what `fd` holds now, from /proc, into `path` (of
// kMaxPathBytes); false where it cannot tell.
bool KernelPath(int fd, char* path) {
  char link[32];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, kMaxPathBytes);
  if (n <= 0 || n >= kMaxPathBytes) return false;
  path[n] = '\0';
  return true;
}

char* CopyOf(const char* text) {
  size_t length = strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

// Where the kernel must find the directory `name` of one found at
// `parent`: null where that cannot be told.
char* ExpectedAt(const char* parent, const char* name) {
  if (!parent) return nullptr;
  char path[kMaxPathBytes];
  bool top = strcmp(parent, "/") == 0;
  int n = snprintf(path, sizeof(path), "%s/%s", top ? "" : parent, name);
  return n < kMaxPathBytes ? CopyOf(path) : nullptr;
}

}  // namespace

// A directory below a root holds one of the spare descriptors for as long
// as it is held, by the walk or by the pairs queued in it: without one it
// is not opened, so that the transfers always have theirs.
PosixDir* PosixDir::New(PosixDir* parent, int fd, const struct stat& st, const char* path,
                        size_t length, const char* name) {
  if (parent && !TakeSpareDescriptor(SpareUse::kDirectory)) {
    close(fd);
    errno = EMFILE;
    return nullptr;
  }
  PosixDir* dir = new (std::nothrow) PosixDir(IdOf(st));
  if (!dir) {
    close(fd);
    if (parent) GiveBackSpareDescriptor();
    errno = ENOMEM;
    return nullptr;
  }
  dir->fd_ = fd;
  dir->spare_ = parent != nullptr;
  dir->mode_ = st.st_mode;
  dir->owner_ = st.st_uid;
  dir->group_ = st.st_gid;
  dir->name_ = CopyOf(name);
  char seen[kMaxPathBytes];
  if (!parent) {
    dir->expectedAt_ = KernelPath(fd, seen) ? CopyOf(seen) : nullptr;
  } else {
    dir->root_ = parent->root_;
    dir->parent_ = parent;
    parent->Retain();
    dir->expectedAt_ = ExpectedAt(parent->expectedAt_, name);
  }
  if (!dir->name_ || !dir->SetPath(path, length)) {
    dir->Release();
    errno = ENOMEM;
    return nullptr;
  }
  return dir;
}

PosixDir::~PosixDir() {
  if (fd_ >= 0) close(fd_);
  if (spare_) GiveBackSpareDescriptor();
  delete[] name_;
  delete[] expectedAt_;
  if (parent_) parent_->Release();
}

// One look in each parent, from the root down: the directories are held,
// so each check is of one name in one directory, and tells what moved.
Status PosixDir::InPlaceByParents() const {
  if (!parent_) return Status();
  Status status = parent_->InPlaceByParents();
  if (!status.ok()) return status;
  struct stat st;
  if (!StatName(parent_->fd_, name_, &st, false)) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(kDirectoryMovedReason);
    return FailureOf(kCannotExamine, errno);
  }
  return SameId(IdOf(st), id()) ? Status() : Fail(kDirectoryMovedReason);
}

// Where the kernel finds the directory where it must be, no directory on
// its way has moved: one call at any depth. Else each parent is asked.
Status PosixDir::CheckInPlace() {
  if (!parent_) return Status();
  char seen[kMaxPathBytes];
  if (expectedAt_ && KernelPath(fd_, seen) && strcmp(seen, expectedAt_) == 0) return Status();
  return InPlaceByParents();
}

// Whom the directory lets search it: kSearchEveryone where every class and
// every entry of its ACL may, kSearchAcl where it has an ACL (or one that
// cannot be read). Asked once per directory, and only of those a file is
// sent from, so a run with nothing to do reads no ACL.
int PosixDir::SearchOf() {
  int search = search_.load(std::memory_order_relaxed);
  if (search != kSearchUnknown) return search;
  Acl acl;
  if (!ReadAcl(fd_, &acl)) {
    search = kSearchAcl;
  } else {
    search =
        (HasEntries(acl) ? kSearchAcl : 0) | (EveryoneMay(mode_, acl, 1) ? kSearchEveryone : 0);
  }
  FreeAcl(&acl);
  search_.store(search, std::memory_order_relaxed);
  return search;
}

bool PosixDir::KeepsItsNames() {
  int fixed = fixed_.load(std::memory_order_relaxed);
  if (fixed < 0) {
    int flags = 0;
    fixed = ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
    fixed_.store(fixed, std::memory_order_relaxed);
  }
  return fixed != 0;
}

// FAT gives each file and directory what it was mounted to give: fusefat,
// and FUSE's umask, the same bits to both, so the directory's tell. A
// directory on its root's volume has the root's answer, asked once a run.
int PosixDir::GivenBits() {
  if (root_ != this && id().volume == root_->id().volume) return root_->GivenBits();
  int given = given_.load(std::memory_order_relaxed);
  if (given == -2) {
    given = VolumeKeepsLocalTimes(fd_) ? static_cast<int>(mode_ & 0777) : -1;
    given_.store(given, std::memory_order_relaxed);
  }
  return given;
}

// Others where every directory lets everyone search it; the group where
// each lets everyone, or is of that group and lets its group search it.
// What is above the root is not the tree's, and is not asked.
mode_t PosixDir::ReachFor(gid_t group) {
  mode_t reach = 0777;
  for (PosixDir* d = this; d && reach != 0700; d = d->parent_) {
    int search = d->SearchOf();
    if (search & kSearchEveryone) continue;
    reach &= 0770;
    if (d->group_ != group || !(d->mode_ & S_IXGRP) || (search & kSearchAcl)) reach = 0700;
  }
  return reach;
}

PosixSource::~PosixSource() { close(fd_); }

Status PosixSource::Read(char* buffer, size_t size, size_t* count) {
  *count = 0;
  for (;;) {
    ssize_t n = read(fd_, buffer, size);
    if (n >= 0) {
      *count = static_cast<size_t>(n);
      return Status();
    }
    if (errno != EINTR) return FailureOf(kSourceUnreadableReason, errno);
  }
}

// A source removed, or replaced by another file under its name, has no
// link left.
Status PosixSource::Stamp(FileFacts* facts) {
  struct stat st;
  if (fstat(fd_, &st) != 0 || st.st_nlink == 0) return Fail(kChangedReason);
  *facts = FactsOf(st);
  facts->kind = kind_;
  return Status();
}

// --- Looks -------------------------------------------------------------------

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The target of the link `name` of `dir`, opened with `flags` beneath the
// root, where it is one.
int OpenLinkTarget(const PosixDir& dir, const char* name, int flags) {
  char path[kMaxPathBytes];
  return PathBeneath(dir, name, path) ? OpenBeneath(dir.root()->fd(), path, flags) : -1;
}

// Describes the link `entry` of `dir` by what it leads to: a regular file
// beneath the root, with that file's facts, or nothing the tool may read.
// Run as root, whom no permission stops, a link leads only to a file of its
// own owner (`link` is its look): another's file may be beyond directories
// that keep everyone else out, and is not the link's owner's to hand on.
Status DescribeLink(const PosixDir& dir, const struct stat* link, Entry* entry) {
  int fd = OpenLinkTarget(dir, entry->name, O_PATH);
  struct stat st;
  bool reached = fd >= 0 && fstat(fd, &st) == 0;
  int error = errno;
  if (fd >= 0) close(fd);
  if (!reached && error != ENOENT && error != ENOTDIR && error != EXDEV && error != ELOOP)
    return Unexamined(entry, error);
  entry->presence = Presence::kPresent;
  entry->examined = true;
  entry->facts = FileFacts{};
  entry->facts.kind = EntryKind::kLinkToNothing;
  if (!reached || !S_ISREG(st.st_mode) || (link && link->st_uid != st.st_uid)) return Status();
  entry->facts = FactsOf(st);
  entry->facts.kind = EntryKind::kLink;
  return Status();
}

FileFacts FactsOf(const struct stat& st) {
  FileFacts facts{};
  facts.kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
               : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
                                     : EntryKind::kOther;
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.times = FileTimes{ToFileTime(st.st_ctim), ToFileTime(st.st_atim), ToFileTime(st.st_mtim)};
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) facts.attributes = kAttributeReadOnly;
  facts.id = IdOf(st);
  facts.links = static_cast<uint32_t>(st.st_nlink);
  facts.mode = st.st_mode & 07777;
  facts.owner = st.st_uid;
  facts.group = st.st_gid;
  return facts;
}

Status LookByName(const PosixDir& dir, Entry* entry, bool robust) {
  struct stat st;
  if (!StatName(dir.fd(), entry->name, &st, robust)) {
    if (errno != ENOENT && errno != ENOTDIR) return Unexamined(entry, errno);
    entry->presence = Presence::kAbsent;
    entry->examined = false;
    entry->facts = FileFacts{};
    return Status();
  }
  if (S_ISLNK(st.st_mode)) return DescribeLink(dir, Superuser() ? &st : nullptr, entry);
  entry->presence = Presence::kPresent;
  entry->examined = true;
  entry->facts = FactsOf(st);
  return Status();
}

Status FailDirectory(int error) {
  bool gone = error == ENOENT || error == ENOTDIR;
  return FailureOf(gone ? kDestinationDirectoryReason : kDirectoryNotWritableReason, error);
}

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
