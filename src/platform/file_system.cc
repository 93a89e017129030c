// The sequences every file system follows, written once over the steps
// each system supplies: in what order a directory is made, a draft made
// and committed, and a leftover removed, and what each checks.
#include "platform/file_system.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "messages.h"

namespace {

// Attempts at a draft's name before giving up.
const int kDraftAttempts = 100;

// The destination as the commit will check it: examined now where its
// listing did not tell enough.
Status ExamineDestination(FileSystem& fs, Dir& dir, Entry* destination) {
  bool present = destination->presence == Presence::kPresent;
  ExamineIfNeeded(fs, dir, destination);
  if (destination->presence == Presence::kUnexamined) {
    Failure failure = destination->failure;
    failure.what = kCannotExamineDestinationReason;
    return failure;
  }
  if (present && destination->presence != Presence::kPresent) return Fail(kChangedReason);
  return Status();
}

// A link is never written through, whatever it leads to.
Status CheckDestination(FileSystem& fs, Dir& dir, const Entry& destination) {
  if (IsPresent(destination, EntryKind::kLink) || IsPresent(destination, EntryKind::kLinkToNothing))
    return Fail(kDestinationIsLinkReason);
  return fs.CheckWritable(dir, destination);
}

}  // namespace

// --- Dir ---------------------------------------------------------------------

Dir::~Dir() { delete[] path_; }

bool Dir::SetPath(const char* path, size_t length) {
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return false;
  memcpy(copy, path, length);
  copy[length] = '\0';
  delete[] path_;
  path_ = copy;
  return true;
}

// --- Directories -------------------------------------------------------------

// Made shut, then set up; a directory that cannot be given its mode or owner
// is not left for the next run to take for the user's.
Status FileSystem::MakeChild(Dir& dir, const char* name, const FileFacts& like, Dir** child) {
  *child = nullptr;
  Status status = MakeDirectory(dir, name);
  if (!status.ok()) return status;
  status = SetUpDirectory(dir, name, like, child);
  // Another directory put in its place is someone else's.
  if (!status.ok() && status.failure().what != kChangedReason) RemoveDirectory(dir, name);
  return status;
}

// --- Drafts ------------------------------------------------------------------

// The destination examined, as BeginDraft examines it, so that the checks
// see the same facts.
Status FileSystem::CheckDraft(Dir* made, Dir& within, const Entry& destination, Source& source) {
  if (!made) return CheckCopy(within, destination, source, true);
  Dir& dir = *made;
  Entry examined = destination;
  Status status = ExamineDestination(*this, dir, &examined);
  if (status.ok()) status = CheckDestination(*this, dir, examined);
  if (status.ok()) status = CheckCopy(dir, examined, source, false);
  return status.ok() ? CheckCanCreate(dir) : status;
}

// A random name, as mkstemp would make, from a counter and the clock, so
// that two runs at once rarely try the same.
void FileSystem::NameDraft(const Dir&, const Entry&, int, char* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned> counter;
  static const unsigned long long start =
      static_cast<unsigned long long>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(&counter);
  unsigned long long seed = start * 2654435761u ^ (++counter * 0x9E3779B97F4A7C15ull);
  char letters[7];
  for (int i = 0; i < 6; ++i, seed /= 62) letters[i] = kLetters[seed % 62];
  letters[6] = '\0';
  snprintf(name, kMaxNameBytes, ".dorvane-%s.tmp", letters);
}

Status FileSystem::BeginDraft(Dir& dir, const Entry& destination, Source& source, Draft** draft) {
  *draft = nullptr;
  Entry examined = destination;
  Status status = ExamineDestination(*this, dir, &examined);
  if (status.ok()) status = CheckDestination(*this, dir, examined);
  if (status.ok()) status = CheckCopy(dir, examined, source, false);
  if (!status.ok()) return status;
  char name[kMaxNameBytes];
  bool taken = true;
  for (int attempt = 0; taken && attempt < kDraftAttempts; ++attempt) {
    taken = false;
    NameDraft(dir, examined, attempt, name);
    status = CreateDraft(dir, name, examined, draft, &taken);
  }
  if (!status.ok()) return status;
  status = (*draft)->SetUp(source);
  if (status.ok()) return status;
  (*draft)->Abandon();
  *draft = nullptr;
  return status;
}

