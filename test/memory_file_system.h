// A file system held in memory, for the unit tests of the walk and the
// per-file policy: a test builds the trees, runs the code under test on
// them, and reads back what is where and what lay outside the roots. Faults,
// strikes and counts of calls are the wrapper's (fault_file_system.h),
// which wraps this one as it wraps any.
//
// Paths in the test's hand start at the top of the memory ("/euc/a.c") and
// are split at '/' and at kPathSeparator; what they name is taken exactly,
// case and all, so case twins can be built even in a folding directory.
#ifndef DORVANE_TEST_MEMORY_FILE_SYSTEM_H_
#define DORVANE_TEST_MEMORY_FILE_SYSTEM_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

struct Semaphore;

class MemoryFileSystem final : public FileSystem {
 public:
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

  // --- FileSystem --------------------------------------------------------
  // Where the contract leaves the words open: a source or a leftover gone
  // gives kNotFoundCause; OpenChild on what is no longer the directory
  // listed, and a commit whose draft's name something else took, give
  // kChangedReason; MakeChild on a name in use kDestinationDirectoryReason.
  // A source's stamp is kFile, even through a link. A replacement is an
  // exchange of the two names, as on Linux.

  Status OpenRoot(const char* root, Dir** dir) override;
  Status List(Dir& dir, EntrySink sink, void* context) override;
  Status Examine(Dir& dir, Entry* entry) override;
  Status OpenChild(Dir& dir, const Entry& entry, Dir** child) override;
  Status OpenSource(Dir& dir, const Entry& entry, Source** source) override;
  FileTime Now() override;
  bool KeepsLocalTimes(const Dir& root) override;
  Status MakeDirectory(Dir& dir, const char* name) override;
  Status SetUpDirectory(Dir& dir, const char* name, const FileFacts& like, Dir** child) override;
  Status RemoveDirectory(Dir& dir, const char* name) override;
  Status CheckWritable(Dir& dir, const Entry& destination) override;
  Status CheckCopy(Dir&, const Entry&, Source&, bool) override { return Status(); }
  Status CheckCanCreate(Dir& dir) override;
  Status CreateDraft(Dir& dir, const char* name, const Entry& destination, Draft** draft,
                     bool* taken) override;
  Status OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) override;
  // `.dorvane-N.tmp`, N counting up: the same names every run.
  void NameDraft(const Dir& dir, const Entry& destination, int attempt, char* name) override;

  struct Node;
  class MemoryDir;
  class MemorySource;
  class MemoryDraft;
  class MemoryLeftover;
  struct Found;  // a name found in a directory, and where
  class Lock;

 private:
  // What `path` names exactly, or with `holder` the directory holding it.
  std::shared_ptr<Node> Find(const std::string& path, bool holder = false);
  std::shared_ptr<Node> Put(const std::string& path, std::shared_ptr<Node> node);
  std::shared_ptr<Node> NewNode(int kind);
  Found LookUp(const Node& dir, const char* name);
  FileFacts FactsAt(const MemoryDir& dir, const std::shared_ptr<Node>& node);
  std::shared_ptr<Node> FileBeneath(const MemoryDir& dir, const Node& link);
  bool InPlace(const MemoryDir& dir);
  void LookAt(const MemoryDir& dir, Entry* entry);
  void Unlink(Node* dir, size_t index);

  Semaphore* lock_;
  std::shared_ptr<Node> top_;
  uint64_t nextIndex_ = 1;
  unsigned nextDraft_ = 1;
  FileTime now_ = 0;
  uint32_t umask_ = 022;
  uint32_t user_ = 1000, group_ = 1000;
  bool listingGivesKindOnly_ = false;
};

#endif  // DORVANE_TEST_MEMORY_FILE_SYSTEM_H_
