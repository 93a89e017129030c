/*
 * Wraps another file system and sends nearly every call through Enter, which records the call,
 * picks the faults and strikes that match it and runs the strikes before anything is forwarded.
 * When Enter returns a failure, most wrappers return it without touching the inner system.
 * Sources, drafts and leftovers come back wrapped too, so their later steps pass through the same
 * gate under the path they were opened for. The lists of faults, strikes and calls are shared by
 * all threads and guarded by lock_, while striking_ holds other calls back as a strike runs.
 */
#include "fault_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/threads.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

// A path with its separators one '/' each and none at the end, so that
// "/euc/sub/a.c" picks what the lines call "/euc\sub\a.c" on Windows.
std::string Normal(const std::string& path) {
  // Runs of separators collapse to one, so "/euc//sub/" becomes "/euc/sub".
  std::string normal;
  for (char c : path) {
    if (!IsSeparator(c)) {
      normal += c;
    } else if (normal.empty() || normal.back() != '/') {
      normal += '/';
    }
  }
  // The size check keeps a lone "/" from becoming an empty path.
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Expects a path from Normal, with no "/" at its end. Without any "/", find_last_of gives npos,
// and npos + 1 wraps to 0, so the whole string is returned.
std::string LastName(const std::string& normal) {
  return normal.substr(normal.find_last_of('/') + 1);
}

// Decides whether a fault, strike or count set on `key` covers a call on `path`. The key "a.c"
// picks both "/euc/a.c" and "/sjis/a.c"; the key "/euc/a.c" picks just the first.
bool Picks(const std::string& key, const std::string& path) {
  if (key.empty()) return true;
  bool whole = std::any_of(key.begin(), key.end(), IsSeparator);
  std::string normal = Normal(path);
  return whole ? Normal(key) == normal : key == LastName(normal);
}

// Joins without adding a separator, so it relies on dir.path() ending in one.
std::string PathOf(const Dir& dir, const char* name) { return std::string(dir.path()) + name; }

// Holds a semaphore for a scope, so that early returns still release it.
class Locked {
 public:
  explicit Locked(Semaphore* lock) : lock_(lock) { WaitSemaphore(lock_); }
  ~Locked() { PostSemaphore(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Semaphore* lock_;
};

}  // namespace

struct FaultFileSystem::Fault {
  Call call;
  std::string name;
  Failure failure;
  // Matching calls still to let pass before the first failure: nth - 1 when set.
  int skip;
  // Failures left to give. A negative count is never lowered, so it never runs out; at 0 the fault
  // stays in the list but does nothing.
  int times;
};

// Has no `times`, since a strike is erased from the list as soon as it falls due.
struct FaultFileSystem::Strike {
  Call call;
  std::string name;
  std::function<void()> strike;
  int skip;
};

class FaultFileSystem::FaultSource final : public Source {
 public:
  FaultSource(FaultFileSystem* fs, Source* inner, const std::string& path)
      : fs_(fs), inner_(inner), path_(path) {}
  // The inner source is ended through its own Close, unlike inner drafts and leftovers, which
  // their wrappers delete.
  ~FaultSource() override { inner_->Close(); }

  Status Read(char* buffer, size_t size, size_t* count) override {
    *count = 0;
    Status struck = fs_->Enter(Call::kReadSource, path_);
    if (!struck.ok()) return struck;
    return inner_->Read(buffer, size, count);
  }
  Status Stamp(FileFacts* facts) override {
    Status struck = fs_->Enter(Call::kStampSource, path_);
    if (!struck.ok()) return struck;
    return inner_->Stamp(facts);
  }

  // Lets the draft steps and CheckCopy pass the inner system the source it opened itself, not this
  // wrapper.
  Source& inner() { return *inner_; }

 private:
  FaultFileSystem* fs_;
  Source* inner_;
  std::string path_;
};

// Every step goes to the draft of the file system within; the sequences are
// the ones all share, run over these steps.
class FaultFileSystem::FaultDraft final : public Draft {
 public:
  FaultDraft(FaultFileSystem* fs, Dir& dir, const Entry& destination, Draft* inner)
      : Draft(&dir, destination, inner->name(), inner->fileId()),
        fs_(fs),
        inner_(inner),
        path_(PathOf(dir, destination.name)) {}
  ~FaultDraft() override { delete inner_; }

  Status Write(const char* data, size_t size) override {
    Status struck = fs_->Enter(Call::kWriteDraft, path_);
    if (!struck.ok()) return struck;
    return inner_->Write(data, size);
  }
  Status CopyFrom(Source& source) override {
    Status struck = fs_->Enter(Call::kCopyIntoDraft, path_);
    if (!struck.ok()) return struck;
    // The cast is unchecked: `source` must have come from this layer's OpenSource.
    return inner_->CopyFrom(static_cast<FaultSource&>(source).inner());
  }
  Status SetUp(Source& source) override {
    Status struck = fs_->Enter(Call::kSetUpDraft, path_);
    if (!struck.ok()) return struck;
    return inner_->SetUp(static_cast<FaultSource&>(source).inner());
  }
  Status SealFile(const FileFacts& source) override {
    Status struck = fs_->Enter(Call::kSealDraft, path_);
    if (!struck.ok()) return struck;
    return inner_->SealFile(source);
  }
  Status Look(const char* name, Entry* look) override {
    Status struck = fs_->Enter(Call::kLookInDraftDirectory, path_);
    if (!struck.ok()) {
      *look = Entry{};
      // The entry was just cleared, so the name is put back for the caller; snprintf cuts one that
      // is too long and still terminates it.
      snprintf(look->name, sizeof(look->name), "%s", name);
      look->presence = Presence::kUnexamined;
      look->failure = struck.failure();
      return struck;
    }
    return inner_->Look(name, look);
  }
  Status Move(CommitMode mode, bool* exchanged) override {
    *exchanged = false;
    Status struck = fs_->Enter(Call::kMoveDraft, path_);
    if (!struck.ok()) return struck;
    return inner_->Move(mode, exchanged);
  }
  void Undo(CommitMode mode, bool exchanged) override {
    // There is no status to return, so a fault shows only as the step not happening. The call is
    // counted either way.
    if (fs_->Enter(Call::kUndoMove, path_).ok()) inner_->Undo(mode, exchanged);
  }
  void RemoveName(const char* name) override {
    if (fs_->Enter(Call::kRemoveDraftName, path_).ok()) inner_->RemoveName(name);
  }

 private:
  FaultFileSystem* fs_;
  Draft* inner_;
  std::string path_;
};

class FaultFileSystem::FaultLeftover final : public Leftover {
 public:
  FaultLeftover(FaultFileSystem* fs, Leftover* inner, const std::string& path)
      : fs_(fs), inner_(inner), path_(path) {}
  ~FaultLeftover() override { delete inner_; }
  const FileFacts& facts() const override { return inner_->facts(); }
  Status Remove() override {
    Status struck = fs_->Enter(Call::kRemoveFile, path_);
    if (!struck.ok()) return struck;
    return inner_->Remove();
  }

 private:
  FaultFileSystem* fs_;
  Leftover* inner_;
  std::string path_;
};

FaultFileSystem::FaultFileSystem(FileSystem* inner)
    : inner_(inner), lock_(NewSemaphore(1)), striking_(NewSemaphore(1)) {
  // A constructor has no status to return, and every later call would wait on these semaphores.
  if (!lock_ || !striking_) abort();
}

FaultFileSystem::~FaultFileSystem() {
  DeleteSemaphore(lock_);
  DeleteSemaphore(striking_);
}

void FaultFileSystem::FailOn(Call call, const std::string& name, const Failure& failure, int nth,
                             int times) {
  Locked lock(lock_);
  // Turns the 1-based nth into calls to skip: nth 3 with times 2 lets two matching calls pass,
  // then fails the third and the fourth.
  faults_.push_back(Fault{call, name, failure, nth - 1, times});
}

void FaultFileSystem::StrikeAt(Call call, const std::string& name, std::function<void()> strike,
                               int nth) {
  Locked lock(lock_);
  strikes_.push_back(Strike{call, name, std::move(strike), nth - 1});
}

int FaultFileSystem::Calls(Call call, const std::string& name) {
  Locked lock(lock_);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& made) {
    return made.first == call && Picks(name, made.second);
  }));
}

