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
  // What the directory was when opened, for StillInPlace.
  dev_t device;
  ino_t inode;
};

struct Source {
  int fd;
  EntryKind kind;  // kFile, or kLink for a link's target
  mode_t mode;     // as opened, for a new file's permissions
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
void DescribeLink(const Dir* dir, Entry* entry) {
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
  if (!reached || !S_ISREG(st.st_mode)) return;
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
    DescribeLink(dir, entry);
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

// A new file takes the place only while it is still free.
bool CommitNew(Draft* draft, Failure* failure) {
  int dir = draft->dir->fd;
  if (renameat2(dir, draft->name, dir, draft->destination, RENAME_NOREPLACE) == 0) return true;
  if (NoSuchCall(errno)) {
    // No such rename on this file system: a link cannot be made over a file either.
    if (linkat(dir, draft->name, dir, draft->destination, 0) == 0) {
      unlinkat(dir, draft->name, 0);
      return true;
    }
    // Nor links (FAT through FUSE): a look, then a rename, the best there is.
    struct stat st;
    if (errno == EPERM || NoSuchCall(errno)) {
      if (fstatat(dir, draft->destination, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else if (errno == ENOENT && renameat(dir, draft->name, dir, draft->destination) == 0) {
        return true;
      }
    }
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
  if (fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(out.st_mode) &&
      SameFile(draft->examined, out)) {
    unlinkat(dir, temp, 0);
    return true;
  }
  // Should the swap back fail, the edit stays under the draft's name, which
  // RemoveDraft then leaves alone.
  if (renameat2(dir, temp, dir, final, RENAME_EXCHANGE) != 0)
    return Fail(failure, kCannotReplaceReason, errno);
  return FailPlainly(failure, kChangedReason);
}

void FreeDraft(Draft* draft);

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
          DescribeLink(dir, &entry);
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

  // mkdir's mode is limited by a default ACL rather than the umask where
  // the parent has one: fchmod makes it the umask-limited mode.
  bool MakeChild(Dir* dir, const char* name, const FileFacts& like, Dir** child,
                 Failure* failure) override {
    *child = nullptr;
    mode_t mode = like.mode & 0777 & ~ProcessUmask();
    if (mkdirat(dir->fd, name, mode) != 0) return FailDirectory(failure, errno);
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
    if (fchmod(fd, mode) != 0 && !KeepsNoModes(errno)) {
      int error = errno;
      close(fd);
      return Fail(failure, kCannotSetModeReason, error);
    }
    return AdoptChild(dir, fd, st, name, child, failure);
  }

  // One fstatat in each parent, from the root down: the directories are
  // held, so each check is of one name in one directory.
  bool StillInPlace(Dir* dir, Failure* failure) override {
    if (!dir->parent) return true;
    if (!StillInPlace(dir->parent, failure)) return false;
    struct stat st;
    if (fstatat(dir->parent->fd, dir->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FailPlainly(failure, kDirectoryMovedReason);
      return Fail(failure, kCannotExamine, errno);
    }
    if (st.st_dev != dir->device || st.st_ino != dir->inode)
      return FailPlainly(failure, kDirectoryMovedReason);
    return true;
  }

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
    *source = new (std::nothrow) Source{fd, entry.facts.kind, st.st_mode};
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

  bool RewindSource(Source* source, Failure* failure) override {
    return lseek(source->fd, 0, SEEK_SET) == 0 || Fail(failure, kSourceUnreadableReason, errno);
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
    Draft* made = new (std::nothrow) Draft;
    if (!made) return Fail(failure, kCannotWriteReason, ENOMEM);
    int fd = CreateDraft(dir->fd, made->name);
    if (fd < 0) {
      delete made;
      return FailDirectory(failure, errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      unlinkat(dir->fd, made->name, 0);
      delete made;
      return Fail(failure, kCannotWriteReason, error);
    }
    Retain(dir);
    made->dir = dir;
    made->fd = fd;
    snprintf(made->destination, sizeof(made->destination), "%s", destination.name);
    made->replaces = examined.look == Entry::kThere;
    made->examined = made->replaces ? examined.facts : FileFacts{};
    made->device = st.st_dev;
    made->inode = st.st_ino;
    made->owner = st.st_uid;
    made->group = st.st_gid;
    // A replacement keeps the destination's permission bits; a new file
    // takes the source's limited by the umask. Neither ever carries a
    // set-id or sticky bit.
    made->mode =
        made->replaces ? made->examined.mode & 0777 : source->mode & 0777 & ~ProcessUmask();
    *draft = made;
    return true;
  }

  bool WriteDraft(Draft* draft, const char* data, size_t size, Failure* failure) override {
    return WriteAll(draft->fd, data, size) || Fail(failure, kCannotWriteReason, errno);
  }

  bool CopyIntoDraft(Source* source, Draft* draft, Failure* failure) override {
    return CopySparse(source->fd, draft->fd, failure);
  }

  // A replacement keeps the destination's owner, where the system lets the
  // caller give a file away: else the file is the caller's. A read-only
  // source gives a copy without write bits; a writable one, a copy its
  // owner may write.
  bool SealDraft(Draft* draft, const FileFacts& source, Failure* failure) override {
    int fd = draft->fd;
    struct timespec times[2] = {FromFileTime(source.times.access),
                                FromFileTime(source.times.write)};
    if (futimens(fd, times) != 0) return Fail(failure, kCannotSetTimesReason, errno);
    const FileFacts& kept = draft->examined;
    if (draft->replaces && (kept.owner != draft->owner || kept.group != draft->group) &&
        fchown(fd, kept.owner, kept.group) != 0)
      errno = 0;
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
        draft->fd < 0 && StillInPlace(draft->dir, failure) &&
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
    if (!StillInPlace(dir, failure)) return false;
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
