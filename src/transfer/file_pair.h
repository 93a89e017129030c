// The per-file policy: which way a file pair goes, if at all.
#ifndef DORVANE_TRANSFER_FILE_PAIR_H_
#define DORVANE_TRANSFER_FILE_PAIR_H_

#include "platform/file_system.h"
#include "transfer/time_shift.h"
#include "tree/pair.h"

enum class Way {
  kNone,        // nothing to do: neither name is of a file class, or equal times
  kToSjis,      // from the EUC side
  kToEuc,       // from the SJIS side
  kUnexamined,  // a side is there but could not be examined: nothing moves
  // The times differ by a shift a clock can explain (InDoubt): the way the
  // times alone say, which nothing goes.
  kDoubtToSjis,
  kDoubtToEuc,
};

// Looks, once, at what the listing did not tell of a pair's files, for a
// pair whose names are of a file class: other files are never looked at.
void ExaminePair(FileSystem* fs, FilePair* pair);

// Which way `pair` goes, from what was looked at. The newer side wins, its
// time read with the volumes' shift taken out; equal times mean nothing
// is done, and times in doubt send nothing. A side that is not there (a link that leads nowhere) or
// is a directory facing a file has no times, and is the destination whatever the other's time, so
// that the transfer says what is wrong with it every run; where neither side has times, nothing is
// done.
Way DecideWay(const FilePair& pair, const Reckoning& reckoning);

// Carries the pairs out. A `preview` makes the same decisions and carries
// out none: it prints what a run would, changing nothing. `reckoning` is
// what FindTimeShift found.
class PairTransfers final : public FileHandler {
 public:
  PairTransfers(FileSystem* fs, bool preview, const Reckoning& reckoning)
      : fs_(fs), preview_(preview), reckoning_(reckoning) {}

  FileSystem* fs() const { return fs_; }
  const Reckoning& reckoning() const { return reckoning_; }
  bool Transfers(const char* name) const override;
  void HandleFilePair(FilePair* pair) override;

  // Before the transfers of several pairs, their text goes through one
  // converter; after them, what was not taken is forgotten.
  void BeforeBatch(const FilePair* const* pairs, int count);
  void AfterBatch(const FilePair* const* pairs, int count);

 private:
  FileSystem* fs_;
  bool preview_;
  Reckoning reckoning_;
};

#endif  // DORVANE_TRANSFER_FILE_PAIR_H_
