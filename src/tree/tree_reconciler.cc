#include "tree/tree_reconciler.h"

#include <memory>
#include <new>

#include "path.h"
#include "report.h"
#include "transfer/file_class.h"

namespace {

const char kCreated[] = "create directry \"%s\"\n";
const char kCreateFailed[] = "fale : create directry \"%s\"\n";
const char kUnreadable[] = "fale : read directry \"%s\"\n";
const char kOutOfMemory[] = "fale : out of memory \"%s\"\n";
const char kTooLong[] = "fale : path too long \"%s%s\"\n";
const char kRefusedName[] = "fale : name \"%s%s%s\" : %s\n";
const char kListPattern[] = "*.*";
const char kSeparator[] = {kPathSeparator, '\0'};

// The listing's own entries, and the bookkeeping of version-control systems:
// a copy of it on the other side would be a broken repository there.
const char* const kSkippedDirectories[] = {".", "..", "CVS", ".git", ".svn", ".hg", ".bzr"};

bool IsSkippedDirectory(const char* name) {
  for (const char* skipped : kSkippedDirectories) {
    if (lstrcmpiA(name, skipped) == 0) return true;
  }
  return false;
}

// Composes `dir` + `name` + `tail`, or names the entry and gives up when the
// path would not fit.
bool ComposeEntry(char* out, const char* dir, const char* name, const char* tail) {
  if (ComposePath(out, kMaxPathBytes, dir, name, tail)) return true;
  ReportFailure(kTooLong, dir, name);
  return false;
}

// Lists `dir`, saying why when it cannot be listed in full.
bool ListSide(const char* dir, char* pattern, DirEntry** list) {
  *list = nullptr;
  if (!ComposeEntry(pattern, dir, kListPattern, "")) return false;
  switch (ListDir(pattern, list)) {
    case LIST_OK:
      return true;
    case LIST_UNREADABLE:
      ReportFailure(kUnreadable, dir);
      return false;
    case LIST_OUT_OF_MEMORY:
      ReportFailure(kOutOfMemory, dir);
      return false;
  }
  return false;
}

// An entry the system would reach under another name, or not at all, is
// left alone on both sides: marked matched, neither pass takes it, and
// nothing is created after it. Only a file of neither class, which would
// be left alone anyway, goes without a line.
void SetAsideRefusedNames(const char* dir, DirEntry* list) {
  for (DirEntry* e = list; e; e = e->next) {
    const char* name = e->findData.cFileName;
    bool directory = IsDirectory(*e);
    if (directory && (IsSkippedDirectory(name) || IsDirectoryLink(*e))) continue;
    const char* refusal = NameRefusal(name);
    if (!refusal) continue;
    e->matched = 1;
    if (directory || IsTextFile(name) || IsBinaryFile(name))
      ReportFailure(kRefusedName, dir, name, directory ? kSeparator : "", refusal);
  }
}

}  // namespace

// Heap buffers keep each level of a deep tree small on the stack.
struct TreeReconciler::Paths {
  char euc[kMaxPathBytes];
  char sjis[kMaxPathBytes];
};

TreeReconciler::TreeReconciler(FileHandler handler, bool preview)
    : handler(handler), preview(preview) {}

int TreeReconciler::ReconcileRoots(const char* eucRoot, const char* sjisRoot) {
  rootCount = 0;
  if (GetFileId(eucRoot, &roots[rootCount])) ++rootCount;
  if (GetFileId(sjisRoot, &roots[rootCount])) ++rootCount;
  return ReconcileDirs(eucRoot, sjisRoot);
}

int TreeReconciler::ReconcileDirs(const char* eucDir, const char* sjisDir) {
  Walk(eucDir, sjisDir, nullptr);
  return 1;
}

void TreeReconciler::Walk(const char* eucDir, const char* sjisDir, const char* absent) {
  std::unique_ptr<Paths> paths(new (std::nothrow) Paths);
  if (!paths) {
    ReportFailure(kOutOfMemory, eucDir);
    return;
  }
  DirEntry* eucList = nullptr;
  DirEntry* sjisList = nullptr;
  NameIndex sjisIndex;
  if ((absent == eucDir || ListSide(eucDir, paths->euc, &eucList)) &&
      (absent == sjisDir || ListSide(sjisDir, paths->sjis, &sjisList))) {
    SetAsideRefusedNames(eucDir, eucList);
    SetAsideRefusedNames(sjisDir, sjisList);
    if (sjisIndex.Build(sjisList)) {
      FirstPass(eucDir, sjisDir, eucList, sjisIndex, paths.get());
      SecondPass(eucDir, sjisDir, sjisList, paths.get());
    } else {
      ReportFailure(kOutOfMemory, sjisDir);
    }
  }
  FreeList(eucList);
  FreeList(sjisList);
}

