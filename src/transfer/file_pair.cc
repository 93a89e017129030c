#include "transfer/file_pair.h"

#include "transfer/file_times.h"
#include "transfer/transfer.h"
#include "tree/tree_reconciler.h"

namespace {

// The newer side wins; equal times, or a side whose times cannot be read,
// mean nothing is done.
void TransferNewer(const char* eucPath, const char* sjisPath) {
  FileTimes euc, sjis;
  if (!ReadFileTimes(eucPath, &euc) || !ReadFileTimes(sjisPath, &sjis)) return;
  int order = CompareWriteTimes(euc, sjis);
  if (order > 0) TransferEucToSjis(eucPath, sjisPath);
  if (order < 0) TransferSjisToEuc(eucPath, sjisPath);
}

}  // namespace

int HandleFilePair(const char* eucPath, const char* sjisPath, int kind) {
  switch (kind) {
    case PAIR_EUC_ONLY:
      TransferEucToSjis(eucPath, sjisPath);
      break;
    case PAIR_SJIS_ONLY:
      TransferSjisToEuc(eucPath, sjisPath);
      break;
    case PAIR_BOTH:
      TransferNewer(eucPath, sjisPath);
      break;
  }
  return 1;
}
