// The file system in the tool's own terms. Every file and directory is
// reached beneath one of the two roots through a directory handle (`Dir`),
// never by a path looked up again: each entry is looked at once, by the
// listing or by one Examine in its directory, and a file is then read,
// stamped and copied only through what was opened. What the tool writes is
// a draft beside the destination, sealed through its own handle and
// committed inside the same directory handle.
//
// One implementation per system (file_system-posix.cc, file_system-win32.cc)
// and one in memory for the unit tests (memory_file_system.h).
#ifndef DORVANE_PLATFORM_FILE_SYSTEM_H_
#define DORVANE_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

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

// What one look at an entry found.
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

// Longest entry name the listing gives, with its terminating zero.
#ifdef _WIN32
// 255 UTF-16 units, up to two bytes each in the ANSI code page.
constexpr int kMaxNameBytes = 512;
#else
constexpr int kMaxNameBytes = 256;
#endif

// One entry of a directory, as its listing gave it.
struct Entry {
  enum Look : uint8_t {
    kThere,
    kAbsent,      // the other side's entry of a one-sided pair
    kUnexamined,  // there, but the system could not tell what it is: `failure`
  };
  char name[kMaxNameBytes];
  Look look;
  // Whether `facts` is whole. Otherwise only `facts.kind` is known, and
  // Examine fills in the rest with one look by name in its directory.
  bool examined;
  FileFacts facts;
  Failure failure;
};

// A directory held open beneath its root; counted references, so that the
// pairs queued for other threads keep theirs.
struct Dir;

enum class ListResult {
  kListed,
  kUnreadable,  // could not be read to its end: `failure` says why
  kOutOfMemory,
};

// Receives each entry of a listing; false when there is no memory for it.
typedef bool (*EntrySink)(void* context, const Entry& entry);

// A transfer's source, opened once.
struct Source;

// The temporary file that becomes the destination.
struct Draft;

// Why a commit must not take place when the destination is not what the
// walk found there.
enum class CommitMode {
  kNew,      // it was absent: a file that has appeared since is left as it is
  kReplace,  // it was there: replaced only while it is the file examined
};