void TreeReconciler::FirstPass(const char* eucDir, const char* sjisDir, DirEntry* eucList,
                               const NameIndex& sjisIndex, Paths* paths) {
  for (DirEntry* e = eucList; e; e = e->next) {
    const char* name = e->findData.cFileName;
    if (e->matched || (IsDirectory(*e) && IsSkippedDirectory(name))) continue;
    DirEntry* s = sjisIndex.FindUnmatched(name);
    if (s) s->matched = 1;
    if (IsDirectory(*e)) {
      PairDirectory(eucDir, sjisDir, *e, s, paths);
      continue;
    }
    // Each side's path names the entry as that side lists it.
    const char* sjisName = s ? s->findData.cFileName : name;
    if (!ComposeEntry(paths->euc, eucDir, name, "") ||
        !ComposeEntry(paths->sjis, sjisDir, sjisName, ""))
      continue;
    handler(paths->euc, paths->sjis, s ? PAIR_BOTH : PAIR_EUC_ONLY);
  }
}

void TreeReconciler::PairDirectory(const char* eucDir, const char* sjisDir, const DirEntry& euc,
                                   DirEntry* sjis, Paths* paths) {
  // A link's target can be anywhere, the tree itself included.
  if (IsDirectoryLink(euc) || (sjis && IsDirectoryLink(*sjis))) return;
  const char* sjisName = sjis ? sjis->findData.cFileName : euc.findData.cFileName;
  if (!ComposeEntry(paths->euc, eucDir, euc.findData.cFileName, kSeparator) ||
      !ComposeEntry(paths->sjis, sjisDir, sjisName, kSeparator))
    return;
  if (!sjis) {
    CreateAndWalk(paths->sjis, paths->euc, paths->sjis);
  } else if (!IsDirectory(*sjis)) {
    ReportFailure(kCreateFailed, paths->sjis);
  } else if (!IsRoot(paths->euc) && !IsRoot(paths->sjis)) {
    ReconcileDirs(paths->euc, paths->sjis);
  }
}

void TreeReconciler::SecondPass(const char* eucDir, const char* sjisDir, DirEntry* sjisList,
                                Paths* paths) {
  for (DirEntry* s = sjisList; s; s = s->next) {
    if (s->matched) continue;
    const char* name = s->findData.cFileName;
    if (IsDirectory(*s)) {
      if (IsSkippedDirectory(name) || IsDirectoryLink(*s)) continue;
      if (ComposeEntry(paths->euc, eucDir, name, kSeparator) &&
          ComposeEntry(paths->sjis, sjisDir, name, kSeparator))
        CreateAndWalk(paths->euc, paths->euc, paths->sjis);
      continue;
    }
    if (ComposeEntry(paths->euc, eucDir, name, "") && ComposeEntry(paths->sjis, sjisDir, name, ""))
      handler(paths->euc, paths->sjis, PAIR_SJIS_ONLY);
  }
}

// Creates `create`, the missing one of the pair, and walks the pair. The
// existing side is never entered when it is one of the roots.
void TreeReconciler::CreateAndWalk(const char* create, const char* eucSub, const char* sjisSub) {
  const char* existing = create == eucSub ? sjisSub : eucSub;
  if (IsRoot(existing)) return;
  if (preview) {
    Report(kCreated, create);
    Walk(eucSub, sjisSub, create);
    return;
  }
  if (!CreateDirectoryA(create, nullptr)) {
    ReportFailure(kCreateFailed, create);
    return;
  }
  Report(kCreated, create);
  Walk(eucSub, sjisSub, nullptr);
}

bool TreeReconciler::IsRoot(const char* dir) const {
  if (rootCount == 0) return false;
  FileId id;
  if (!GetFileId(dir, &id)) return false;
  for (int i = 0; i < rootCount; ++i) {
    if (roots[i].volume == id.volume && roots[i].index == id.index) return true;
  }
  return false;
}
