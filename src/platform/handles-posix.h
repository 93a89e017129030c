// The handles of the Linux file system, which the file system
// (file_system-posix.cc) hands out and its drafts (draft-posix.cc) use, and
// the exact conversion between POSIX times and the tool's FileTime.
#ifndef DORVANE_PLATFORM_HANDLES_POSIX_H_
#define DORVANE_PLATFORM_HANDLES_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <ctime>

#include "platform/file_system.h"

// Both directions truncate to 100 ns, so a time carried from one file to
// another reads back equal; 0 for a time before 1601.
FileTime ToFileTime(const struct timespec& t);
struct timespec FromFileTime(FileTime t);

FileId IdOf(const struct stat& st);

// A directory: a descriptor opened with no link followed, from its
// parent's, back to a root resolved once at start.
class PosixDir final : public Dir {
 public:
  // Takes `fd`, the directory `st` describes, `name` of `parent` (retained),
  // or a root where `parent` is null; shown as `path`. Null when there is
  // no memory for it, `fd` then closed.
  static PosixDir* New(PosixDir* parent, int fd, const struct stat& st, const char* path,
                       size_t length, const char* name);

  Status CheckInPlace() override;

  int fd() const { return fd_; }
  const PosixDir* root() const { return root_; }
  uid_t owner() const { return owner_; }
  // The classes (0700, 0070, 0007) that can reach a file of `group` here
  // through the directories of its tree, the root's included.
  mode_t ReachFor(gid_t group);
  // Whether it is append-only or immutable (chattr +a, +i), so that no
  // name in it can be renamed or removed: asked once.
  bool KeepsItsNames();
  // The permission bits its volume gives every new file whatever is asked,
  // where it keeps none of its own (FAT), or -1: asked once.
  int GivenBits();

 private:
  PosixDir(const FileId& id) : Dir(id) {}
  ~PosixDir() override;
  int SearchOf();
  Status InPlaceByParents() const;

  int fd_ = -1;         // O_RDONLY | O_DIRECTORY
  bool spare_ = false;  // whether its descriptor is one of the spare ones
  PosixDir* root_ = this;
  PosixDir* parent_ = nullptr;
  char* name_ = nullptr;  // in `parent_`
  // Where the kernel must find the directory while it is in place: the
  // root's as found at its opening, then each child's below its parent's,
  // never a path read after the open. Null where /proc cannot tell.
  char* expectedAt_ = nullptr;
  // Whom it lets search it, for who may reach what is beneath it.
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::atomic<int> search_{-1};  // kSearch... bits, or -1 until asked
  std::atomic<int> fixed_{-1};   // whether KeepsItsNames, or -1 until asked
  std::atomic<int> given_{-2};   // GivenBits, or -2 until asked
};

// A transfer's source.
class PosixSource final : public Source {
 public:
  PosixSource(int fd, EntryKind kind, const struct stat& st, mode_t reach, const PosixDir& dir)
      : fd_(fd),
        kind_(kind),
        mode_(st.st_mode),
        owner_(st.st_uid),
        group_(st.st_gid),
        reach_(reach),
        dirOwner_(dir.owner()),
        inRoot_(dir.root() == &dir) {}
  ~PosixSource() override;

  Status Read(char* buffer, size_t size, size_t* count) override;
  Status Stamp(FileFacts* facts) override;

  int fd() const { return fd_; }
  mode_t mode() const { return mode_; }
  uid_t owner() const { return owner_; }
  gid_t group() const { return group_; }
  mode_t reach() const { return reach_; }
  uid_t dirOwner() const { return dirOwner_; }
  bool inRoot() const { return inRoot_; }

 private:
  int fd_;
  EntryKind kind_;  // kFile, or kLink for a link's target
  // As opened, for its copy's owner and permissions.
  mode_t mode_;
  uid_t owner_;
  gid_t group_;
  mode_t reach_;    // 0777 where everyone can reach it through its tree
  uid_t dirOwner_;  // its directory's
  bool inRoot_;     // whether that directory is its root
};

// The facts of what `st` describes; a file whose owner may not write it is
// read-only, as Windows would call it.
FileFacts FactsOf(const struct stat& st);

// The target of the link `name` of `dir`, opened with `flags` beneath the
// root, where it is one; -1 with errno set where not.
int OpenLinkTarget(const PosixDir& dir, const char* name, int flags);

// Describes the link `entry` of `dir` by what it leads to (`link` is its
// own look, where root must know its owner).
Status DescribeLink(const PosixDir& dir, const struct stat* link, Entry* entry);

// The one look at `entry` by its name in `dir`, following no link; a link
// described by what it leads to. A `robust` look, at the tool's own files,
// tries a second way where the first fails.
Status LookByName(const PosixDir& dir, Entry* entry, bool robust);

// Why a file could not be made in a directory: it is gone, or does not let
// the caller add an entry.
Status FailDirectory(int error);

#endif  // DORVANE_PLATFORM_HANDLES_POSIX_H_
