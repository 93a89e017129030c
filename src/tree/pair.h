// What the walk hands on for every file pair: both sides' entries as their
// listings gave them, the directories that hold them, and the paths the
// pair's lines name.
#ifndef DORVANE_TREE_PAIR_H_
#define DORVANE_TREE_PAIR_H_

#include <cstdint>

#include "platform/file_system.h"
#include "platform/platform.h"

enum PairKind {
  PAIR_EUC_ONLY = 1,
  PAIR_SJIS_ONLY = 2,
  PAIR_BOTH = 3,
  // Added to a one-sided kind when another name of the pair's case group is
  // on either side: where the destination folds case, the partner's name
  // finds that other file.
  PAIR_CASE_TWIN = 4,
};

// The kind without PAIR_CASE_TWIN.
inline int PairSides(int kind) { return kind & PAIR_BOTH; }

// How a pair's file is carried, by its name: converted as text, copied as
// it is, or neither (left alone).
enum class FileClass : uint8_t { kNeither, kText, kBinary };

// Which way a pair goes, if at all.
enum class Way : uint8_t {
  kNone,        // nothing to do: neither name is of a file class, or equal times
  kToSjis,      // from the EUC side
  kToEuc,       // from the SJIS side
  kUnexamined,  // a side is there but could not be examined: nothing moves
  // The times differ by a shift a clock can explain (InDoubt): the way the
  // times alone say, which nothing goes.
  kDoubtToSjis,
  kDoubtToEuc,
};

struct FilePair {
  // Null for a side whose directory a preview has not created. Whoever
  // keeps a pair beyond the call it was handed to retains both, or the
  // `within` of a side that has none.
  Dir* eucDir;
  Dir* sjisDir;
  // Each side's directory, or for one a preview has not created, the
  // nearest above it that is there, on whose volume the run would make it.
  Dir* eucWithin;
  Dir* sjisWithin;
  Entry euc;  // kAbsent where the file is on the other side only
  Entry sjis;
  int kind;
  // Decided once by the handler, and carried for every later step: the
  // source's class and the way.
  FileClass fileClass;
  Way way;
  // Where the run keeps a record: the pair's entry in the last run's (null
  // where it has none), and what the record made of the pair, an Outcome
  // (state/decision.h).
  const struct RecordEntry* recorded;
  uint8_t outcome;
  char eucPath[kMaxPathBytes];
  char sjisPath[kMaxPathBytes];
};

// What the walk hands every file pair to.
class FileHandler {
 public:
  // Whether a file of this name is ever transferred: the walk names a
  // refused name only where it would be.
  virtual bool Transfers(const char* name) const = 0;

  // `pair` lives for the call alone.
  virtual void HandleFilePair(FilePair* pair) = 0;

  // A directory pair, by its paths ending in the separator, whose files the
  // walk could not hand on: one side could not be opened or listed, or the
  // user leaves it out; or a file pair the user leaves out, by its paths.
  virtual void LeaveUnseen(const char* /*eucDir*/, const char* /*sjisDir*/) {}

  // Whether a directory gone on one side may be removed from the other
  // where every file below it would be (--delete with a record).
  virtual bool DeletesGone() const { return false; }

  // Whether HandleFilePair would remove the one file of `pair`, its
  // partner gone, and nothing else: a regular file the record has in step
  // and unchanged. Examines it where its listing did not tell all.
  virtual bool Removes(FilePair* /*pair*/) { return false; }

 protected:
  ~FileHandler() = default;
};

#endif  // DORVANE_TREE_PAIR_H_