// Every call that can fail says why in `*failure`, in the tool's words
// (messages.h), with the system's cause where there is one.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- Directories -------------------------------------------------------

  // Opens a root named on the command line, a directory path ending in the
  // separator; a link on the way is followed only where the superuser or
  // the caller owns it.
  virtual RootStatus OpenRoot(const char* root, Dir** dir) = 0;

  // The path a line names the directory by, ending in the separator.
  virtual const char* PathOf(const Dir* dir) = 0;

  // Whether two handles hold the same directory, as one root inside the
  // other would give.
  virtual bool SameDirectory(const Dir* a, const Dir* b) = 0;

  virtual void Retain(Dir* dir) = 0;
  virtual void Release(Dir* dir) = 0;

  // Hands every entry of `dir` to `sink`, but for "." and "..". A name the
  // system cannot spell exactly in the tool's terms is listed as '?'s
  // (NameRefusal tells it).
  virtual ListResult List(Dir* dir, EntrySink sink, void* context, Failure* failure) = 0;

  // The one look at an entry by its name in `dir`, for the facts its
  // listing lacked: fills `entry->facts` and sets `examined`, or makes the
  // entry kAbsent when nothing is there, or kUnexamined, saying why in
  // `entry->failure` (kCannotExamine and the cause). A link is described
  // as the listing would describe it. Also asks after a kAbsent entry's
  // name, as a folding destination would find another spelling of it.
  virtual void Examine(Dir* dir, Entry* entry) = 0;

  // Opens the directory `entry` of `dir`, following no link, checked to be
  // the directory the listing found there.
  virtual bool OpenChild(Dir* dir, const Entry& entry, Dir** child, Failure* failure) = 0;

  // Creates the directory `name` in `dir` for the directory `like` of the
  // other side, with its permission bits limited by the umask (and, where
  // files have owners, run as root, its owner and group; where not
  // everyone may list and search `like`, nothing `dir` would pass on to
  // it), and opens it. Fails where anything is there, a link included.
  virtual bool MakeChild(Dir* dir, const char* name, const FileFacts& like, Dir** child,
                         Failure* failure) = 0;

  // False, saying why, once `dir` is no longer where the walk found it
  // beneath its root: renamed away, or its way from the root swapped.
  virtual bool StillInPlace(Dir* dir, Failure* failure) = 0;

  // --- Sources -----------------------------------------------------------

  // Opens `entry` of `dir` for reading: a regular file, or a kLink's target
  // beneath the root; never waits on a pipe. Fails with
  // kChangedReason when what opens is not the file `entry` describes.
  virtual bool OpenSource(Dir* dir, const Entry& entry, Source** source, Failure* failure) = 0;

  // Reads the next bytes: how many, 0 at the end, -1 on failure.
  virtual long ReadSource(Source* source, char* buffer, size_t size, Failure* failure) = 0;

  // The source's facts now, through the handle; false once it has been
  // removed or replaced under its name.
  virtual bool StampSource(Source* source, FileFacts* facts) = 0;

  virtual void CloseSource(Source* source) = 0;

  // --- Drafts ------------------------------------------------------------

  // What BeginDraft would find for `destination` in `dir` (kAbsent for a
  // new file), with nothing created: a preview's check.
  virtual bool CheckDraft(Dir* dir, const Entry& destination, Failure* failure) = 0;

  // Creates the draft beside `destination` in `dir`: a new file of a name
  // of the tool's (IsTemporaryName), readable by no one but the caller
  // until sealed. `source` gives the new file's owner and permissions:
  // where not everyone may read it, the copy is no more open than it,
  // whatever the destination or its directory would give; `destination`
  // (kAbsent for a new file) is kept for the commit. Fails for a
  // destination the caller may not write.
  virtual bool BeginDraft(Dir* dir, const Entry& destination, Source* source, Draft** draft,
                          Failure* failure) = 0;

  virtual bool WriteDraft(Draft* draft, const char* data, size_t size, Failure* failure) = 0;

  // Copies the whole source into the draft; holes stay holes.
  virtual bool CopyIntoDraft(Source* source, Draft* draft, Failure* failure) = 0;

  // Gives the draft the source's times and attributes, and its final
  // permissions, through its own handle, and closes it for writing.
  virtual bool SealDraft(Draft* draft, const FileFacts& source, Failure* failure) = 0;

  // Moves the sealed draft into the destination's place in its directory:
  // only while the directory is still in place, the draft still the file
  // the tool made, and the destination what `destination` describes (with
  // kReplace, replaced in one step and checked afterwards, an edit made at
  // the last moment put back). The first two are checked again once the
  // move is made, and a move that put another file there, or into a
  // directory gone from its tree, is undone. Frees the draft either way.
  virtual bool CommitDraft(Draft* draft, CommitMode mode, Failure* failure) = 0;

  // Removes the draft and frees it.
  virtual void AbandonDraft(Draft* draft) = 0;

  // --- Leftovers ---------------------------------------------------------

  // Removes `entry` of `dir`, a temporary file a killed run left: only a
  // regular file with one link, removed through `dir`, whatever its
  // attributes; nothing else is ever changed.
  virtual bool RemoveLeftover(Dir* dir, const Entry& entry, Failure* failure) = 0;

  // --- Time --------------------------------------------------------------

  virtual FileTime Now() = 0;

  // Whether the volume that holds `root` keeps its times as the writer's
  // local time (FAT, exFAT), so that another machine, or the same one an
  // hour later, reads them shifted.
  virtual bool KeepsLocalTimes(const Dir* root) = 0;
};

// The system's file system, for the whole run.
FileSystem* SystemFileSystem();

// True for a name the tool gives its own temporary files.
bool IsTemporaryName(const char* name);

#endif  // DORVANE_PLATFORM_FILE_SYSTEM_H_
