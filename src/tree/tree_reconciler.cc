#include "tree/tree_reconciler.h"

#include <cstring>
#include <memory>
#include <new>

#include "messages.h"
#include "path.h"
#include "report.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"

namespace {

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
  ReportFailure(kPathTooLongLine, dir, name);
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
      ReportFailure(kUnreadableDirLine, dir);
      return false;
    case LIST_OUT_OF_MEMORY:
      ReportFailure(kOutOfMemoryLine, dir);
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
    e->matched = true;
    if (directory || IsTextFile(name) || IsBinaryFile(name))
      ReportFailure(kRefusedNameLine, dir, name, directory ? kSeparator : "", refusal);
  }
}

}  // namespace

// Heap buffers keep each level of a deep tree small on the stack.
struct TreeReconciler::Paths {
  char euc[kMaxPathBytes];
  char sjis[kMaxPathBytes];
};

// Each side's names by case group.
struct TreeReconciler::Indexes {
  NameIndex euc;
  NameIndex sjis;
};

void ReportUnexamined(const char* eucPath, const char* sjisPath, const char* side,
                      const Failure& failure) {
  if (failure.numbered) {
    ReportFailure(kUnexaminedNumberedLine, eucPath, sjisPath, side, failure.cause, failure.number);
  } else {
    ReportFailure(kUnexaminedLine, eucPath, sjisPath, side, failure.cause);
  }
}

TreeReconciler::TreeReconciler(FileHandler* handler, bool preview)
    : handler(handler), preview(preview) {}

void TreeReconciler::ReconcileRoots(const char* eucRoot, const char* sjisRoot) {
  rootCount = 0;
  if (GetFileId(eucRoot, &roots[rootCount])) ++rootCount;
  if (GetFileId(sjisRoot, &roots[rootCount])) ++rootCount;
  ReconcileDirs(eucRoot, sjisRoot);
}

void TreeReconciler::ReconcileDirs(const char* eucDir, const char* sjisDir) {
  Walk(eucDir, sjisDir, nullptr);
}

void TreeReconciler::Walk(const char* eucDir, const char* sjisDir, const char* absent) {
  std::unique_ptr<Paths> paths(new (std::nothrow) Paths);
  if (!paths) {
    ReportFailure(kOutOfMemoryLine, eucDir);
    return;
  }
  DirEntry* eucList = nullptr;
  DirEntry* sjisList = nullptr;
  Indexes indexes;
  if ((absent == eucDir || ListSide(eucDir, paths->euc, &eucList)) &&
      (absent == sjisDir || ListSide(sjisDir, paths->sjis, &sjisList))) {
    SetAsideRefusedNames(eucDir, eucList);
    SetAsideRefusedNames(sjisDir, sjisList);
    if (!indexes.euc.Build(eucList)) {
      ReportFailure(kOutOfMemoryLine, eucDir);
    } else if (!indexes.sjis.Build(sjisList)) {
      ReportFailure(kOutOfMemoryLine, sjisDir);
    } else {
      FirstPass(eucDir, sjisDir, eucList, indexes, paths.get());
      SecondPass(eucDir, sjisDir, sjisList, indexes, paths.get());
    }
  }
  FreeList(eucList);
  FreeList(sjisList);
}

// A name pairs with its own spelling; with another spelling only where each
// side's case group is that one name, so that no file can stand for two.
void TreeReconciler::FirstPass(const char* eucDir, const char* sjisDir, DirEntry* eucList,
                               const Indexes& indexes, Paths* paths) {
  for (DirEntry* e = eucList; e; e = e->next) {
    const char* name = e->findData.cFileName;
    if (e->matched || (IsDirectory(*e) && IsSkippedDirectory(name))) continue;
    if (!IsDirectory(*e) && IsTemporaryName(name)) {
      ClearLeftover(eucDir, name, paths->euc);
      continue;
    }
    int eucGroup = indexes.euc.CountGroup(name);
    int sjisGroup = indexes.sjis.CountGroup(name);
    DirEntry* s = indexes.sjis.FindExact(name);
    if (!s && eucGroup == 1 && sjisGroup == 1) s = indexes.sjis.FindUnmatched(name);
    if (s) s->matched = true;
    // Each side's path names the entry as that side lists it.
    const char* sjisName = s ? s->findData.cFileName : name;
    if (!ComposeEntry(paths->euc, eucDir, name, "") ||
        !ComposeEntry(paths->sjis, sjisDir, sjisName, ""))
      continue;
    if (PairUnexamined(e, s, paths)) continue;
    if (IsDirectory(*e)) {
      PairDirectory(eucDir, sjisDir, *e, s, paths);
      continue;
    }
    int twin = !s && (eucGroup > 1 || sjisGroup > 0) ? PAIR_CASE_TWIN : 0;
    handler->HandleFilePair(paths->euc, paths->sjis, s ? PAIR_BOTH : PAIR_EUC_ONLY | twin);
  }
}

