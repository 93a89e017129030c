// Walks the EUC tree and the SJIS tree together, makes their directories
// agree, and hands every file pair to the handler.
#ifndef DORVANE_TREE_TREE_RECONCILER_H_
#define DORVANE_TREE_TREE_RECONCILER_H_

#include "platform/platform.h"
#include "tree/dir_snapshot.h"

enum PairKind {
  PAIR_EUC_ONLY = 1,
  PAIR_SJIS_ONLY = 2,
  PAIR_BOTH = 3,
};

// Called for every file pair, EUC-side path first; the result is ignored.
typedef int (*FileHandler)(const char* eucPath, const char* sjisPath, int kind);

class TreeReconciler {
 public:
  // A `preview` creates no directory: it prints the line for each one it
  // would create and walks the pair as if the new one were there, empty.
  explicit TreeReconciler(FileHandler handler, bool preview = false);

  // Reconciles two trees from their roots down. Neither root is entered
  // again from inside the other, should one hold the other.
  int ReconcileRoots(const char* eucRoot, const char* sjisRoot);

  // Reconciles one directory pair and everything below it. Both paths end
  // in the separator. Returns 1.
  int ReconcileDirs(const char* eucDir, const char* sjisDir);

 private:
  struct Paths;

  // Reconciles a pair of which `absent`, when not null, is one of the two
  // paths (the same pointer) and stands for a directory not yet created.
  void Walk(const char* eucDir, const char* sjisDir, const char* absent);
  void FirstPass(const char* eucDir, const char* sjisDir, DirEntry* eucList,
                 const NameIndex& sjisIndex, Paths* paths);
  void SecondPass(const char* eucDir, const char* sjisDir, DirEntry* sjisList, Paths* paths);
  void PairDirectory(const char* eucDir, const char* sjisDir, const DirEntry& euc, DirEntry* sjis,
                     Paths* paths);
  void CreateAndWalk(const char* create, const char* eucSub, const char* sjisSub);
  bool IsRoot(const char* dir) const;

  FileHandler handler;
  bool preview;
  FileId roots[2] = {};
  int rootCount = 0;
};

#endif  // DORVANE_TREE_TREE_RECONCILER_H_
