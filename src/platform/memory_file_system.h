// A file system held in memory, for the unit tests of the walk and the
// per-file policy: a test builds the trees, runs the code under test on
// them, and reads back what is where, which calls were made, and what lay
// outside the roots. Any call can be made to fail on a chosen name, and a
// strike can change the trees at a chosen moment, so that races play the
// same way every run.
//
// Paths in the test's hand start at the top of the memory ("/euc/a.c") and
// are split at '/' and at kPathSeparator; what they name is taken exactly,
// case and all, so case twins can be built even in a folding directory.
#ifndef DORVANE_PLATFORM_MEMORY_FILE_SYSTEM_H_
#define DORVANE_PLATFORM_MEMORY_FILE_SYSTEM_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

struct Semaphore;

class MemoryFileSystem : public FileSystem {
 public:
  // The calls a fault or a strike can be set on, and that are counted.
  enum class Call : uint8_t {
    kOpenRoot,
    kList,
    kExamine,
    kOpenChild,
    kMakeChild,
    kStillInPlace,
    kOpenSource,
    kReadSource,
    kStampSource,
    kCheckDraft,
    kBeginDraft,
    kWriteDraft,
    kCopyIntoDraft,
    kSealDraft,
    kCommitDraft,
    kAbandonDraft,
    kRemoveLeftover,
  };

  // For `times`: from the nth call on, every one.
  static constexpr int kEvery = -1;

  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // --- Building, also from a strike ----------------------------------------
  // Each makes the missing directories on the way and puts a new node at
  // `path` (a new id), in place of what was there. A misused path (a file on
  // the way) ends the test binary with a message.

  // Creation and access times are `write` too; mode 0644, no write bits
  // when `attributes` holds kAttributeReadOnly.
  void AddFile(const std::string& path, const std::string& bytes, FileTime write,
               uint32_t attributes = 0);
  void AddDirectory(const std::string& path);
  // `target` is what a symbolic link holds: relative to the link's
  // directory, or from the top of the memory when it starts with '/'.
  void AddLink(const std::string& path, const std::string& target);
  // A pipe, a device or a socket.
  void AddOther(const std::string& path);
  // A second name for the file at `existing`.
  void AddHardLink(const std::string& path, const std::string& existing);
  // Rewrites the file in place, as an editor that keeps the file does: the
  // id stays, the size and the write time change.
  void EditFile(const std::string& path, const std::string& bytes, FileTime write);
  void SetTimes(const std::string& path, const FileTimes& times);
  void SetAttributes(const std::string& path, uint32_t attributes);
  void SetMode(const std::string& path, uint32_t mode, uint32_t owner, uint32_t group);
  // Moves a node (a directory with all beneath it) to `to`, in place of what
  // was there: out of a root, or aside to put a link in its place.
  void Rename(const std::string& from, const std::string& to);
  // Removes the name, and all beneath it.
  void Remove(const std::string& path);

  // --- Switches --------------------------------------------------------------

  // Makes the directory at `path` and every one beneath it, made before or
  // after, find names without regard to case (NamesMatch), as a Windows
  // volume or a Samba share does.
  void SetFoldsCase(const std::string& path, bool folds);
  // Whether a listing gives only each entry's kind, as Linux's does, so the
  // walk must Examine; by default it gives whole facts.
  void SetListingGivesKindOnly(bool kindOnly) { listingGivesKindOnly_ = kindOnly; }
  // Limits the permission bits of what the tool creates; 022 by default.
  void SetUmask(uint32_t umask) { umask_ = umask; }
  // Who runs the tool, for the owner of the directories it makes and the
  // links OpenRoot follows (the superuser's or the caller's); 1000 by
  // default, which also owns what a test adds.
  void SetCaller(uint32_t user, uint32_t group);
  void SetNow(FileTime now);
  // Puts the directory at `path`, and all beneath it, on a volume that
  // keeps local times, as a FAT stick does: what KeepsLocalTimes tells.
  void SetKeepsLocalTimes(const std::string& path, bool keeps);

  // --- Faults and strikes ------------------------------------------------
  // `name` picks the calls on an entry of that name (the destination's for
  // a draft, the one opened for a source, the directory's own for List and
  // StillInPlace); one holding a separator is a whole path from the top of
  // the memory; empty picks every call. Counting starts when it is set.

  // Makes the nth such call from now, and the `times - 1` after it, fail
  // with `failure`. Without a failure to give, OpenRoot is kUnreadable,
  // StampSource false, and AbandonDraft leaves the draft, as a killed run
  // would. A failed List first hands over every entry, as a read that fails
  // at its last step. A failed Examine makes the entry kUnexamined.
  void FailOn(Call call, const std::string& name, const Failure& failure, int nth = 1,
              int times = 1);
  // Runs `strike` once, just before the nth such call from now does
  // anything; it may change the trees through the building calls.
  void StrikeAt(Call call, const std::string& name, std::function<void()> strike, int nth = 1);

  // --- Reading back ------------------------------------------------------

