#include "transfer/file_pair.h"

#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/transfer.h"
#include "tree/tree_reconciler.h"

namespace {

// The newer side wins; equal times mean nothing is done. A side whose times
// cannot be read (a link that points nowhere, or a directory facing a file,
// which the walk has only on the SJIS side) is the destination whatever the
// other's time, so that the transfer says what is wrong with it every run.
void TransferNewer(const char* eucPath, const char* sjisPath, bool preview) {
  FileTimes euc, sjis;
  bool eucRead = ReadFileTimes(eucPath, &euc) != 0;
  bool sjisRead = ReadFileTimes(sjisPath, &sjis) != 0;
  int order = eucRead && sjisRead ? CompareWriteTimes(euc, sjis) : (eucRead || !sjisRead ? 1 : -1);
  if (order > 0) TransferEucToSjis(eucPath, sjisPath, preview);
  if (order < 0) TransferSjisToEuc(eucPath, sjisPath, preview);
}

void Handle(const char* eucPath, const char* sjisPath, int kind, bool preview) {
  switch (kind) {
    case PAIR_EUC_ONLY:
      TransferEucToSjis(eucPath, sjisPath, preview);
      break;
    case PAIR_SJIS_ONLY:
      TransferSjisToEuc(eucPath, sjisPath, preview);
      break;
    case PAIR_BOTH:
      TransferNewer(eucPath, sjisPath, preview);
      break;
  }
}

}  // namespace

int HandleFilePair(const char* eucPath, const char* sjisPath, int kind) {
  Handle(eucPath, sjisPath, kind, false);
  return 1;
}

int PreviewFilePair(const char* eucPath, const char* sjisPath, int kind) {
  Handle(eucPath, sjisPath, kind, true);
  return 1;
}

// Either side may be the source, and a source of neither class is left
// alone, so the files of a pair like build outputs are never looked at.
bool HasNothingToDo(const char* eucPath, const char* sjisPath, int kind) {
  if (!IsTextFile(eucPath) && !IsBinaryFile(eucPath) && !IsTextFile(sjisPath) &&
      !IsBinaryFile(sjisPath))
    return true;
  FileTimes euc, sjis;
  return kind == PAIR_BOTH && ReadFileTimes(eucPath, &euc) && ReadFileTimes(sjisPath, &sjis) &&
         CompareWriteTimes(euc, sjis) == 0;
}
