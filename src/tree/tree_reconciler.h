// Walks the EUC tree and the SJIS tree together, makes their directories
// agree, and hands every file pair to the handler.
#ifndef DORVANE_TREE_TREE_RECONCILER_H_
#define DORVANE_TREE_TREE_RECONCILER_H_

#include <string>

#include "platform/file_system.h"
#include "tree/dir_snapshot.h"
#include "tree/name_filter.h"
#include "tree/pair.h"

// How a walk goes.
enum class WalkMode {
  kRun,  // makes the directories agree, clears leftovers, hands on every pair
  // Creates and removes nothing: prints the line for each directory it would
  // create and walks the pair as if the new one were there, empty.
  kPreview,
  // Prints, creates and removes nothing, and hands on only the pairs both
  // sides hold, in the directories both sides hold: a look at the trees
  // before the run.
  kSurvey,
};

class TreeReconciler {
 public:
  TreeReconciler(FileSystem* fs, FileHandler* handler, WalkMode mode = WalkMode::kRun,
                 const NameFilter* excluded = nullptr);

  // Reconciles two trees from their opened roots down. Neither root is
  // entered again from inside the other, should one hold the other.
  void ReconcileRoots(Dir* eucRoot, Dir* sjisRoot);

 private:
  // One side of a directory pair: its handle, or null for a directory a
  // preview has not created, and the path its lines name; `within` is the
  // handle, or for one not created, the nearest directory above it.
  struct Side {
    Dir* dir;
    const char* path;
    Dir* within;
  };
  struct Paths;
  struct Indexes;
  struct Removal;

  // Reconciles one directory pair and everything below it.
  void ReconcileDirs(const Side& euc, const Side& sjis);
  void FirstPass(const Side& euc, const Side& sjis, DirEntry* eucList, const Indexes& indexes,
                 Paths* paths);
  void SecondPass(const Side& euc, const Side& sjis, DirEntry* sjisList, const Indexes& indexes,
                  Paths* paths);
  void PairDirectory(const Side& euc, const Side& sjis, DirEntry* e, DirEntry* s, Paths* paths);
  void HandFiles(const Side& euc, const Side& sjis, const DirEntry* e, const DirEntry* s, int kind,
                 Paths* paths);
  void LeaveExcluded(const Side& euc, const Side& sjis, const DirEntry* eucList,
                     const DirEntry* sjisList, const Indexes& indexes, Paths* paths);
  void LeaveOneExcluded(const Side& euc, const Side& sjis, const DirEntry& e, Paths* paths);
  void ClearLeftover(const Side& side, DirEntry* e, char* path);
  void CreateAndWalk(const Side& existing, DirEntry* e, const Side& parent, bool toSjis,
                     const Paths& paths);
  bool RemoveGone(const Side& existing, DirEntry* e, Dir** gone, bool onSjis, const Paths& paths);
  bool PlanRemoval(Dir* dir, const std::string& path, const std::string& otherPath, bool onSjis,
                   Removal* removal);
  bool CarryOut(Removal* removal, bool onSjis);
  void FillPair(FilePair* pair, Dir* dir, const Entry& entry, const std::string& path,
                const std::string& otherPath, bool onSjis) const;
  bool OpenSub(const Side& side, const DirEntry& e, const char* path, Dir** sub);
  bool IsRoot(const Dir* dir) const;
  // Composes `dir` + `name` + `tail`, or names the entry and gives up when
  // the path would not fit.
  bool Compose(char* out, const char* dir, const char* name, const char* tail) const;
  bool ListSide(Dir* dir, const char* path, DirEntry** list) const;
  void SetAsideRefusedNames(const char* dir, DirEntry* list) const;
  bool Quiet() const { return mode_ == WalkMode::kSurvey; }

  FileSystem* fs_;
  FileHandler* handler_;
  WalkMode mode_;
  const NameFilter* excluded_;
  Dir* roots_[2] = {};
};

#endif  // DORVANE_TREE_TREE_RECONCILER_H_
