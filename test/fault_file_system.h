// Faults, strikes and counts of calls, as a layer around any file system:
// the memory's, or the system's own, so that a race or a failing call
// plays the same way every run, in-process. Each call of the seam and each
// step a system supplies is counted under its name, can be made to fail,
// and can have a strike run just before it: a strike changes the trees
// through whatever the test holds (the memory's building calls, or the
// disk) at that very moment.
#ifndef DORVANE_TEST_FAULT_FILE_SYSTEM_H_
#define DORVANE_TEST_FAULT_FILE_SYSTEM_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

struct Semaphore;

class FaultFileSystem final : public FileSystem {
 public:
  // The calls a fault or a strike can be set on, and that are counted.
  enum class Call : uint8_t {
    kOpenRoot,
    kList,
    kExamine,
    kOpenChild,
    kMakeDirectory,   // MakeChild's first step
    kSetUpDirectory,  // MakeChild's second
    kRemoveDirectory,
    kOpenSource,
    kReadSource,
    kStampSource,
    kCheckWritable,
    kCheckCopy,
    kCheckCanCreate,
    kCreateDraft,
    kSetUpDraft,
    kWriteDraft,
    kCopyIntoDraft,
    kSealDraft,
    kLookInDraftDirectory,  // the commit's and the abandon's looks
    kMoveDraft,
    kUndoMove,
    kRemoveDraftName,
    kOpenLeftover,
    kRemoveFile,
  };

  // For `times`: from the nth call on, every one.
  static constexpr int kEvery = -1;

  // Wraps `inner`, which outlives it.
  explicit FaultFileSystem(FileSystem* inner);
  ~FaultFileSystem() override;
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  // `name` picks the calls on an entry of that name (the destination's for
  // a draft, the one opened for a source, the directory's own for List);
  // one holding a separator is a whole path as lines name it ("/euc/a.c");
  // empty picks every call. Counting starts when it is set.

  // Makes the nth such call from now, and the `times - 1` after it, fail
  // with `failure`, doing nothing. Examine then makes the entry kUnexamined;
  // a step with nothing to answer (Undo, RemoveName) is
  // left undone, as a killed run would leave it.
  void FailOn(Call call, const std::string& name, const Failure& failure, int nth = 1,
              int times = 1);
  // Runs `strike` once, just before the nth such call from now does
  // anything; every call counted after it, on any thread, waits for it to
  // end. A strike changes the trees directly, never through this layer.
  void StrikeAt(Call call, const std::string& name, std::function<void()> strike, int nth = 1);

  // How many such calls were made.
  int Calls(Call call, const std::string& name = std::string());
  void ResetCalls();

  // --- FileSystem --------------------------------------------------------
  Status OpenRoot(const char* root, Dir** dir) override;
  Status List(Dir& dir, EntrySink sink, void* context) override;
  Status Examine(Dir& dir, Entry* entry) override;
  Status OpenChild(Dir& dir, const Entry& entry, Dir** child) override;
  Status OpenSource(Dir& dir, const Entry& entry, Source** source) override;
  FileTime Now() override { return inner_->Now(); }
  bool KeepsLocalTimes(const Dir& root) override { return inner_->KeepsLocalTimes(root); }
  Status MakeDirectory(Dir& dir, const char* name) override;
  Status SetUpDirectory(Dir& dir, const char* name, const FileFacts& like, Dir** child) override;
  Status RemoveDirectory(Dir& dir, const char* name) override;
  Status CheckWritable(Dir& dir, const Entry& destination) override;
  Status CheckCopy(Dir& dir, const Entry& destination, Source& source, bool made) override;
  Status CheckCanCreate(Dir& dir) override;
  void NameDraft(const Dir& dir, const Entry& destination, int attempt, char* name) override {
    inner_->NameDraft(dir, destination, attempt, name);
  }
  Status CreateDraft(Dir& dir, const char* name, const Entry& destination, Draft** draft,
                     bool* taken) override;
  Status OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) override;

  // Counts the call on `path` (a directory's path and a name), runs the
  // strikes due, and fails where a fault picks it.
  Status Enter(Call call, const std::string& path);

 private:
  struct Fault;
  struct Strike;
  class FaultSource;
  class FaultDraft;
  class FaultLeftover;

  FileSystem* inner_;
  Semaphore* lock_;
  Semaphore* striking_;  // held while a strike runs
  std::vector<Fault> faults_;
  std::vector<Strike> strikes_;
  std::vector<std::pair<Call, std::string>> calls_;  // each call's path
};

#endif  // DORVANE_TEST_FAULT_FILE_SYSTEM_H_