// Clears the counts alone; faults and strikes already set stay, with their progress.
void FaultFileSystem::ResetCalls() {
  Locked lock(lock_);
  calls_.clear();
}

// A strike is one moment: every call counted after the one it runs before
// waits for it to end, on whatever thread.
Status FaultFileSystem::Enter(Call call, const std::string& path) {
  std::vector<std::function<void()>> due;
  Status struck;
  {
    Locked lock(lock_);
    calls_.emplace_back(call, path);
    // Every matching fault moves on with each call, even when an earlier one has already struck;
    // the failure returned is that of the first set.
    for (Fault& fault : faults_) {
      if (fault.call != call || !Picks(fault.name, path)) continue;
      if (fault.skip > 0) {
        --fault.skip;
      } else if (fault.times != 0) {
        if (fault.times > 0) --fault.times;
        if (struck.ok()) struck = fault.failure;
      }
    }
    for (auto strike = strikes_.begin(); strike != strikes_.end();) {
      // The skip count is tested last, so that only matching calls lower it. With nth 2 it starts
      // at 1: the first match lowers it to 0 and passes, the second finds 0 and makes the strike
      // due.
      if (strike->call != call || !Picks(strike->name, path) || strike->skip-- > 0) {
        ++strike;
        continue;
      }
      due.push_back(std::move(strike->strike));
      strike = strikes_.erase(strike);
    }
    // Taken while lock_ is still held, so no other call can be counted and slip past between this
    // call's count and its strike. If another strike is running, this waits with lock_ held; that
    // is no deadlock, as the running strike ends by posting striking_ and needs no lock_.
    if (!due.empty()) WaitSemaphore(striking_);
  }
  if (due.empty()) {
    // Taken and given back at once: a gate that opens when no strike is running. It is passed
    // after lock_ is released, so waiting here does not stop others from being counted.
    WaitSemaphore(striking_);
    PostSemaphore(striking_);
    return struck;
  }
  // Unlocked: a strike changes the trees, though never through this layer.
  for (auto& strike : due) strike();
  PostSemaphore(striking_);
  // A call with both a strike and a fault due gets both: the strike runs, then the call fails.
  return struck;
}

