// The per-file policy: which way a file pair goes, if at all, and carrying
// it out.
#ifndef DORVANE_TRANSFER_FILE_PAIR_H_
#define DORVANE_TRANSFER_FILE_PAIR_H_

#include "platform/file_system.h"
#include "transfer/time_shift.h"
#include "tree/pair.h"

// Decides, once, a pair's class and way, carried on it for every later
// step. Looks first at what the listing did not tell of its files, only
// for a pair whose names are of a file class: other files are never looked
// at. The newer side wins, its time read with the volumes' shift taken
// out; equal times mean nothing is done, and times in doubt send nothing.
// A side that is not there (a link that leads nowhere) or is a directory
// facing a file has no times, and is the destination whatever the other's
// time, so that the transfer says what is wrong with it every run; where
// neither side has times, nothing is done. A side that is there but cannot
// be examined might be the newer one: nothing moves either way.
void DecidePair(FileSystem& fs, FilePair* pair, const Reckoning& reckoning);

// Carries the decided pairs out. A `preview` makes the same decisions and
// carries out none: it prints what a run would, changing nothing.
// `reckoning` is what FindTimeShift found.
class PairTransfers final {
 public:
  // `records`, where the run keeps a record, keeps the loser of a conflict
  // and learns what each pair ended as.
  PairTransfers(FileSystem* fs, bool preview, const Reckoning& reckoning,
                class PairRecords* records = nullptr)
      : fs_(fs), preview_(preview), reckoning_(reckoning), records_(records) {}

  FileSystem* fs() const { return fs_; }
  const Reckoning& reckoning() const { return reckoning_; }

  // Prints the pair's one line, if it has one.
  void Carry(FilePair* pair);

  // Before the transfers of several pairs, their text goes through one
  // converter; after them, what was not taken is forgotten.
  void BeforeBatch(const FilePair* const* pairs, int count);
  void AfterBatch(const FilePair* const* pairs, int count);

 private:
  FileSystem* fs_;
  bool preview_;
  Reckoning reckoning_;
  class PairRecords* records_;
};

#endif  // DORVANE_TRANSFER_FILE_PAIR_H_
