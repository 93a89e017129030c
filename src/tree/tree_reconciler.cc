#include "tree/tree_reconciler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "messages.h"
#include "path.h"
#include "report.h"
#include "state/conflict_name.h"

namespace {

const char kSeparator[] = {kPathSeparator, '\0'};

// The bookkeeping of version-control systems: a copy of it on the other
// side would be a broken repository there.
const char* const kSkippedDirectories[] = {".", "..", "CVS", ".git", ".svn", ".hg", ".bzr"};

bool IsSkippedDirectory(const char* name) {
  for (const char* skipped : kSkippedDirectories) {
    if (NamesMatch(name, skipped)) return true;
  }
  return false;
}

const FileTime kHour = 36000000000;

// A temporary file nobody has changed for an hour is one a killed run left.
bool IsLeftOver(const FileTimes& times, FileTime now) {
  return now >= std::max(times.write, times.creation) + kHour;
}

// The entry a file one side lacks would have there: the other side's name.
Entry AbsentEntry(const char* name) {
  Entry entry{};
  snprintf(entry.name, sizeof(entry.name), "%s", name);
  entry.presence = Presence::kAbsent;
  return entry;
}

bool IsLinkToNothing(const DirEntry& e) {
  return e.entry.presence == Presence::kPresent && e.entry.facts.kind == EntryKind::kLinkToNothing;
}

void CopyPath(char* to, const char* from) { memcpy(to, from, strlen(from) + 1); }

}  // namespace

// Heap buffers keep each level of a deep tree small on the stack.
struct TreeReconciler::Paths {
  char euc[kMaxPathBytes];
  char sjis[kMaxPathBytes];
  FilePair pair;
};

// Each side's names by case group.
struct TreeReconciler::Indexes {
  NameIndex euc;
  NameIndex sjis;
};

TreeReconciler::TreeReconciler(FileSystem* fs, FileHandler* handler, WalkMode mode,
                               const NameFilter* excluded)
    : fs_(fs), handler_(handler), mode_(mode), excluded_(excluded) {}

bool TreeReconciler::Compose(char* out, const char* dir, const char* name, const char* tail) const {
  if (ComposePath(out, PathLimit(), dir, name, tail)) return true;
  if (!Quiet()) ReportFailure(kPathTooLongLine, dir, name);
  return false;
}

void TreeReconciler::ReconcileRoots(Dir* eucRoot, Dir* sjisRoot) {
  roots_[0] = eucRoot;
  roots_[1] = sjisRoot;
  ReconcileDirs(Side{eucRoot, eucRoot->path(), eucRoot},
                Side{sjisRoot, sjisRoot->path(), sjisRoot});
}

// Lists a side, saying why when it cannot be listed in full. A side a
// preview has not created lists empty; so does one removed meanwhile.
bool TreeReconciler::ListSide(Dir* dir, const char* path, DirEntry** list) const {
  *list = nullptr;
  if (!dir) return true;
  // A directory renamed out of its tree lists what is no longer the tree's.
  Status status = dir->CheckInPlace();
  if (status.ok()) status = ListDir(*fs_, *dir, list);
  if (status.ok()) return true;
  bool memory = status.failure().cause == kOutOfMemoryCause;
  if (!Quiet()) ReportFailure(memory ? kOutOfMemoryLine : kUnreadableDirLine, path);
  return false;
}

// An entry the system would reach under another name, or not at all, is
// left alone on both sides: marked matched, neither pass takes it, and
// nothing is created after it. Only a file that would not be transferred
// anyway, or a name left out already, goes without a line.
void TreeReconciler::SetAsideRefusedNames(const char* dir, DirEntry* list) const {
  for (DirEntry* e = list; e; e = e->next) {
    if (e->matched) continue;
    const char* name = NameOf(*e);
    bool directory = IsDirectory(*e);
    if (directory && IsSkippedDirectory(name)) continue;
    const char* refusal = NameRefusal(name);
    if (!refusal) continue;
    e->matched = true;
    if (!Quiet() && (directory || handler_->Transfers(name)))
      ReportFailure(kRefusedNameLine, dir, name, directory ? kSeparator : "", refusal);
  }
}

