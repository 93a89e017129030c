// The file system in the tool's own terms. Every file and directory is
// reached beneath one of the two roots through a directory handle (`Dir`),
// never by a path looked up again: each entry is looked at once, by the
// listing or by one Examine in its directory, and a file is then read,
// stamped and copied only through what was opened (`Source`). What the tool
// writes is a draft beside the destination (`Draft`), sealed through its
// own handle and committed inside the same directory.
//
// The file system decides only what the system decides: what is where, and
// how a handle is had. The handles own their operations. Every sequence
// whose order is a rule of the tool (a commit, a draft's creation, a
// directory's, a leftover's removal) is written once here, non-virtual,
// over the narrow steps each system supplies.
//
// One implementation per system (file_system-posix.cc, the Windows ones)
// and one in memory for the unit tests (test/memory_file_system.h).
#ifndef DORVANE_PLATFORM_FILE_SYSTEM_H_
#define DORVANE_PLATFORM_FILE_SYSTEM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/status.h"

// 100 ns units since 1601-01-01 UTC, which both systems carry exactly.
typedef uint64_t FileTime;

struct FileTimes {
  FileTime creation;  // on Linux the change time: it cannot be set
  FileTime access;
  FileTime write;
};

// The attribute bits carried from a source to its copy. The values are
// Windows's own; Linux knows read-only alone (no write bit for the owner).
enum : uint32_t {
  kAttributeReadOnly = 0x01,
  kAttributeHidden = 0x02,
  kAttributeSystem = 0x04,
  kAttributeArchive = 0x20,
};

enum class EntryKind : uint8_t {
  kFile,       // a regular file
  kDirectory,  // a directory that is no link, junction or mount point
  // A link to a regular file beneath its own root: read through it as a
  // source, with the target's facts; never written through.
  kLink,
  // Any other link (out of its root, to nothing, to a directory, a
  // junction or mount point): never followed, walked or written through.
  kLinkToNothing,
  kOther,  // a pipe, a device, a socket
};

// What one look at an entry found. A fact the system cannot tell is left
// empty (0).
struct FileFacts {
  EntryKind kind;
  uint64_t size;
  FileTimes times;
  uint32_t attributes;  // kAttribute... bits
  // Device and inode, or volume and file index, and the hard links to the
  // file. Windows's listing lacks both: there they are 0 in a listed entry,
  // and its handles tell them where they matter.
  FileId id;
  uint32_t links;
  // Linux alone; 0 elsewhere.
  uint32_t mode;  // the permission bits, 07777
  uint32_t owner;
  uint32_t group;
};

