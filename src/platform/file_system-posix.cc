// The file system on Linux. Each directory is a descriptor opened with no
// link followed, from its parent's descriptor, back to a root resolved once
// at start; each entry is looked at with one fstatat in its directory, or
// not at all where the listing's type says enough. A link is followed only
// by a resolution beneath its own root (openat2 RESOLVE_BENEATH, or one
// component at a time where the kernel lacks it), so nothing outside the
// roots is ever looked at.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "messages.h"
#include "platform/beneath-posix.h"
#include "platform/draft-posix.h"
#include "platform/grants-posix.h"
#include "platform/handles-posix.h"
#include "platform/platform-posix.h"
#include "platform/volume-posix.h"

namespace {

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
  bool KeepsLocalTimes(const Dir& root) override {
    return VolumeKeepsLocalTimes(static_cast<const PosixDir&>(root).fd());
  }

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
  Status CheckCopy(Dir& dir, const Entry& destination, Source& source, bool made) override {
    return CheckPosixCopy(static_cast<PosixDir&>(dir), destination,
                          static_cast<PosixSource&>(source), made);
  }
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
  Status status = ResolveRoot(root, &fd);
  if (!status.ok()) return status;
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
FileSystem* SystemFileSystem() {
  static PosixFileSystem system;
  return &system;
}