void TreeReconciler::ReconcileDirs(const Side& euc, const Side& sjis) {
  std::unique_ptr<Paths> paths(new (std::nothrow) Paths);
  if (!paths) {
    if (!Quiet()) ReportFailure(kOutOfMemoryLine, euc.path);
    return;
  }
  DirEntry* eucList = nullptr;
  DirEntry* sjisList = nullptr;
  Indexes indexes;
  bool walked = false;
  if (ListSide(euc.dir, euc.path, &eucList) && ListSide(sjis.dir, sjis.path, &sjisList)) {
    bool excluded =
        SetAsideExcludedNames(excluded_, eucList) + SetAsideExcludedNames(excluded_, sjisList) > 0;
    SetAsideRefusedNames(euc.path, eucList);
    SetAsideRefusedNames(sjis.path, sjisList);
    if (!indexes.euc.Build(eucList)) {
      if (!Quiet()) ReportFailure(kOutOfMemoryLine, euc.path);
    } else if (!indexes.sjis.Build(sjisList)) {
      if (!Quiet()) ReportFailure(kOutOfMemoryLine, sjis.path);
    } else {
      if (excluded) LeaveExcluded(euc, sjis, eucList, sjisList, indexes, paths.get());
      FirstPass(euc, sjis, eucList, indexes, paths.get());
      if (!Quiet()) SecondPass(euc, sjis, sjisList, indexes, paths.get());
      walked = true;
    }
  }
  if (!walked) handler_->LeaveUnseen(euc.path, sjis.path);
  FreeList(eucList);
  FreeList(sjisList);
}

// What the user leaves out is not seen, so the last run's record of it
// stays as it was. Before the passes, the matched entries are those left
// out and those of refused names; a name left out on both sides (a pattern
// takes every case of it) is handed on from the EUC side alone.
void TreeReconciler::LeaveExcluded(const Side& euc, const Side& sjis, const DirEntry* eucList,
                                   const DirEntry* sjisList, const Indexes& indexes, Paths* paths) {
  for (const DirEntry* e = eucList; e; e = e->next) {
    if (e->matched && excluded_->Excludes(NameOf(*e))) LeaveOneExcluded(euc, sjis, *e, paths);
  }
  for (const DirEntry* s = sjisList; s; s = s->next) {
    if (s->matched && !indexes.euc.CountGroup(NameOf(*s)) && excluded_->Excludes(NameOf(*s)))
      LeaveOneExcluded(euc, sjis, *s, paths);
  }
}

void TreeReconciler::LeaveOneExcluded(const Side& euc, const Side& sjis, const DirEntry& e,
                                      Paths* paths) {
  bool directory = IsDirectory(e);
  // A file of no class, like what version control keeps, was never
  // recorded.
  if (directory ? IsSkippedDirectory(NameOf(e)) : !handler_->Transfers(NameOf(e))) return;
  const char* tail = directory ? kSeparator : "";
  if (ComposePath(paths->euc, PathLimit(), euc.path, NameOf(e), tail) &&
      ComposePath(paths->sjis, PathLimit(), sjis.path, NameOf(e), tail))
    handler_->LeaveUnseen(paths->euc, paths->sjis);
}

// A name pairs with its own spelling; with another spelling only where each
// side's case group is that one name, so that no file can stand for two.
void TreeReconciler::FirstPass(const Side& euc, const Side& sjis, DirEntry* eucList,
                               const Indexes& indexes, Paths* paths) {
  for (DirEntry* e = eucList; e; e = e->next) {
    const char* name = NameOf(*e);
    if (e->matched || (IsDirectory(*e) && IsSkippedDirectory(name))) continue;
    if (!IsDirectory(*e) && IsTemporaryName(name)) {
      if (!Quiet()) ClearLeftover(euc, e, paths->euc);
      continue;
    }
    // A conflict copy is a file the tool kept: never paired, so never
    // transferred, recorded or removed.
    if (!IsDirectory(*e) && IsConflictName(name)) continue;
    int eucGroup = indexes.euc.CountGroup(name);
    int sjisGroup = indexes.sjis.CountGroup(name);
    DirEntry* s = indexes.sjis.FindExact(name);
    if (!s && eucGroup == 1 && sjisGroup == 1) s = indexes.sjis.FindUnmatched(name);
    if (s) s->matched = true;
    // Each side's path names the entry as that side lists it.
    const char* sjisName = s ? NameOf(*s) : name;
    if (!Compose(paths->euc, euc.path, name, "") || !Compose(paths->sjis, sjis.path, sjisName, ""))
      continue;
    // A pair either of whose entries could not be examined is the handler's
    // to tell, whatever the other is.
    bool unexamined = s && s->entry.presence == Presence::kUnexamined;
    if (IsDirectory(*e) && !unexamined) {
      PairDirectory(euc, sjis, e, s, paths);
      continue;
    }
    int twin = !s && (eucGroup > 1 || sjisGroup > 0) ? PAIR_CASE_TWIN : 0;
    if (s || !Quiet()) HandFiles(euc, sjis, e, s, s ? PAIR_BOTH : PAIR_EUC_ONLY | twin, paths);
  }
}

