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
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "messages.h"
#include "platform/beneath-posix.h"
#include "platform/grants-posix.h"
#include "platform/platform-posix.h"

namespace {

const int64_t kUnitsPerSecond = 10000000;
const int64_t kSecondsFrom1601To1970 = 11644473600;

// The kernel's FAT (msdos and vfat alike), exFAT and FUSE, as fstatfs
// names them.
const long kMsdosMagic = 0x4d44;
const long kExfatMagic = 0x2011bab0;
const long kFuseMagic = 0x65735546;

// The type and the volume's own options of the mount of `device`, as
// mountinfo gives them: "36 35 0:41 / /mnt rw,relatime shared:1 -
// fuse.fusefat fusefat rw,user_id=0,allow_other". False where it is not
// found.
bool FindMount(dev_t device, char (&type)[64], char (&options)[1024]) {
  FILE* mounts = fopen("/proc/self/mountinfo", "re");
  if (!mounts) return false;
  char wanted[32];
  snprintf(wanted, sizeof(wanted), "%u:%u", major(device), minor(device));
  char line[4096];
  bool found = false;
  while (!found && fgets(line, sizeof(line), mounts)) {
    char id[32];
    const char* rest = strstr(line, " - ");
    if (sscanf(line, "%*s %*s %31s", id) != 1 || strcmp(id, wanted) != 0 || !rest) continue;
    found = sscanf(rest, " - %63s %*s %1023s", type, options) == 2;
  }
  fclose(mounts);
  return found;
}

// A FUSE volume says what it is in its type's second word only:
// "fuse.fusefat", "fuseblk.exfat".
bool IsFuseFat(dev_t device) {
  char type[64], options[1024];
  if (!FindMount(device, type, options)) return false;
  const char* dot = strchr(type, '.');
  const char* sub = dot ? dot + 1 : "";
  return strcmp(sub, "fusefat") == 0 || strcmp(sub, "vfat") == 0 || strcmp(sub, "msdos") == 0 ||
         strcmp(sub, "exfat") == 0;
}

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// --- Who may read a copy -------------------------------------------------------

enum { kSearchUnknown = -1, kSearchEveryone = 1, kSearchAcl = 2 };

// Whether the link `name` of `dir` names, as it is, the file `st` of the
// same directory (`Makefile -> Makefile.linux`), which is then as reachable
// as the link. The directories on the way to a file elsewhere are not held,
// so of those who may reach it only its owner is known.
bool InItsDirectory(const PosixDir& dir, const char* name, const struct stat& st) {
  char target[kMaxNameBytes];
  ssize_t length = readlinkat(dir.fd(), name, target, sizeof(target));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return false;
  target[length] = '\0';
  struct stat file;
  return !strchr(target, '/') && fstatat(dir.fd(), target, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(file.st_mode) && file.st_dev == st.st_dev && file.st_ino == st.st_ino;
}

// The path of `name` of `dir` beneath its root, for a link's resolution.
bool PathBeneath(const PosixDir& dir, const char* name, char* path) {
  const char* relative = dir.path() + strlen(dir.root()->path());
  if (snprintf(path, kMaxPathBytes, "%s%s", relative, name) < kMaxPathBytes) return true;
  errno = ENAMETOOLONG;
  return false;
}

// The target of the link `name` of `dir`, opened with `flags` beneath the
// root, where it is one.
int OpenLinkTarget(const PosixDir& dir, const char* name, int flags) {
  char path[kMaxPathBytes];
  return PathBeneath(dir, name, path) ? OpenBeneath(dir.root()->fd(), path, flags) : -1;
}

// A look that failed for a reason other than the entry's absence.
Status Unexamined(Entry* entry, int error) {
  entry->presence = Presence::kUnexamined;
  entry->examined = false;
  entry->facts = FileFacts{};
  entry->failure = FailureOf(kCannotExamine, error);
  return entry->failure;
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

// --- Roots -------------------------------------------------------------------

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

// A child of `parent` opened as `fd`, whose facts are `st`.
Status AdoptChild(PosixDir& parent, int fd, const struct stat& st, const char* name, Dir** child) {
  char path[kMaxPathBytes];
  int length = snprintf(path, sizeof(path), "%s%s/", parent.path(), name);
  *child = nullptr;
  if (length >= kMaxPathBytes) {
    close(fd);
    return FailureOf(kCannotExamine, ENAMETOOLONG);
  }
  *child = PosixDir::New(&parent, fd, st, path, static_cast<size_t>(length), name);
  return *child ? Status() : FailureOf(kCannotExamine, errno);
}

// Opens the directory `name` of `dir` as `what` would, following no link;
// kChangedReason for a link, or what is no directory any more.
Status OpenDirectoryAt(const PosixDir& dir, const char* name, const char* what, int* fd,
                       struct stat* st) {
  *fd = openat(dir.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (*fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return Fail(kChangedReason);
    return FailureOf(what, errno);
  }
  if (fstat(*fd, st) == 0) return Status();
  int error = errno;
  close(*fd);
  *fd = -1;
  return FailureOf(what, error);
}

// Opened as a path alone, which needs no permission and never opens a
// device or waits on a pipe. Unlinked by name: Linux has no removal
// through a descriptor, and the look through it is the check.
class PosixLeftover final : public Leftover {
 public:
  PosixLeftover(const PosixDir& dir, const char* name, const struct stat& st)
      : dir_(dir), facts_(FactsOf(st)) {
    snprintf(name_, sizeof(name_), "%s", name);
  }
  const FileFacts& facts() const override { return facts_; }
  Status Remove() override {
    if (unlinkat(dir_.fd(), name_, 0) == 0) return Status();
    return FailureOf(kCannotRemove, errno);
  }

 private:
  const PosixDir& dir_;
  FileFacts facts_;
  char name_[kMaxNameBytes];
};

// --- The file system ---------------------------------------------------------

// A directory that is append-only or immutable (chattr +a, +i) lets a
// draft be made, or not, but never renamed or removed: none is begun there.
Status CheckNamesMayGo(PosixDir& dir) {
  return dir.KeepsItsNames() ? Fail(kDirectoryNotWritableReason, kAppendOnlyCause) : Status();
}

class PosixFileSystem final : public FileSystem {
 public:
  Status OpenRoot(const char* root, Dir** dir) override;
  Status List(Dir& dir, EntrySink sink, void* context) override;
  Status Examine(Dir& dir, Entry* entry) override {
    entry->failure = Failure{};
    return LookByName(static_cast<PosixDir&>(dir), entry, false);
  }
  Status OpenChild(Dir& dir, const Entry& entry, Dir** child) override;
  Status OpenSource(Dir& dir, const Entry& entry, Source** source) override;
  FileTime Now() override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return ToFileTime(now);
  }
  bool KeepsLocalTimes(const Dir& root) override;

  Status MakeDirectory(Dir& dir, const char* name) override {
    if (mkdirat(static_cast<PosixDir&>(dir).fd(), name, 0700) == 0) return Status();
    // Something has the name: a file, a link, another's directory.
    if (errno == EEXIST) return Fail(kDestinationDirectoryReason);
    return FailDirectory(errno);
  }
  Status SetUpDirectory(Dir& dir, const char* name, const FileFacts& like, Dir** child) override;
  Status RemoveDirectory(Dir& dir, const char* name) override {
    if (unlinkat(static_cast<PosixDir&>(dir).fd(), name, AT_REMOVEDIR) == 0) return Status();
    if (errno == ENOTEMPTY || errno == EEXIST) return Fail(kCannotRemove, kNotEmptyCause);
    return FailureOf(kCannotRemove, errno);
  }
  Status CheckWritable(Dir& dir, const Entry& destination) override;
  Status CheckCanCreate(Dir& dir) override {
    if (faccessat(static_cast<PosixDir&>(dir).fd(), ".", W_OK | X_OK, 0) != 0)
      return FailDirectory(errno);
    return CheckNamesMayGo(static_cast<PosixDir&>(dir));
  }
  Status CreateDraft(Dir& dir, const char* name, const Entry& destination, Draft** draft,
                     bool* taken) override {
    return CreatePosixDraft(static_cast<PosixDir&>(dir), name, destination, draft, taken);
  }
  Status OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) override;
};

Status PosixFileSystem::OpenRoot(const char* root, Dir** dir) {
  *dir = nullptr;
  if (root[0] == '\0') return Fail(kRootMissingLine);  // no root, not the current directory
  int fd;
  switch (ResolveRoot(root, &fd)) {
    case RootStatus::kOpened:
      break;
    case RootStatus::kMissing:
      return Fail(kRootMissingLine);
    case RootStatus::kNotDirectory:
      return Fail(kRootNotDirectoryLine);
    case RootStatus::kForeignLink:
      return Fail(kRootForeignLinkLine);
    case RootStatus::kUnreadable:
      return Fail(kUnreadableDirLine);
  }
  struct stat st;
  char path[kMaxPathBytes];
  size_t length = strlen(root);
  bool separated = root[length - 1] == '/';
  if (fstat(fd, &st) != 0 || length + !separated >= sizeof(path)) {
    int error = errno;
    close(fd);
    return FailureOf(kUnreadableDirLine, error);
  }
  snprintf(path, sizeof(path), "%s%s", root, separated ? "" : "/");
  *dir = PosixDir::New(nullptr, fd, st, path, length + !separated, "");
  return *dir ? Status() : FailureOf(kUnreadableDirLine, ENOMEM);
}

// Read through a descriptor of its own, from the start, so the Dir's stays
// as it was. An entry removed since it was read is passed over.
Status PosixFileSystem::List(Dir& handle, EntrySink sink, void* context) {
  PosixDir& dir = static_cast<PosixDir&>(handle);
  int fd = fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
  DIR* stream = fd < 0 ? nullptr : fdopendir(fd);
  if (!stream) {
    int error = errno;
    if (fd >= 0) close(fd);
    return FailureOf(kCannotExamine, error);
  }
  rewinddir(stream);  // the duplicate shares the Dir's position
  Status status;
  for (;;) {
    errno = 0;
    struct dirent* record = readdir(stream);
    if (!record) {
      if (errno != 0) status = FailureOf(kCannotExamine, errno);
      break;
    }
    const char* name = record->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    Entry entry{};
    memcpy(entry.name, name, std::min(strlen(name), sizeof(entry.name) - 1));
    entry.presence = Presence::kPresent;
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
        } else {
          LookByName(dir, &entry, false);
        }
        break;
      case DT_UNKNOWN:
        LookByName(dir, &entry, false);
        break;
      default:
        entry.facts.kind = EntryKind::kOther;
    }
    if (entry.presence == Presence::kAbsent) continue;
    if (!sink(context, entry)) {
      status = FailureOf(kCannotExamine, ENOMEM);
      break;
    }
  }
  closedir(stream);
  return status;
}