Draft::Draft(Dir* dir, const Entry& destination, const char* name, const FileId& id)
    : dir_(dir), destination_(destination), id_(id) {
  dir_->Retain();
  snprintf(name_, sizeof(name_), "%s", name);
}

Draft::~Draft() { dir_->Release(); }

Status Draft::Seal(const FileFacts& source) {
  Status status = SealFile(source);
  sealed_ = status.ok();
  return status;
}

// A file of more names than one, or one the system says is another, is not
// the draft: something took the draft's name.
bool Draft::IsOwn(const Entry& look) const {
  if (!IsPresent(look, EntryKind::kFile) || look.facts.links > 1) return false;
  bool known = (id_.volume || id_.index) && (look.facts.id.volume || look.facts.id.index);
  return !known || SameId(id_, look.facts.id);
}

Status Draft::CheckDraftInPlace() {
  Entry look;
  Status status = Look(name_, &look);
  if (!status.ok()) return status;
  return IsOwn(look) ? Status() : Fail(kChangedReason);
}

// Checked before the move, either the draft's name or the directory could
// still change just before it: another file put at the draft's name would
// take the destination's place, and a directory moved away would take the
// file out of the tree, while the line claimed it there. An exchange puts
// the destination taken out at the draft's name, where an edit made at the
// last moment shows; the exchange itself moved its change time.
Status Draft::CheckLanded(bool exchanged) {
  Entry look;
  Status status = Look(destination_.name, &look);
  if (status.ok() && !IsOwn(look)) status = Fail(kChangedReason);
  if (status.ok()) status = dir_->CheckInPlace();
  if (!status.ok() || !exchanged) return status;
  status = Look(name_, &look);
  if (!status.ok()) return status;
  FileFacts was = destination_.facts;
  was.times.creation = look.facts.times.creation = 0;
  if (!IsPresent(look, EntryKind::kFile) || !Unchanged(was, look.facts))
    return Fail(kChangedReason);
  return Status();
}

Status Draft::Commit(CommitMode mode) {
  Status status = sealed_ ? dir_->CheckInPlace() : Fail(kCannotWriteReason);
  if (status.ok()) status = CheckDraftInPlace();
  if (status.ok() && mode == CommitMode::kReplace) {
    Entry now;
    status = Look(destination_.name, &now);
    if (status.ok() &&
        (!IsPresent(now, EntryKind::kFile) || !Unchanged(destination_.facts, now.facts)))
      status = Fail(kChangedReason);
  }
  bool exchanged = false;
  if (status.ok()) status = Move(mode, &exchanged);
  if (status.ok()) {
    status = CheckLanded(exchanged);
    if (!status.ok()) Undo(mode, exchanged);
  }
  if (!status.ok()) {
    Abandon();
    return status;
  }
  if (exchanged) RemoveName(name_);
  delete this;
  return status;
}

// Only while its name is still the file the tool made: after an undo that
// failed, an edit may stand there.
void Draft::Abandon() {
  Entry look;
  if (Look(name_, &look).ok() && IsOwn(look)) RemoveName(name_);
  delete this;
}

// The directory is opened to check it is the one examined; an empty one
// put in its place meanwhile holds nothing to lose.
Status FileSystem::RemoveEmptyDirectory(Dir& dir, const Entry& entry) {
  Dir* child;
  Status status = OpenChild(dir, entry, &child);
  if (!status.ok()) return status;
  child->Release();
  status = dir.CheckInPlace();
  return status.ok() ? RemoveDirectory(dir, entry.name) : status;
}

// --- Leftovers ---------------------------------------------------------------

Status FileSystem::RemoveFile(Dir& dir, const Entry& entry) {
  Leftover* leftover;
  Status status = OpenLeftover(dir, entry, &leftover);
  if (!status.ok()) return status;
  const FileFacts& facts = leftover->facts();
  if (facts.kind != EntryKind::kFile) {
    status = Fail(kCannotRemove, kNotRegularCause);
  } else if (facts.links != 1 || (entry.examined && !Unchanged(entry.facts, facts))) {
    // Another name for the same file would lose it; a file changed or put
    // in its place since the look is someone's.
    status = Fail(kCannotRemove, kFileInUseCause);
  } else {
    status = dir.CheckInPlace();
    if (status.ok()) status = leftover->Remove();
  }
  delete leftover;
  return status;
}