// `paths` hold the pair's paths as files' paths.
void TreeReconciler::PairDirectory(const Side& euc, const Side& sjis, DirEntry* e, DirEntry* s,
                                   Paths* paths) {
  // A link's target can be anywhere, the tree itself included. A listing
  // that tells kinds alone calls every link one to nothing: a link to a file
  // stands for the file here, as it would facing the other way.
  if (s && IsLinkToNothing(*s)) ExamineIfNeeded(*fs_, *sjis.dir, &s->entry);
  if (s && IsLinkToNothing(*s)) return;
  // A survey goes only into the directories both sides hold.
  if (Quiet() && (!s || !IsDirectory(*s))) return;
  if (s && !IsDirectory(*s)) {
    // The file's own pair says what stands in its way, as from the EUC side.
    char sjisDir[kMaxPathBytes];
    if (!Compose(sjisDir, sjis.path, NameOf(*s), kSeparator)) return;
    ReportFailure(kCreateDirectoryLine, sjisDir);
    HandFiles(euc, sjis, e, s, PAIR_BOTH, paths);
    return;
  }
  const char* sjisName = s ? NameOf(*s) : NameOf(*e);
  if (!Compose(paths->euc, euc.path, NameOf(*e), kSeparator) ||
      !Compose(paths->sjis, sjis.path, sjisName, kSeparator))
    return;
  if (!s) {
    CreateAndWalk(euc, e, sjis, true, *paths);
    return;
  }
  Dir* eucSub;
  Dir* sjisSub;
  if (!OpenSub(euc, *e, paths->euc, &eucSub)) {
    handler_->LeaveUnseen(paths->euc, paths->sjis);
    return;
  }
  if (OpenSub(sjis, *s, paths->sjis, &sjisSub)) {
    if (!IsRoot(eucSub) && !IsRoot(sjisSub))
      ReconcileDirs(Side{eucSub, paths->euc, eucSub}, Side{sjisSub, paths->sjis, sjisSub});
    sjisSub->Release();
  } else {
    handler_->LeaveUnseen(paths->euc, paths->sjis);
  }
  eucSub->Release();
}

void TreeReconciler::SecondPass(const Side& euc, const Side& sjis, DirEntry* sjisList,
                                const Indexes& indexes, Paths* paths) {
  for (DirEntry* s = sjisList; s; s = s->next) {
    if (s->matched) continue;
    const char* name = NameOf(*s);
    if (IsDirectory(*s)) {
      if (IsSkippedDirectory(name)) continue;
      if (Compose(paths->euc, euc.path, name, kSeparator) &&
          Compose(paths->sjis, sjis.path, name, kSeparator))
        CreateAndWalk(sjis, s, euc, false, *paths);
      continue;
    }
    if (IsTemporaryName(name)) {
      ClearLeftover(sjis, s, paths->sjis);
      continue;
    }
    if (IsConflictName(name)) continue;
    if (!Compose(paths->euc, euc.path, name, "") || !Compose(paths->sjis, sjis.path, name, ""))
      continue;
    bool twin = indexes.euc.CountGroup(name) > 0 || indexes.sjis.CountGroup(name) > 1;
    HandFiles(euc, sjis, nullptr, s, PAIR_SJIS_ONLY | (twin ? PAIR_CASE_TWIN : 0), paths);
  }
}

void TreeReconciler::HandFiles(const Side& euc, const Side& sjis, const DirEntry* e,
                               const DirEntry* s, int kind, Paths* paths) {
  FilePair& pair = paths->pair;
  pair.eucDir = euc.dir;
  pair.sjisDir = sjis.dir;
  pair.eucWithin = euc.within;
  pair.sjisWithin = sjis.within;
  pair.euc = e ? e->entry : AbsentEntry(NameOf(*s));
  pair.sjis = s ? s->entry : AbsentEntry(NameOf(*e));
  pair.kind = kind;
  CopyPath(pair.eucPath, paths->euc);
  CopyPath(pair.sjisPath, paths->sjis);
  handler_->HandleFilePair(&pair);
}

