// The per-file policy: which way a file pair goes, if at all.
#ifndef DORVANE_TRANSFER_FILE_PAIR_H_
#define DORVANE_TRANSFER_FILE_PAIR_H_

#include "transfer/transfer_queue.h"

// Decides which way each file pair goes, if at all, and transfers it. A
// `preview` makes the same decisions and carries out none: it prints what a
// run would, changing nothing.
class PairTransfers final : public FileHandler {
 public:
  explicit PairTransfers(bool preview) : preview_(preview) {}

  void HandleFilePair(const char* eucPath, const char* sjisPath, int kind) override;

 private:
  bool preview_;
};

// True for a pair with nothing to do, and so nothing worth handing to
// another thread: neither name is of a file class, which the name alone
// tells, or the pair is on both sides and its write times count as equal.
bool HasNothingToDo(const char* eucPath, const char* sjisPath, int kind);

// Before the transfers of several pairs, their text goes through one
// converter; after them, what was not taken is forgotten.
void ConvertPairsAhead(const QueuedPair* pairs, int count);
void DropPairsAhead(const QueuedPair* pairs, int count);

#endif  // DORVANE_TRANSFER_FILE_PAIR_H_
