// The drafts of the Linux file system: created beside the destination,
// made as shut as their source before a byte is written, sealed through
// their descriptor, and moved with the renames that keep a name or swap
// two.
#include "platform/draft-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "messages.h"
#include "platform/grants-posix.h"
#include "platform/name_hash.h"
#include "platform/platform-posix.h"
#include "platform/volume-posix.h"

namespace {

// What a file system says of a rename's flags it lacks: FUSE's ENOSYS at
// first, EINVAL once the kernel knows.
bool NoSuchCall(int error) { return error == ENOSYS || error == EINVAL; }

// Renames `from` to `to` in `dir` only while nothing has `to`: false with
// EEXIST where something has, with ENOSYS where the file system has no
// way to tell (neither such a rename nor links: FAT through FUSE).
bool RenameNoReplace(int dir, const char* from, const char* to) {
  if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (!NoSuchCall(errno)) return false;
  // No such rename on this file system: a link cannot be made over a file either.
  if (linkat(dir, from, dir, to, 0) == 0) {
    unlinkat(dir, from, 0);
    return true;
  }
  if (errno == EPERM || NoSuchCall(errno)) errno = ENOSYS;
  return false;
}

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
Status CopySparse(int from, int to) {
  off_t end = lseek(from, 0, SEEK_END);
  if (end < 0) return FailureOf(kSourceUnreadableReason, errno);
  off_t written = 0;
  for (off_t data = 0; data < end;) {
    data = lseek(from, data, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    off_t hole = data < 0 ? -1 : lseek(from, data, SEEK_HOLE);
    if (hole < 0) return FailureOf(kSourceUnreadableReason, errno);
    char buffer[65536];
    for (off_t at = data; at < hole;) {
      size_t want = static_cast<size_t>(std::min<off_t>(hole - at, sizeof(buffer)));
      ssize_t n = pread(from, buffer, want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailureOf(kSourceUnreadableReason, errno);
      if (n == 0) return Status();  // shorter than it was: the commit's check sees it
      if (!WriteAllAt(to, buffer, static_cast<size_t>(n), at))
        return FailureOf(kCannotWriteReason, errno);
      at += n;
      written = at;
    }
    data = hole;
  }
  if (written == end || ftruncate(to, end) == 0) return Status();
  return FailureOf(kCannotWriteReason, errno);
}

// All of `from`, from its start, into `to`.
Status CopyBytes(int from, int to) {
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(from, buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailureOf(kCannotWriteReason, errno);
    if (n == 0) return Status();
    if (!WriteAllAt(to, buffer, static_cast<size_t>(n), at))
      return FailureOf(kCannotWriteReason, errno);
    at += n;
  }
}

// Whether everyone may read `source` where it is, its ACL included.
bool EveryoneReads(const PosixSource& source, const Acl& acl) {
  return source.reach() == 0777 && EveryoneMay(source.mode(), acl, 4);
}

// The permission bits of a copy of `source`, which not everyone may read,
// new or replacing `destination`: no wider than the source's nor than the
// destination's. Where the copy cannot carry the ACL (`withAcl` false), or
// where some of those the ACL names could not reach the source through its
// tree, its bits give no one more than the ACL and the tree did.
mode_t ShutBits(const PosixSource& source, const Acl& acl, bool withAcl, const Entry& destination) {
  mode_t bits = source.mode() & 0777;
  if (!withAcl) bits = WithoutAcl(bits, acl) & source.reach();
  if (destination.presence == Presence::kPresent) return destination.facts.mode & bits;
  return bits & ~ProcessUmask();
}

// Whether a volume that gives each new file the bits `given`, whatever is
// asked, would give a copy of `mode` to others who may enter it (the
// volume of `fd`).
bool GivesOthersMore(mode_t given, mode_t mode, int fd) {
  return (given & 077 & ~mode) != 0 && OthersMayEnter(fd);
}

// Run as root, a private file goes into, or comes out of, no directory of a
// user other than the other side's: whoever made the counterpart would read
// what went in, or swap in what then goes into the private side. Root's
// own directories are no one else's, and the roots are the caller's choice.
bool OwnersDiffer(const PosixDir& dir, const PosixSource& source) {
  uid_t here = dir.owner(), there = source.dirOwner();
  if (!Superuser() || here == there || here == 0 || there == 0) return false;
  return !(source.inRoot() && dir.root() == &dir);
}

class PosixDraft final : public Draft {
 public:
  PosixDraft(PosixDir& dir, const Entry& destination, const char* name, int fd,
             const struct stat& st)
      : Draft(&dir, destination, name, FileId{static_cast<uint64_t>(st.st_dev), st.st_ino}),
        dir_(dir),
        fd_(fd),
        st_(st) {}
  ~PosixDraft() override {
    if (fd_ >= 0) close(fd_);
    if (held_ >= 0) close(held_);
    FreeAcl(&acl_);
  }

  Status Write(const char* data, size_t size) override {
    if (fd_ < 0) return Fail(kCannotWriteReason);
    return WriteAll(fd_, data, size) ? Status() : FailureOf(kCannotWriteReason, errno);
  }

  Status CopyFrom(Source& source) override {
    if (fd_ < 0) return Fail(kCannotWriteReason);
    return CopySparse(static_cast<PosixSource&>(source).fd(), fd_);
  }

  Status SetUp(Source& from) override;
  Status SealFile(const FileFacts& source) override;

  Status Look(const char* name, Entry* look) override {
    *look = Entry{};
    snprintf(look->name, sizeof(look->name), "%s", name);
    look->presence = Presence::kPresent;
    return LookByName(dir_, look, true);
  }

  Status Move(CommitMode mode, bool* exchanged) override;
  void Undo(CommitMode mode, bool exchanged) override;
  Status CopyIn(CommitMode mode);
  Status SetAside();
  Status WriteCopy(int to);
  void RemoveName(const char* name) override { unlinkat(dir_.fd(), name, 0); }

 private:
  bool Replaces() const { return destination().presence == Presence::kPresent; }
  Status ShutLikeSource(const PosixSource& source, Acl* acl);

  PosixDir& dir_;
  int fd_;  // -1 once sealed
  // The draft's file, held from its seal to the end, so that no other file
  // can take its inode (and pass for it) once the tool's own name is gone.
  int held_ = -1;
  struct stat st_;                 // the draft as created
  mode_t mode_ = 0;                // its final permissions, before the read-only attribute
  bool open_ = false;              // whether everyone may read its source
  Acl acl_;                        // the source's, set when sealed
  struct timespec times_[2] = {};  // the access and write times it was sealed with
  mode_t sealed_ = 0;              // the permissions it was sealed with
  // Where the copy was written in at the destination's name: the file that
  // stood there was set aside under `aside_` (empty where none).
  bool copied_ = false;
  FileId copy_{};  // the file written in, where it could be told
  char aside_[kMaxNameBytes] = {};
};

// Of a source everyone may read, a replacement keeps the destination's
// permission bits, and a new file takes the source's limited by the umask
// and, run as root, the source's owner and group, as cp -p and rsync -a
// give them: the room it takes is his. No copy ever carries a set-id or
// sticky bit.
Status PosixDraft::SetUp(Source& from) {
  const PosixSource& source = static_cast<PosixSource&>(from);
  Acl acl;
  if (!ReadAcl(source.fd(), &acl)) return FailureOf(kCannotReadSourceModeReason, errno);
  open_ = EveryoneReads(source, acl);
  Status status;
  if (open_) {
    mode_ = Replaces() ? destination().facts.mode & 0777 : source.mode() & 0777 & ~ProcessUmask();
    if (!Replaces() && Superuser())
      status = GiveOwner(fd_, st_, source.owner(), source.group(), &mode_);
  } else {
    status = ShutLikeSource(source, &acl);
  }
  FreeAcl(&acl);
  return status;
}

// The draft of a copy of `source`, which not everyone may read, is made as
// shut as its source before a byte is written: nothing of the destination
// directory's default ACL or setgid group; the source's owner and group;
// and, for sealing, the source's ACL and permission bits (ShutBits).
Status PosixDraft::ShutLikeSource(const PosixSource& source, Acl* acl) {
  bool acls;
  Status status = DropInheritedAcl(fd_, &acls);
  if (!status.ok()) return status;
  bool withAcl = acls && source.reach() == 0777;
  mode_ = ShutBits(source, *acl, withAcl, destination());
  if (withAcl) {
    acl_ = *acl;
    *acl = Acl{};
  }
  // A volume CheckCopy could not tell keeps no modes may still give the
  // new draft more than was asked: a copy it would give others is not made.
  if (GivesOthersMore(st_.st_mode, mode_, fd_)) return Fail(kVolumeGivesAllReason);
  return GiveOwner(fd_, st_, source.owner(), source.group(), &mode_);
}

// Of a source everyone may read, a replacement keeps the destination's
// owner, where the system lets the caller give a file away: else the file
// is the caller's (SetUp gave any other copy its owner). A read-only source
// gives a copy without write bits; a writable one, a copy its owner may
// write.
Status PosixDraft::SealFile(const FileFacts& source) {
  if (fd_ < 0) return Fail(kCannotWriteReason);
  struct timespec times[2] = {FromFileTime(source.times.access), FromFileTime(source.times.write)};
  if (futimens(fd_, times) != 0) return FailureOf(kCannotSetTimesReason, errno);
  times_[0] = times[0];
  times_[1] = times[1];
  const FileFacts& kept = destination().facts;
  if (open_ && Replaces() && (kept.owner != st_.st_uid || kept.group != st_.st_gid) &&
      fchown(fd_, kept.owner, kept.group) != 0)
    errno = 0;
  // Set before the mode, which then limits its owner, mask and others.
  if (HasEntries(acl_) && !WriteAcl(fd_, acl_)) return FailureOf(kCannotSetModeReason, errno);
  mode_t mode = mode_;
  if (source.attributes & kAttributeReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (fchmod(fd_, mode) != 0 && !KeepsNoModes(errno)) return FailureOf(kCannotSetModeReason, errno);
  sealed_ = mode;
  held_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (held_ < 0) return FailureOf(kCannotWriteReason, errno);
  int fd = fd_;
  fd_ = -1;
  return close(fd) == 0 ? Status() : FailureOf(kCannotWriteReason, errno);
}

// A new file takes the place only while it is still free; a replacement
// swaps the two files in one step, so that the one taken out can be looked
// at, or, on a file system without the exchange, a plain rename, as the
// best there is.
Status PosixDraft::Move(CommitMode mode, bool* exchanged) {
  int dir = dir_.fd();
  const char* final = destination().name;
  *exchanged = false;
  if (mode == CommitMode::kNew) {
    if (RenameNoReplace(dir, name(), final)) return Status();
    if (errno == EEXIST) return Fail(kAppearedReason);
    if (errno == ENOSYS) return CopyIn(mode);
    return FailureOf(kCannotReplaceReason, errno);
  }
  if (renameat2(dir, name(), dir, final, RENAME_EXCHANGE) == 0) {
    *exchanged = true;
    return Status();
  }
  if (errno == ENOENT) return Fail(kChangedReason);
  if (!NoSuchCall(errno)) return FailureOf(kCannotReplaceReason, errno);
  return CopyIn(mode);
}

// Whether `st` is still the destination examined, its change time aside;
// FAT through FUSE numbers a file anew, and dates it, when it is renamed,
// so after a rename only its size can tell, and its bytes (DigestOf).
bool StillExamined(const FileFacts& examined, const struct stat& st, bool renamed) {
  FileFacts was = examined, now = FactsOf(st);
  was.times.creation = now.times.creation = 0;
  if (renamed) return S_ISREG(st.st_mode) && was.size == now.size;
  return S_ISREG(st.st_mode) && Unchanged(was, now);
}

// A keyed hash of the bytes of `name` in `dir`, which no one can choose a
// file against; false with errno where it cannot be read.
bool DigestOf(int dir, const char* name, uint32_t* digest) {
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  NameHasher hasher;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (ssize_t i = 0; i < n; ++i) hasher.Add(static_cast<unsigned char>(buffer[i]));
  }
  int error = errno;
  close(fd);
  *digest = hasher.Finish();
  errno = error;
  return n == 0;
}

// The file at the destination's name is moved aside, under a name the
// leftover clean-up never takes, once looked at again just before and its
// bytes read between two looks; set aside, it must still be the one
// examined, bytes and all: an edit saved at the last moment, of any size,
// goes back to its name, or stays aside where something has taken that
// since.
Status PosixDraft::SetAside() {
  int dir = dir_.fd();
  const char* final = destination().name;
  struct stat st;
  uint32_t digest = 0, now = 0;
  if (fstatat(dir, final, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !StillExamined(destination().facts, st, false))
    return Fail(kChangedReason);
  if (!DigestOf(dir, final, &digest)) return FailureOf(kCannotReplaceReason, errno);
  if (fstatat(dir, final, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !StillExamined(destination().facts, st, false))
    return Fail(kChangedReason);
  snprintf(aside_, sizeof(aside_), "%.*s.kept", static_cast<int>(strlen(name()) - 4), name());
  if (fstatat(dir, aside_, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT ||
      renameat(dir, final, dir, aside_) != 0) {
    aside_[0] = '\0';
    return errno == ENOENT ? Fail(kChangedReason) : FailureOf(kCannotReplaceReason, errno);
  }
  if (fstatat(dir, aside_, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      StillExamined(destination().facts, st, true) && DigestOf(dir, aside_, &now) && now == digest)
    return Status();
  if (fstatat(dir, final, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
      renameat(dir, aside_, dir, final) == 0)
    aside_[0] = '\0';
  return Fail(kChangedReason);
}

// The copy's bytes, times and permissions, from the sealed draft, into the
// new file `to`, which reads older than anything until the end, so that
// one cut off part way is sent over again by the next run.
Status PosixDraft::WriteCopy(int to) {
  struct timespec old[2] = {{1, 0}, {1, 0}};
  if (futimens(to, old) != 0) return FailureOf(kCannotSetTimesReason, errno);
  // Read back by its name: FUSE may not show through a descriptor that
  // wrote the file what it wrote.
  int from = openat(dir_.fd(), name(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return FailureOf(kCannotWriteReason, errno);
  Status status = CopyBytes(from, to);
  close(from);
  if (!status.ok()) return status;
  struct stat st;
  if (fstat(held_, &st) != 0) return FailureOf(kCannotWriteReason, errno);
  if (Superuser() && fchown(to, st.st_uid, st.st_gid) != 0 && errno != ENOSYS && errno != EPERM)
    return FailureOf(kCannotSetOwnerReason, errno);
  if (fchmod(to, sealed_) != 0 && !KeepsNoModes(errno))
    return FailureOf(kCannotSetModeReason, errno);
  if (futimens(to, times_) != 0) return FailureOf(kCannotSetTimesReason, errno);
  return Status();
}

// Where the file system has neither a rename that keeps a name or swaps
// two, nor links (FAT through FUSE), a rename over the destination would
// take the place of whatever was saved there since the look. So the copy
// takes the name only by an exclusive create, and its bytes are written
// in: not in one step, but never over another's file, and never losing
// the file it replaces, which stays aside until the copy is whole.
Status PosixDraft::CopyIn(CommitMode mode) {
  int dir = dir_.fd();
  if (mode == CommitMode::kReplace) {
    Status status = SetAside();
    if (!status.ok()) return status;
  }
  int to =
      openat(dir, destination().name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (to < 0) {
    int error = errno;
    // What was set aside is the file examined: a newer one has its name.
    if (aside_[0]) unlinkat(dir, aside_, 0);
    aside_[0] = '\0';
    if (error == EEXIST) return Fail(mode == CommitMode::kNew ? kAppearedReason : kChangedReason);
    return FailureOf(kCannotReplaceReason, error);
  }
  copied_ = true;
  Status status = WriteCopy(to);
  struct stat made, there;
  bool ours = fstat(to, &made) == 0;
  close(to);
  if (ours) copy_ = FileId{static_cast<uint64_t>(made.st_dev), made.st_ino};
  if (status.ok() && (!ours || fstatat(dir, destination().name, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                      made.st_ino != there.st_ino || made.st_dev != there.st_dev))
    status = Fail(kChangedReason);
  if (!status.ok()) {
    Undo(mode, false);
    return status;
  }
  Became(copy_);
  RemoveName(name());
  if (aside_[0]) RemoveName(aside_);
  aside_[0] = '\0';
  return Status();
}

// What landed goes back to the draft's name, which Abandon then clears only
// where it is the tool's own file. Should the swap back fail, an edit made
// at the last moment stays under the draft's name, and is left alone. A
// copy written in is removed while it is still the copy, and what was set
// aside goes back to its name where that is free.
void PosixDraft::Undo(CommitMode mode, bool exchanged) {
  int dir = dir_.fd();
  const char* final = destination().name;
  struct stat st;
  if (copied_) {
    if (fstatat(dir, final, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == copy_.index &&
        static_cast<uint64_t>(st.st_dev) == copy_.volume)
      unlinkat(dir, final, 0);
    if (aside_[0] && fstatat(dir, final, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        renameat(dir, aside_, dir, final) == 0)
      aside_[0] = '\0';
  } else if (mode == CommitMode::kNew) {
    RenameNoReplace(dir, final, name());
  } else if (exchanged) {
    renameat2(dir, name(), dir, final, RENAME_EXCHANGE);
  }
}

}  // namespace

// Told before the draft is made, so that nothing of the tool's ever stands
// in the other user's directory, nor on the volume, even for a moment. An
// open file between two owners is refused too where the destination it
// replaces is shut or not everyone may reach the directory (of any group:
// only everyone's reach counts). FAT keeps no ACL: a copy there carries
// none. A directory the run makes for the source's is its owner's, on the
// volume of the nearest one there is.
Status CheckPosixCopy(PosixDir& dir, const Entry& destination, const PosixSource& source,
                      bool made) {
  bool owners = !made && OwnersDiffer(dir, source);
  int given = dir.GivenBits();
  if (!owners && given < 0) return Status();
  Acl acl;
  if (!ReadAcl(source.fd(), &acl)) return FailureOf(kCannotReadSourceModeReason, errno);
  bool open = EveryoneReads(source, acl);
  bool closed = destination.presence == Presence::kPresent && (destination.facts.mode & 04) == 0;
  Status status;
  if (owners && (!open || closed || dir.ReachFor(source.group()) != 0777)) {
    status = Fail(kTwoOwnersReason);
  } else if (!open && given >= 0 &&
             GivesOthersMore(static_cast<mode_t>(given), ShutBits(source, acl, false, destination),
                             dir.fd())) {
    status = Fail(kVolumeGivesAllReason);
  }
  FreeAcl(&acl);
  return status;
}

// Created afresh, never through a link or over a file that is there. One
// whose look fails is removed at once: nothing else can have its name yet.
Status CreatePosixDraft(PosixDir& dir, const char* name, const Entry& destination, Draft** draft,
                        bool* taken) {
  int fd = openat(dir.fd(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *taken = errno == EEXIST;
    return FailDirectory(errno);
  }
  struct stat st;
  int error = fstat(fd, &st) == 0 ? 0 : errno;
  PosixDraft* made =
      error ? nullptr : new (std::nothrow) PosixDraft(dir, destination, name, fd, st);
  if (made) {
    *draft = made;
    return Status();
  }
  close(fd);
  unlinkat(dir.fd(), name, 0);
  return FailureOf(kCannotWriteReason, error ? error : ENOMEM);
}