inline bool SameId(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Whether `now` is still the file `was` describes: the same file, unchanged
// in what an edit changes (its size, attributes, write and creation times).
// The access time is left out, since reading the file moves it; the kind
// too, since a link's target stamps as a file. A fact either side leaves
// empty is not compared: the rule asks only what both could tell.
inline bool Unchanged(const FileFacts& was, const FileFacts& now) {
  auto same = [](uint64_t a, uint64_t b) { return a == 0 || b == 0 || a == b; };
  bool ids = (was.id.volume == 0 && was.id.index == 0) || (now.id.volume == 0 && now.id.index == 0);
  return (ids || SameId(was.id, now.id)) && was.size == now.size &&
         was.attributes == now.attributes && same(was.times.write, now.times.write) &&
         same(was.times.creation, now.times.creation);
}

// Longest entry name the listing gives, with its terminating zero.
#ifdef _WIN32
// 255 UTF-16 units, up to two bytes each in the ANSI code page.
constexpr int kMaxNameBytes = 512;
#else
constexpr int kMaxNameBytes = 256;
#endif

// Whether an entry is there, as far as the tool could tell.
enum class Presence : uint8_t {
  kPresent,
  kAbsent,      // the other side's entry of a one-sided pair, or gone
  kUnexamined,  // there, but the system could not tell what it is: `failure`
};

// One entry of a directory, as its listing gave it.
struct Entry {
  char name[kMaxNameBytes];
  Presence presence;
  // Whether `facts` is whole. Otherwise only `facts.kind` is known, and
  // Examine fills in the rest with one look by name in its directory.
  bool examined;
  FileFacts facts;
  Failure failure;
};

inline bool IsPresent(const Entry& entry, EntryKind kind) {
  return entry.presence == Presence::kPresent && entry.facts.kind == kind;
}

// A directory held open beneath its root: the path lines name it by, its
// identity, and counted references, so that the pairs queued for other
// threads keep theirs.
class Dir {
 public:
  // The path, ending in the separator.
  const char* path() const { return path_; }
  const FileId& id() const { return id_; }
  // Whether two handles hold the same directory, as one root inside the
  // other would give.
  bool SameDirectory(const Dir& other) const { return SameId(id_, other.id_); }

  void Retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Fails with kDirectoryMovedReason once the directory is no longer where
  // the walk found it beneath its root: renamed away, or its way from the
  // root swapped.
  virtual Status CheckInPlace() = 0;

 protected:
  explicit Dir(const FileId& id) : id_(id) {}
  virtual ~Dir();
  // Takes a copy of the path; false when there is no memory for it.
  bool SetPath(const char* path, size_t length);

 private:
  std::atomic<int> references_{1};
  char* path_ = nullptr;
  FileId id_;
};

// A transfer's source, opened once. Close frees it.
class Source {
 public:
  // Reads the next bytes into `buffer`: `*count` of them, 0 at the end.
  virtual Status Read(char* buffer, size_t size, size_t* count) = 0;

  // The source's facts now, through the handle; kChangedReason once it has
  // been removed or replaced under its name.
  virtual Status Stamp(FileFacts* facts) = 0;

  void Close() { delete this; }
  virtual ~Source() = default;
};

// Why a commit must not take place when the destination is not what the
// walk found there.
enum class CommitMode {
  kNew,      // it was absent: a file that has appeared since is left as it is
  kReplace,  // it was there: replaced only while it is the file examined
};

// The temporary file that becomes the destination. Commit and Abandon end
// it, and free it.
class Draft {
 public:
  // Frees the handle alone, as Commit and Abandon do once done.
  virtual ~Draft();

  virtual Status Write(const char* data, size_t size) = 0;

  // Copies the whole source, from its start, into the draft; holes stay
  // holes.
  virtual Status CopyFrom(Source& source) = 0;

  // Gives the draft the source's times and attributes, and its final
  // permissions, through its own handle, and closes it for writing.
  Status Seal(const FileFacts& source);

  // Moves the sealed draft into the destination's place: only while its
  // directory is still in place, the draft still the file the tool made,
  // and the destination what the walk found (kReplace: unchanged; kNew:
  // nothing). Once moved, what landed is checked (the draft, in a
  // directory still in its tree, and what an exchange took out still the
  // file examined) and a move that went wrong is undone. Frees the draft.
  Status Commit(CommitMode mode);

  // Removes the draft, where its name still holds it, and frees it.
  void Abandon();

  // --- The system's steps, for the sequences above; a wrapper forwards them.

  // The draft's permissions, owner and the like, set up before a byte is
  // written; BeginDraft abandons a draft whose set-up fails.
  virtual Status SetUp(Source& source) = 0;
  virtual Status SealFile(const FileFacts& source) = 0;
  // One look at `name` in the draft's directory, following no link, as
  // FileSystem::Examine looks: for the checks before and after the move.
  virtual Status Look(const char* name, Entry* look) = 0;
  // Moves the draft to the destination's name: for kNew only where nothing
  // is there; for kReplace in one step. `*exchanged` when the file taken
  // out is now at the draft's name.
  virtual Status Move(CommitMode mode, bool* exchanged) = 0;
  // Puts back what Move did, as far as the system can.
  virtual void Undo(CommitMode mode, bool exchanged) = 0;
  // Removes what is at `name` in the draft's directory (its own name, or
  // the file an exchange took out), once it has been checked.
  virtual void RemoveName(const char* name) = 0;

  // What a draft is, for the steps and the sequences.
  Dir* dir() const { return dir_; }
  const Entry& destination() const { return destination_; }
  const char* name() const { return name_; }
  const FileId& fileId() const { return id_; }

 protected:
  // In `dir` (retained), for `destination` as the walk found it; `name` is
  // the draft's own, `id` its file's where the system tells it.
  Draft(Dir* dir, const Entry& destination, const char* name, const FileId& id);
  // Where Move made a file of its own at the destination's name rather
  // than moving the draft there, that file is the one to find there.
  void Became(const FileId& id) { id_ = id; }

 private:
  // Whether the look at `name` found the draft's own file.
  bool IsOwn(const Entry& look) const;
  Status CheckDraftInPlace();
  Status CheckLanded(bool exchanged);

  Dir* dir_;
  Entry destination_;
  char name_[kMaxNameBytes];
  FileId id_;
  bool sealed_ = false;
};

// A temporary file a killed run left, opened for its removal.
class Leftover {
 public:
  virtual ~Leftover() = default;
  // What the handle tells of the file.
  virtual const FileFacts& facts() const = 0;
  // Removes the file through the handle, or by its name in its directory
  // where the system can do no better.
  virtual Status Remove() = 0;
};

// Receives each entry of a listing; false when there is no memory for it.
typedef bool (*EntrySink)(void* context, const Entry& entry);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a root named on the command line, a directory path ending in the
  // separator; a link on the way is followed only where the superuser or
  // the caller owns it. Fails with the line that names the root:
  // kRootMissingLine, kRootNotDirectoryLine, kRootForeignLinkLine or
  // kUnreadableDirLine, and the system's cause where there is one.
  virtual Status OpenRoot(const char* root, Dir** dir) = 0;

  // Hands every entry of `dir` to `sink`, but for "." and "..". A name the
  // system cannot spell exactly in the tool's terms is listed as '?'s
  // (NameRefusal tells it). Fails with kCannotExamine and the cause where
  // the directory cannot be read to its end, kOutOfMemoryCause among them
  // (the sink's too).
  virtual Status List(Dir& dir, EntrySink sink, void* context) = 0;

  // The one look at an entry by its name in `dir`, for the facts its
  // listing lacked: fills `entry->facts` and sets `examined`, or makes the
  // entry kAbsent when nothing is there, or kUnexamined, saying why in
  // `entry->failure` (kCannotExamine and the cause), which it also
  // answers. A link is described as the listing would describe it. Also
  // asks after a kAbsent entry's name, as a folding destination would find
  // another spelling of it.
  virtual Status Examine(Dir& dir, Entry* entry) = 0;

  // Opens the directory `entry` of `dir`, following no link, checked to be
  // the directory the listing found there (else kChangedReason).
  virtual Status OpenChild(Dir& dir, const Entry& entry, Dir** child) = 0;

  // Creates the directory `name` in `dir` for the directory `like` of the
  // other side, with its permission bits limited by the umask (and, where
  // files have owners, run as root, its owner and group; where not
  // everyone may list and search `like`, nothing `dir` would pass on to
  // it), and opens it. Fails where anything is there, a link included. A
  // directory made whose set-up fails is removed again.
  Status MakeChild(Dir& dir, const char* name, const FileFacts& like, Dir** child);

  // Opens `entry` of `dir` for reading: a regular file, or a kLink's target
  // beneath the root; never waits on a pipe. Fails with kChangedReason when
  // what opens is not the file `entry` describes.
  virtual Status OpenSource(Dir& dir, const Entry& entry, Source** source) = 0;

  // What BeginDraft would find for a copy of `source` at `destination` in
  // `dir` (kAbsent for a new file), with nothing created: a preview's check.
  // Where a preview has not created `dir` (null), what a new copy in the
  // directory the run would make for the source's, below `within`, would.
  Status CheckDraft(Dir* dir, Dir& within, const Entry& destination, Source& source);

  // Creates the draft beside `destination` in `dir`: a new file of a name
  // of the tool's (IsTemporaryName), readable by no one but the caller
  // until sealed. `source` gives the new file's owner and permissions:
  // where not everyone may read it, the copy is no more open than it,
  // whatever the destination or its directory would give; `destination`
  // (kAbsent for a new file) is kept for the commit. Fails for a
  // destination that is a link or that the caller may not write, and for a
  // copy CheckCopy refuses, before anything is created in `dir`.
  Status BeginDraft(Dir& dir, const Entry& destination, Source& source, Draft** draft);

  // Removes `entry` of `dir` (a temporary file a killed run left, or with
  // --delete a file whose partner is gone): only a regular file with one
  // link, the one examined, through its handle, whatever its attributes;
  // nothing else is ever changed. Fails with kCannotRemove and the cause.
  Status RemoveFile(Dir& dir, const Entry& entry);

  // Removes the directory `entry` of `dir`, the user's, now empty: only the
  // directory examined, through `dir`'s handle. Fails with kCannotRemove
  // and the cause, kNotEmptyCause where anything is in it.
  Status RemoveEmptyDirectory(Dir& dir, const Entry& entry);

  virtual FileTime Now() = 0;

  // Whether the volume that holds `root` keeps its times as the writer's
  // local time (FAT, exFAT), so that another machine, or the same one an
  // hour later, reads them shifted.
  virtual bool KeepsLocalTimes(const Dir& root) = 0;

  // --- The system's steps, for the sequences above; a wrapper forwards them.

  // Makes the directory `name` in `dir`, shut (mode 0700 where there are
  // modes), failing where anything is there.
  virtual Status MakeDirectory(Dir& dir, const char* name) = 0;
  // Opens the directory just made, checks it is the one made (else
  // kChangedReason: it is then not the tool's to remove), and gives it its
  // mode and owner for `like`.
  virtual Status SetUpDirectory(Dir& dir, const char* name, const FileFacts& like, Dir** child) = 0;
  // Removes the directory `name` of `dir`, only where it is empty: one the
  // tool made, or RemoveEmptyDirectory's. Fails with kCannotRemove and the
  // cause.
  virtual Status RemoveDirectory(Dir& dir, const char* name) = 0;

  // Why the caller may not replace `destination` in `dir`, where it is
  // there: kDestinationNotWritableReason, or kChangedReason where it has
  // gone. Renaming over a file needs only the directory's permission, but a
  // file the caller may not write is not replaced, as a copy onto it could
  // not be.
  virtual Status CheckWritable(Dir& dir, const Entry& destination) = 0;
  // Why no copy of `source` may go to `destination` in `dir`, whoever may
  // write there: who could then read it or swap it (kTwoOwnersReason,
  // kVolumeGivesAllReason). Asked before anything is made in `dir`. With
  // `made`, `dir` is the nearest there is to a directory the run would make
  // for the source's, as its owner's.
  virtual Status CheckCopy(Dir& dir, const Entry& destination, Source& source, bool made) = 0;
  // Why nothing may be made in `dir` (kDirectoryNotWritableReason), for a
  // preview, which makes nothing to find out.
  virtual Status CheckCanCreate(Dir& dir) = 0;
  // The `attempt`th name for a draft of `destination`: a name IsTemporaryName
  // knows, different on every call.
  virtual void NameDraft(const Dir& dir, const Entry& destination, int attempt, char* name);
  // Creates the draft's file `name` in `dir`, exclusively: `*taken` where
  // something already has the name, and another is tried.
  virtual Status CreateDraft(Dir& dir, const char* name, const Entry& destination, Draft** draft,
                             bool* taken) = 0;

  // Opens `entry` of `dir` for its removal, following no link.
  virtual Status OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) = 0;
};

// Examines `entry` of `dir` where it is there and its listing did not tell
// all: what every caller does before it reads the facts.
inline void ExamineIfNeeded(FileSystem& fs, Dir& dir, Entry* entry) {
  if (entry->presence == Presence::kPresent && !entry->examined) fs.Examine(dir, entry);
}

// The system's file system, for the whole run.
FileSystem* SystemFileSystem();

// True for a name the tool gives its own temporary files.
bool IsTemporaryName(const char* name);

#endif  // DORVANE_PLATFORM_FILE_SYSTEM_H_