Status PosixFileSystem::OpenChild(Dir& handle, const Entry& entry, Dir** child) {
  PosixDir& dir = static_cast<PosixDir&>(handle);
  *child = nullptr;
  int fd;
  struct stat st;
  Status status = OpenDirectoryAt(dir, entry.name, kCannotExamine, &fd, &st);
  if (!status.ok()) return status;
  if (entry.examined && !SameId(entry.facts.id, IdOf(st))) {
    close(fd);
    return Fail(kChangedReason);
  }
  return AdoptChild(dir, fd, st, entry.name, child);
}

// Made shut, then given its owner, then opened to its mode: mkdir's mode is
// limited by a default ACL rather than the umask where the parent has one,
// and fchmod makes it the umask-limited mode (clearing the setgid bit a
// setgid parent gives).
Status PosixFileSystem::SetUpDirectory(Dir& handle, const char* name, const FileFacts& like,
                                       Dir** child) {
  PosixDir& dir = static_cast<PosixDir&>(handle);
  *child = nullptr;
  mode_t mode = like.mode & 0777 & ~ProcessUmask();
  int fd;
  struct stat st;
  Status status = OpenDirectoryAt(dir, name, kDestinationDirectoryReason, &fd, &st);
  if (!status.ok()) return status;
  // Swapped for another's between the two calls: not the one made. On FAT
  // every file is the mount's user's (uid=), as its parent is.
  struct stat parent;
  bool ours = st.st_uid == geteuid() ||
              (KeepsLocalTimes(dir) && fstat(dir.fd(), &parent) == 0 && parent.st_uid == st.st_uid);
  if (!S_ISDIR(st.st_mode) || !ours) {
    close(fd);
    return Fail(kChangedReason);
  }
  // One that not everyone may list and search keeps none of the parent's
  // default ACL, as its own or as its default, nor, run without root, a
  // setgid parent's group: those are the destination's grants, not the
  // source's.
  bool open = (like.mode & 0555) == 0555;
  bool acls = false;
  if (!open) status = DropInheritedAcl(fd, &acls);
  if (status.ok() && acls) status = DropInheritedDefaultAcl(fd);
  if (status.ok() && (Superuser() || !open))
    status = GiveOwner(fd, st, like.owner, like.group, &mode);
  if (status.ok() && fchmod(fd, mode) != 0 && !KeepsNoModes(errno))
    status = FailureOf(kCannotSetModeReason, errno);
  if (!status.ok()) {
    close(fd);
    return status;
  }
  return AdoptChild(dir, fd, st, name, child);
}