// A file named as the tool names its temporary files is never transferred.
// One nobody has changed for an hour is left by a run that was killed.
void TreeReconciler::ClearLeftover(const Side& side, DirEntry* e, char* path) {
  Entry& entry = e->entry;
  if (entry.presence != Presence::kPresent || entry.facts.kind != EntryKind::kFile) return;
  if (!Compose(path, side.path, entry.name, "")) return;
  ExamineIfNeeded(*fs_, *side.dir, &entry);
  // A file of more names than one is someone's, never a draft of the tool's,
  // and a preview must not name it as removed; where the listing does not
  // count names (0), the removal itself refuses it.
  if (entry.presence != Presence::kPresent || entry.facts.kind != EntryKind::kFile ||
      entry.facts.links > 1 || !IsLeftOver(entry.facts.times, fs_->Now()))
    return;
  Status status = mode_ == WalkMode::kPreview ? Status() : fs_->RemoveFile(*side.dir, entry);
  if (!status.ok()) {
    char reason[kFailureBytes];
    FormatFailure(status.failure(), reason, sizeof(reason));
    ReportFailure(kLeftoverFailedLine, path, reason);
    return;
  }
  Report(kLeftoverRemovedLine, path);
}

bool TreeReconciler::OpenSub(const Side& side, const DirEntry& e, const char* path, Dir** sub) {
  if (fs_->OpenChild(*side.dir, e.entry, sub).ok()) return true;
  if (!Quiet()) ReportFailure(kUnreadableDirLine, path);
  return false;
}

// Creates the directory of `e`, which the `existing` side has, in `parent`
// on the other side, and walks the pair; `paths` hold both directories'
// paths. The existing side is never entered when it is one of the roots.
void TreeReconciler::CreateAndWalk(const Side& existing, DirEntry* e, const Side& parent,
                                   bool toSjis, const Paths& paths) {
  const char* existingPath = toSjis ? paths.euc : paths.sjis;
  const char* create = toSjis ? paths.sjis : paths.euc;
  Dir* from;
  if (!OpenSub(existing, *e, existingPath, &from)) return;
  if (IsRoot(from)) {
    from->Release();
    return;
  }
  if (handler_->DeletesGone() && RemoveGone(existing, e, &from, !toSjis, paths)) return;
  if (!from) return;
  Dir* made = nullptr;
  ExamineIfNeeded(*fs_, *existing.dir, &e->entry);
  bool created = mode_ == WalkMode::kPreview || !parent.dir ||
                 (e->entry.presence == Presence::kPresent &&
                  fs_->MakeChild(*parent.dir, e->entry.name, e->entry.facts, &made).ok());
  if (created) {
    Report(kCreateDirectoryLine, create);
    Side fromSide{from, existingPath, from};
    Side madeSide{made, create, made ? made : parent.within};
    ReconcileDirs(toSjis ? fromSide : madeSide, toSjis ? madeSide : fromSide);
    if (made) made->Release();
  } else {
    ReportFailure(kCreateDirectoryLine, create);
  }
  from->Release();
}

// What a directory gone on one side leaves to remove on the other: its
// files and directories, each directory after what it holds, with the
// handles of the directories they are in.
struct TreeReconciler::Removal {
  struct Item {
    Dir* dir;
    Entry entry;
    std::string path;
    std::string otherPath;
  };
  std::vector<Item> items;
  FilePair pair;

  void Add(Dir* dir, const Entry& entry, const std::string& path, const std::string& other) {
    dir->Retain();
    items.push_back(Item{dir, entry, path, other});
  }
  ~Removal() {
    for (Item& item : items) {
      if (item.dir) item.dir->Release();
    }
  }
};