// Reports a pair of which either entry is there but could not be examined:
// it counts as present, so nothing moves either way. The paths are the pair's.
bool TreeReconciler::PairUnexamined(const DirEntry* euc, const DirEntry* sjis, Paths* paths) {
  Failure failure;
  if (euc && IsUnexamined(*euc, &failure)) {
    ReportUnexamined(paths->euc, paths->sjis, kEucSide, failure);
  } else if (sjis && IsUnexamined(*sjis, &failure)) {
    ReportUnexamined(paths->euc, paths->sjis, kSjisSide, failure);
  } else {
    return false;
  }
  return true;
}

void TreeReconciler::PairDirectory(const char* eucDir, const char* sjisDir, const DirEntry& euc,
                                   DirEntry* sjis, Paths* paths) {
  // A link's target can be anywhere, the tree itself included.
  if (IsDirectoryLink(euc) || (sjis && IsDirectoryLink(*sjis))) return;
  if (sjis && !IsDirectory(*sjis)) {
    // The file's own pair says what stands in its way, as from the EUC side.
    char sjisFile[kMaxPathBytes];
    memcpy(sjisFile, paths->sjis, sizeof(sjisFile));
    if (!ComposeEntry(paths->sjis, sjisDir, sjis->findData.cFileName, kSeparator)) return;
    ReportFailure(kCreateDirectoryLine, paths->sjis);
    handler->HandleFilePair(paths->euc, sjisFile, PAIR_BOTH);
    return;
  }
  const char* sjisName = sjis ? sjis->findData.cFileName : euc.findData.cFileName;
  if (!ComposeEntry(paths->euc, eucDir, euc.findData.cFileName, kSeparator) ||
      !ComposeEntry(paths->sjis, sjisDir, sjisName, kSeparator))
    return;
  if (!sjis) {
    CreateAndWalk(paths->sjis, paths->euc, paths->sjis);
  } else if (!IsRoot(paths->euc) && !IsRoot(paths->sjis)) {
    ReconcileDirs(paths->euc, paths->sjis);
  }
}

void TreeReconciler::SecondPass(const char* eucDir, const char* sjisDir, DirEntry* sjisList,
                                const Indexes& indexes, Paths* paths) {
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
    if (IsTemporaryName(name)) {
      ClearLeftover(sjisDir, name, paths->sjis);
      continue;
    }
    if (!ComposeEntry(paths->euc, eucDir, name, "") ||
        !ComposeEntry(paths->sjis, sjisDir, name, ""))
      continue;
    if (PairUnexamined(nullptr, s, paths)) continue;
    bool twin = indexes.euc.CountGroup(name) > 0 || indexes.sjis.CountGroup(name) > 1;
    handler->HandleFilePair(paths->euc, paths->sjis, PAIR_SJIS_ONLY | (twin ? PAIR_CASE_TWIN : 0));
  }
}

// A file named as the tool names its temporary files is never transferred.
// One nobody has changed for an hour is left by a run that was killed.
void TreeReconciler::ClearLeftover(const char* dir, const char* name, char* path) {
  if (!ComposeEntry(path, dir, name, "")) return;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  FindClose(find);
  if (!IsRegularFile(path) || !IsLeftOver(data)) return;
  Failure failure;
  if (!preview && !DeleteTemporaryFile(path, &failure)) {
    ReportFailure(kLeftoverFailedLine, path, failure.cause ? failure.cause : failure.what);
    return;
  }
  Report(kLeftoverRemovedLine, path);
}

// Creates `create`, the missing one of the pair, and walks the pair. The
// existing side is never entered when it is one of the roots.
void TreeReconciler::CreateAndWalk(const char* create, const char* eucSub, const char* sjisSub) {
  const char* existing = create == eucSub ? sjisSub : eucSub;
  if (IsRoot(existing)) return;
  if (preview) {
    Report(kCreateDirectoryLine, create);
    Walk(eucSub, sjisSub, create);
    return;
  }
  if (!CreateDirectoryA(create, nullptr)) {
    ReportFailure(kCreateDirectoryLine, create);
    return;
  }
  Report(kCreateDirectoryLine, create);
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