// Where the caller does not own the file, the system refuses to keep its
// access time: then it is opened without.
Status PosixFileSystem::OpenSource(Dir& handle, const Entry& entry, Source** source) {
  PosixDir& dir = static_cast<PosixDir&>(handle);
  *source = nullptr;
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  bool link = entry.facts.kind == EntryKind::kLink;
  int fd = -1;
  for (int noatime : {O_NOATIME, 0}) {
    fd = link ? OpenLinkTarget(dir, entry.name, flags | noatime)
              : openat(dir.fd(), entry.name, flags | noatime | O_NOFOLLOW);
    if (fd >= 0 || errno != EPERM) break;
  }
  if (fd < 0) {
    // A file swapped for a link, or a link that now leads out of the tree.
    if (!link && errno == ELOOP) return Fail(kChangedReason);
    if (link && (errno == ELOOP || errno == EXDEV)) errno = ENOENT;
    return FailureOf(kSourceUnreadableReason, errno);
  }
  struct stat st;
  int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENODEV;
  if (error != 0) {
    close(fd);
    return FailureOf(kSourceUnreadableReason, error);
  }
  if (entry.examined && !Unchanged(entry.facts, FactsOf(st))) {
    close(fd);
    return Fail(kChangedReason);
  }
  mode_t reach = dir.ReachFor(st.st_gid);
  if (link && !InItsDirectory(dir, entry.name, st)) reach = 0700;
  *source = new (std::nothrow) PosixSource(fd, entry.facts.kind, st, reach, dir);
  if (*source) return Status();
  close(fd);
  return FailureOf(kSourceUnreadableReason, ENOMEM);
}

