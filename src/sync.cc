#include "sync.h"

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
  QueueingHandler(const PairTransfers* pairs, TransferQueue* transfers)
      : pairs_(pairs), transfers_(transfers) {}

  bool Transfers(const char* name) const override { return ClassOf(name) != FileClass::kNeither; }

  void HandleFilePair(FilePair* pair) override {
    DecidePair(*pairs_->fs(), pair, pairs_->reckoning());
    if (pair->way != Way::kNone) transfers_->Add(pair);
  }

 private:
  const PairTransfers* pairs_;
  TransferQueue* transfers_;
};

}  // namespace

void Synchronize(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot, bool preview, int workers,
                 const NameFilter* excluded) {
  PairTransfers pairs(fs, preview, FindTimeShift(fs, eucRoot, sjisRoot, excluded));
  TransferQueue transfers(&pairs, !preview);
  transfers.Start(workers);
  QueueingHandler queueing(&pairs, &transfers);
  TreeReconciler reconciler(fs, &queueing, preview ? WalkMode::kPreview : WalkMode::kRun, excluded);
  reconciler.ReconcileRoots(eucRoot, sjisRoot);
  transfers.Finish();
}