// --- Forwarded calls -----------------------------------------------------------

Status FaultFileSystem::OpenRoot(const char* root, Dir** dir) {
  *dir = nullptr;
  Status struck = Enter(Call::kOpenRoot, root);
  if (!struck.ok()) return struck;
  return inner_->OpenRoot(root, dir);
}

Status FaultFileSystem::List(Dir& dir, EntrySink sink, void* context) {
  Status struck = Enter(Call::kList, dir.path());
  // Runs even when a fault struck, and a real failure of the inner listing wins over the one set.
  Status status = inner_->List(dir, sink, context);
  // A failed listing first hands over every entry, as a read that fails at
  // its last step.
  return status.ok() ? struck : status;
}

Status FaultFileSystem::Examine(Dir& dir, Entry* entry) {
  Status struck = Enter(Call::kExamine, PathOf(dir, entry->name));
  if (!struck.ok()) {
    entry->presence = Presence::kUnexamined;
    entry->examined = false;
    entry->failure = struck.failure();
    return struck;
  }
  return inner_->Examine(dir, entry);
}

Status FaultFileSystem::OpenChild(Dir& dir, const Entry& entry, Dir** child) {
  *child = nullptr;
  Status struck = Enter(Call::kOpenChild, PathOf(dir, entry.name));
  if (!struck.ok()) return struck;
  return inner_->OpenChild(dir, entry, child);
}

Status FaultFileSystem::OpenSource(Dir& dir, const Entry& entry, Source** source) {
  *source = nullptr;
  std::string path = PathOf(dir, entry.name);
  Status struck = Enter(Call::kOpenSource, path);
  if (!struck.ok()) return struck;
  // Left unset until the inner call succeeds, so it is read only when status is ok.
  Source* inner;
  Status status = inner_->OpenSource(dir, entry, &inner);
  if (status.ok()) *source = new FaultSource(this, inner, path);
  return status;
}

Status FaultFileSystem::MakeDirectory(Dir& dir, const char* name) {
  Status struck = Enter(Call::kMakeDirectory, PathOf(dir, name));
  if (!struck.ok()) return struck;
  return inner_->MakeDirectory(dir, name);
}

Status FaultFileSystem::SetUpDirectory(Dir& dir, const char* name, const FileFacts& like,
                                       Dir** child) {
  *child = nullptr;
  // A fault here leaves in place the directory an earlier MakeDirectory made, which lets a test
  // see how the caller cleans up.
  Status struck = Enter(Call::kSetUpDirectory, PathOf(dir, name));
  if (!struck.ok()) return struck;
  return inner_->SetUpDirectory(dir, name, like, child);
}

Status FaultFileSystem::RemoveDirectory(Dir& dir, const char* name) {
  Status struck = Enter(Call::kRemoveDirectory, PathOf(dir, name));
  if (!struck.ok()) return struck;
  return inner_->RemoveDirectory(dir, name);
}

Status FaultFileSystem::CheckWritable(Dir& dir, const Entry& destination) {
  Status struck = Enter(Call::kCheckWritable, PathOf(dir, destination.name));
  if (!struck.ok()) return struck;
  return inner_->CheckWritable(dir, destination);
}

Status FaultFileSystem::CheckCopy(Dir& dir, const Entry& destination, Source& source, bool made) {
  Status struck = Enter(Call::kCheckCopy, PathOf(dir, destination.name));
  if (!struck.ok()) return struck;
  return inner_->CheckCopy(dir, destination, static_cast<FaultSource&>(source).inner(), made);
}

Status FaultFileSystem::CheckCanCreate(Dir& dir) {
  // Counted under the directory's own path, as no entry is involved: for "/euc/sub/" the key "sub"
  // picks it, since the last separator is dropped before comparing.
  Status struck = Enter(Call::kCheckCanCreate, dir.path());
  if (!struck.ok()) return struck;
  return inner_->CheckCanCreate(dir);
}

Status FaultFileSystem::CreateDraft(Dir& dir, const char* name, const Entry& destination,
                                    Draft** draft, bool* taken) {
  *draft = nullptr;
  Status struck = Enter(Call::kCreateDraft, PathOf(dir, destination.name));
  if (!struck.ok()) return struck;
  Draft* inner;
  Status status = inner_->CreateDraft(dir, name, destination, &inner, taken);
  if (status.ok()) *draft = new FaultDraft(this, dir, destination, inner);
  return status;
}

Status FaultFileSystem::OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) {
  *leftover = nullptr;
  std::string path = PathOf(dir, entry.name);
  Status struck = Enter(Call::kOpenLeftover, path);
  if (!struck.ok()) return struck;
  Leftover* inner;
  Status status = inner_->OpenLeftover(dir, entry, &inner);
  if (status.ok()) *leftover = new FaultLeftover(this, inner, path);
  return status;
}
