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
  // Added to a one-sided kind when another name of the pair's case group is
  // on either side: where the destination folds case, the partner's path
  // names that other file.
  PAIR_CASE_TWIN = 4,
};

// The kind without PAIR_CASE_TWIN.
inline int PairSides(int kind) { return kind & PAIR_BOTH; }

// The line of a pair left alone both ways because the file on `side` ("EUC"
// or "SJIS") is there but cannot be examined.
void ReportUnexamined(const char* eucPath, const char* sjisPath, const char* side,
                      const Failure& failure);

// What the walk hands every file pair to, EUC-side path first, with the
// pair's kind.
class FileHandler {
 public:
  virtual void HandleFilePair(const char* eucPath, const char* sjisPath, int kind) = 0;

 protected:
  ~FileHandler() = default;
};

class TreeReconciler {
 public:
  // A `preview` creates no directory: it prints the line for each one it
  // would create and walks the pair as if the new one were there, empty.
  explicit TreeReconciler(FileHandler* handler, bool preview = false);

  // Reconciles two trees from their roots down. Neither root is entered
  // again from inside the other, should one hold the other.
  void ReconcileRoots(const char* eucRoot, const char* sjisRoot);

  // Reconciles one directory pair and everything below it. Both paths end
  // in the separator.
  void ReconcileDirs(const char* eucDir, const char* sjisDir);

 private:
  struct Paths;

  // Reconciles a pair of which `absent`, when not null, is one of the two
  // paths (the same pointer) and stands for a directory not yet created.
  void Walk(const char* eucDir, const char* sjisDir, const char* absent);
  struct Indexes;
  void FirstPass(const char* eucDir, const char* sjisDir, DirEntry* eucList, const Indexes& indexes,
                 Paths* paths);
  void SecondPass(const char* eucDir, const char* sjisDir, DirEntry* sjisList,
                  const Indexes& indexes, Paths* paths);
  void PairDirectory(const char* eucDir, const char* sjisDir, const DirEntry& euc, DirEntry* sjis,
                     Paths* paths);
  bool PairUnexamined(const DirEntry* euc, const DirEntry* sjis, Paths* paths);
  void ClearLeftover(const char* dir, const char* name, char* path);
  void CreateAndWalk(const char* create, const char* eucSub, const char* sjisSub);
  bool IsRoot(const char* dir) const;

  FileHandler* handler;
  bool preview;
  FileId roots[2] = {};
  int rootCount = 0;
};

#endif  // DORVANE_TREE_TREE_RECONCILER_H_
