/*
 * Walks both trees on the calling thread while worker threads carry out the pairs that need work.
 * For a pair the walk hands over, DecidePair judges the files, the records then have their say,
 * and only after that is the pair's way read to queue or settle it. One PairRecords serves both
 * the handler and PairTransfers, and is null when no record was given or memory ran short.
 */
#include "sync.h"

#include <memory>
#include <new>

#include "state/pair_records.h"
#include "transfer/file_class.h"
#include "transfer/file_pair.h"
#include "transfer/time_shift.h"
#include "transfer/transfer_queue.h"
#include "tree/tree_reconciler.h"

namespace {

// The walk's handler: a pair with something to do goes to the threads that
// carry transfers out, while the walk goes on.
class QueueingHandler final : public FileHandler {
 public:
  QueueingHandler(const PairTransfers* pairs, TransferQueue* transfers, PairRecords* records)
      : pairs_(pairs), transfers_(transfers), records_(records) {}

  bool Transfers(const char* name) const override { return ClassOf(name) != FileClass::kNeither; }

  void HandleFilePair(FilePair* pair) override {
    DecidePair(*pairs_->fs(), pair, pairs_->reckoning());
    // Set before Decide, which may replace them; without records these values stand.
    pair->recorded = nullptr;
    pair->outcome = static_cast<uint8_t>(Outcome::kToday);
    if (records_) records_->Decide(pair);
    if (pair->way != Way::kNone) {
      transfers_->Add(pair);
    } else if (records_) {
      // A pair with nothing to do never reaches the queue, so it is settled here.
      records_->Settle(*pair, false);
    }
  }

  void LeaveUnseen(const char* eucDir, const char* sjisDir) override {
    if (records_) records_->LeaveUnseen(eucDir, sjisDir);
  }

  bool DeletesGone() const override { return records_ && records_->DeletesGone(); }

  // The pair is decided afresh before the records are asked. Without records the answer is false,
  // so nothing is removed on a guess.
  bool Removes(FilePair* pair) override {
    DecidePair(*pairs_->fs(), pair, pairs_->reckoning());
    return records_ && records_->Removes(pair);
  }

 private:
  const PairTransfers* pairs_;
  TransferQueue* transfers_;
  PairRecords* records_;
};

}  // namespace

void Synchronize(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot, bool preview, int workers,
                 const NameFilter* excluded, RunRecord* record, bool deleteGone) {
  Reckoning reckoning = FindTimeShift(fs, eucRoot, sjisRoot, excluded);
  std::unique_ptr<PairRecords> records;
  if (record)
    records.reset(new (std::nothrow) PairRecords(*fs, *record, *eucRoot, *sjisRoot, reckoning.shift,
                                                 deleteGone, preview));
  PairTransfers pairs(fs, preview, reckoning, records.get());
  // Declared after `records` and `pairs`, which it works with, so it is destroyed before them.
  TransferQueue transfers(&pairs, !preview);
  transfers.Start(workers);
  QueueingHandler queueing(&pairs, &transfers, records.get());
  TreeReconciler reconciler(fs, &queueing, preview ? WalkMode::kPreview : WalkMode::kRun, excluded);
  reconciler.ReconcileRoots(eucRoot, sjisRoot);
  // Comes after the walk, which is what adds pairs to the queue.
  transfers.Finish();
}