  bool Exists(const std::string& path);
  // A regular file's bytes; empty for anything else.
  std::string ReadBytes(const std::string& path);
  // The node's own facts, not followed: a link of either sort is kLink.
  FileFacts FactsOf(const std::string& path);
  // One line per name at or beneath `under`, in order of path, with all
  // that can change about it (kind, bytes' hash, times, attributes, mode,
  // owner, links, id, a link's target): equal before and after a run when
  // nothing there changed.
  std::vector<std::string> Everything(const std::string& under = "/");
  // The names in the directory at `path`, in the order a listing gives them
  // (the order they were made in), drafts included.
  std::vector<std::string> NamesIn(const std::string& path);
  // How many such calls were made (see FailOn for `name`).
  int Calls(Call call, const std::string& name = std::string());
  void ResetCalls();

  // --- FileSystem --------------------------------------------------------
  // Where the contract leaves the words open: a source or a leftover gone
  // gives kNotFoundCause; OpenChild on what is no longer the directory
  // listed, and a commit whose draft's name something else took, give
  // kChangedReason; MakeChild on a name in use kDestinationDirectoryReason;
  // RemoveLeftover of anything but a regular file of one link
  // kNotRegularCause, and of a file other than the one examined
  // kFileInUseCause. A source's stamp is kFile, even through a link.

  RootStatus OpenRoot(const char* root, Dir** dir) override;
  const char* PathOf(const Dir* dir) override;
  bool SameDirectory(const Dir* a, const Dir* b) override;
  void Retain(Dir* dir) override;
  void Release(Dir* dir) override;
  ListResult List(Dir* dir, EntrySink sink, void* context, Failure* failure) override;
  void Examine(Dir* dir, Entry* entry) override;
  bool OpenChild(Dir* dir, const Entry& entry, Dir** child, Failure* failure) override;
  bool MakeChild(Dir* dir, const char* name, const FileFacts& like, Dir** child,
                 Failure* failure) override;
  bool StillInPlace(Dir* dir, Failure* failure) override;
  bool OpenSource(Dir* dir, const Entry& entry, Source** source, Failure* failure) override;
  long ReadSource(Source* source, char* buffer, size_t size, Failure* failure) override;
  bool StampSource(Source* source, FileFacts* facts) override;
  void CloseSource(Source* source) override;
  bool CheckDraft(Dir* dir, const Entry& destination, Failure* failure) override;
  bool BeginDraft(Dir* dir, const Entry& destination, Source* source, Draft** draft,
                  Failure* failure) override;
  bool WriteDraft(Draft* draft, const char* data, size_t size, Failure* failure) override;
  bool CopyIntoDraft(Source* source, Draft* draft, Failure* failure) override;
  bool SealDraft(Draft* draft, const FileFacts& source, Failure* failure) override;
  bool CommitDraft(Draft* draft, CommitMode mode, Failure* failure) override;
  void AbandonDraft(Draft* draft) override;
  bool RemoveLeftover(Dir* dir, const Entry& entry, Failure* failure) override;
  FileTime Now() override;
  bool KeepsLocalTimes(const Dir* root) override;

 private:
  // The memory's own records behind Dir, Source and Draft, which the
  // system's file system defines: one test binary holds both.
  struct Node;
  struct OpenDir;
  struct OpenSourceFile;
  struct OpenDraft;
  struct Fault;
  struct Strike;
  struct Look;
  class Lock;

  // Counts the call, runs the strikes due, and tells whether it fails.
  bool Enter(Call call, const std::string& path, const std::string& name, Failure* failure);

  // What `path` names exactly, or with `holder` the directory holding it.
  std::shared_ptr<Node> Find(const std::string& path, bool holder = false);
  std::shared_ptr<Node> Put(const std::string& path, std::shared_ptr<Node> node);
  std::shared_ptr<Node> NewNode(int kind);
  Look LookUp(const Node& dir, const char* name);
  FileFacts FactsAt(const OpenDir& dir, const std::shared_ptr<Node>& node);
  std::shared_ptr<Node> FileBeneath(const OpenDir& dir, const Node& link);
  bool InPlace(const OpenDir& dir);
  // A handle on the directory `node`, named `name` in `parent`.
  static Dir* ChildDir(const OpenDir& parent, const std::shared_ptr<Node>& node,
                       const std::string& name);
  void Unlink(Node* dir, size_t index);
  // Frees the draft, and with `remove` takes its file away if it is still
  // the draft's.
  void DropDraft(OpenDraft* draft, bool remove);

  Semaphore* lock_;
  std::shared_ptr<Node> top_;
  std::vector<Fault> faults_;
  std::vector<Strike> strikes_;
  std::vector<std::pair<Call, std::string>> calls_;  // each call's path from the top
  uint64_t nextIndex_ = 1;
  unsigned nextDraft_ = 1;
  FileTime now_ = 0;
  uint32_t umask_ = 022;
  uint32_t user_ = 1000, group_ = 1000;
  bool listingGivesKindOnly_ = false;
};

#endif  // DORVANE_PLATFORM_MEMORY_FILE_SYSTEM_H_