// The directory `*gone` (entry `e` of `existing`), on the side `onSjis`
// says, whose partner is gone, goes only where everything in it is a file
// the record has in step and unchanged, with one at least in every
// directory: its files go first, each as a pair's removal, then the
// directories. False where the walk is to make the directory again and walk
// it, as without a record: something in it is not so, or a removal failed;
// `*gone` is then open again, or null where it cannot be.
bool TreeReconciler::RemoveGone(const Side& existing, DirEntry* e, Dir** gone, bool onSjis,
                                const Paths& paths) {
  std::unique_ptr<Removal> removal(new (std::nothrow) Removal);
  if (!removal) return false;
  std::string path = onSjis ? paths.sjis : paths.euc;
  std::string otherPath = onSjis ? paths.euc : paths.sjis;
  if (!PlanRemoval(*gone, path, otherPath, onSjis, removal.get())) return false;
  removal->Add(existing.dir, e->entry, path, otherPath);
  // A directory held open is in use on Windows, and cannot go.
  (*gone)->Release();
  *gone = nullptr;
  if (CarryOut(removal.get(), onSjis)) return true;
  OpenSub(existing, *e, path.c_str(), gone);
  return false;
}

bool TreeReconciler::PlanRemoval(Dir* dir, const std::string& path, const std::string& otherPath,
                                 bool onSjis, Removal* removal) {
  DirEntry* list = nullptr;
  bool removes = ListDir(*fs_, *dir, &list).ok() && SetAsideExcludedNames(excluded_, list) == 0;
  int held = 0;
  for (DirEntry* e = list; removes && e; e = e->next) {
    const char* name = NameOf(*e);
    size_t longer = std::max(path.size(), otherPath.size()) + strlen(name) + 1;
    removes = longer < static_cast<size_t>(PathLimit()) && !NameRefusal(name) &&
              !IsTemporaryName(name) && !IsConflictName(name) && !IsSkippedDirectory(name);
    if (!removes) break;
    if (IsDirectory(*e)) {
      Dir* sub = nullptr;
      std::string subPath = path + name + kSeparator;
      removes = fs_->OpenChild(*dir, e->entry, &sub).ok() && !IsRoot(sub) &&
                PlanRemoval(sub, subPath, otherPath + name + kSeparator, onSjis, removal);
      if (sub) sub->Release();
      if (removes) removal->Add(dir, e->entry, subPath, otherPath + name + kSeparator);
      ++held;
      continue;
    }
    FilePair& pair = removal->pair;
    FillPair(&pair, dir, e->entry, path + name, otherPath + name, onSjis);
    removes = handler_->Removes(&pair);
    if (removes) removal->Add(dir, onSjis ? pair.sjis : pair.euc, path + name, otherPath + name);
    ++held;
  }
  FreeList(list);
  return removes && held > 0;
}

// The pair of a file on the side `onSjis` says, its partner gone.
void TreeReconciler::FillPair(FilePair* pair, Dir* dir, const Entry& entry, const std::string& path,
                              const std::string& otherPath, bool onSjis) const {
  pair->eucDir = onSjis ? nullptr : dir;
  pair->sjisDir = onSjis ? dir : nullptr;
  pair->euc = onSjis ? AbsentEntry(entry.name) : entry;
  pair->sjis = onSjis ? entry : AbsentEntry(entry.name);
  pair->kind = onSjis ? PAIR_SJIS_ONLY : PAIR_EUC_ONLY;
  CopyPath(pair->eucPath, (onSjis ? otherPath : path).c_str());
  CopyPath(pair->sjisPath, (onSjis ? path : otherPath).c_str());
}

// A file goes as its pair's removal, with the pair's line; a directory
// with its own, once nothing holds it open. A removal that fails leaves
// the rest to the walk.
bool TreeReconciler::CarryOut(Removal* removal, bool onSjis) {
  FilePair& pair = removal->pair;
  for (Removal::Item& item : removal->items) {
    Status status;
    bool directory = IsPresent(item.entry, EntryKind::kDirectory);
    if (!directory) {
      FillPair(&pair, item.dir, item.entry, item.path, item.otherPath, onSjis);
      handler_->HandleFilePair(&pair);
    } else if (mode_ != WalkMode::kPreview) {
      status = fs_->RemoveEmptyDirectory(*item.dir, item.entry);
    }
    item.dir->Release();
    item.dir = nullptr;
    if (!directory) continue;
    if (!status.ok()) {
      char cause[kFailureBytes];
      FormatFailure(status.failure(), cause, sizeof(cause));
      ReportFailure(kDeleteFailedLine, item.path.c_str(), cause);
      return false;
    }
    Report(kDeleteLine, item.path.c_str());
  }
  return true;
}

bool TreeReconciler::IsRoot(const Dir* dir) const {
  return dir->SameDirectory(*roots_[0]) || dir->SameDirectory(*roots_[1]);
}