// A volume that cannot be asked keeps the times it is given.
bool PosixFileSystem::KeepsLocalTimes(const Dir& handle) {
  const PosixDir& root = static_cast<const PosixDir&>(handle);
  struct statfs volume;
  if (fstatfs(root.fd(), &volume) != 0) return false;
  if (volume.f_type == kMsdosMagic || volume.f_type == kExfatMagic) return true;
  struct stat st;
  return volume.f_type == kFuseMagic && fstat(root.fd(), &st) == 0 && IsFuseFat(st.st_dev);
}

Status PosixFileSystem::CheckWritable(Dir& handle, const Entry& destination) {
  PosixDir& dir = static_cast<PosixDir&>(handle);
  Status status = CheckNamesMayGo(dir);
  if (!status.ok() || destination.presence != Presence::kPresent) return status;
  if (faccessat(dir.fd(), destination.name, W_OK, AT_SYMLINK_NOFOLLOW) == 0) return Status();
  if (errno == ENOENT) return Fail(kChangedReason);
  return FailureOf(kDestinationNotWritableReason, errno);
}

Status PosixFileSystem::OpenLeftover(Dir& handle, const Entry& entry, Leftover** leftover) {
  PosixDir& dir = static_cast<PosixDir&>(handle);
  int fd = openat(dir.fd(), entry.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FailureOf(kCannotRemove, errno);
  struct stat st;
  bool looked = fstat(fd, &st) == 0;
  int error = errno;
  close(fd);
  if (!looked) return FailureOf(kCannotRemove, error);
  *leftover = new (std::nothrow) PosixLeftover(dir, entry.name, st);
  return *leftover ? Status() : FailureOf(kCannotRemove, ENOMEM);
}

}  // namespace

// --- Handles -----------------------------------------------------------------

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

// Others where every directory lets everyone search it; the group where
// each lets everyone, or is of that group and lets its group search it.
// What is above the root is not the tree's, and is not asked.
bool PosixDir::KeepsItsNames() {
  int fixed = fixed_.load(std::memory_order_relaxed);
  if (fixed < 0) {
    int flags = 0;
    fixed = ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
    fixed_.store(fixed, std::memory_order_relaxed);
  }
  return fixed != 0;
}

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

// --- Shared with the drafts ----------------------------------------------------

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

FileSystem* SystemFileSystem() {
  static PosixFileSystem system;
  return &system;
}

// A FUSE volume lets no one but the user who mounted it in, unless mounted
// with allow_other; any other lets in whoever its modes let.
bool OthersMayEnter(int fd) {
  struct statfs volume;
  struct stat st;
  if (fstatfs(fd, &volume) != 0 || volume.f_type != kFuseMagic || fstat(fd, &st) != 0) return true;
  char type[64], options[1024];
  if (!FindMount(st.st_dev, type, options)) return true;
  for (char* option = strtok(options, ","); option; option = strtok(nullptr, ",")) {
    if (strcmp(option, "allow_other") == 0) return true;
  }
  return false;
}
