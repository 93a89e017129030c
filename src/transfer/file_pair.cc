#include "transfer/file_pair.h"

#include "messages.h"
#include "platform/platform.h"
#include "report.h"
#include "transfer/conversion_batch.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/transfer.h"
#include "tree/tree_reconciler.h"

namespace {

// The newer side wins; equal times mean nothing is done. A side that is not
// there (a link that points nowhere) or is a directory facing a file has no
// times, and is the destination whatever the other's time, so that the
// transfer says what is wrong with it every run. A side that is there but
// cannot be examined might be the newer one: nothing moves either way.
void TransferNewer(const char* eucPath, const char* sjisPath, bool preview) {
  FileTimes euc, sjis;
  Failure failure;
  TimesRead eucRead = ReadTimes(eucPath, &euc, &failure);
  if (eucRead == TimesRead::kUnreadable)
    return ReportUnexamined(eucPath, sjisPath, kEucSide, failure);
  TimesRead sjisRead = ReadTimes(sjisPath, &sjis, &failure);
  if (sjisRead == TimesRead::kUnreadable)
    return ReportUnexamined(eucPath, sjisPath, kSjisSide, failure);
  bool eucHas = eucRead == TimesRead::kRead, sjisHas = sjisRead == TimesRead::kRead;
  int order = eucHas && sjisHas ? CompareWriteTimes(euc, sjis) : (eucHas || !sjisHas ? 1 : -1);
  if (order > 0) TransferEucToSjis(eucPath, sjisPath, preview);
  if (order < 0) TransferSjisToEuc(eucPath, sjisPath, preview);
}

// A one-sided file whose name has a twin in case: where the destination
// folds case, its own spelling finds the twin, which is another file.
bool LandsOnATwin(const char* destination, int kind) {
  return (kind & PAIR_CASE_TWIN) && GetFileAttributesA(destination) != INVALID_FILE_ATTRIBUTES;
}

void TransferOneSided(const char* eucPath, const char* sjisPath, int kind, bool preview) {
  bool toSjis = PairSides(kind) == PAIR_EUC_ONLY;
  const char* source = toSjis ? eucPath : sjisPath;
  if (LandsOnATwin(toSjis ? sjisPath : eucPath, kind)) {
    if (IsTextFile(source) || IsBinaryFile(source))
      ReportFailure(kTransferFailedLine, eucPath, toSjis ? kToSjisArrow : kToEucArrow, sjisPath,
                    kTwinInCaseReason);
    return;
  }
  if (toSjis) {
    TransferEucToSjis(eucPath, sjisPath, preview);
  } else {
    TransferSjisToEuc(eucPath, sjisPath, preview);
  }
}

void Handle(const char* eucPath, const char* sjisPath, int kind, bool preview) {
  if (PairSides(kind) == PAIR_BOTH) {
    TransferNewer(eucPath, sjisPath, preview);
  } else {
    TransferOneSided(eucPath, sjisPath, kind, preview);
  }
}

// Which way a pair's transfer will go, as far as can be told now, so that
// its text can be converted ahead: 1 from EUC, -1 from SJIS, 0 not at all
// or not known.
int WayAhead(const char* eucPath, const char* sjisPath, int kind) {
  if (PairSides(kind) == PAIR_EUC_ONLY) return 1;
  if (PairSides(kind) == PAIR_SJIS_ONLY) return -1;
  FileTimes euc, sjis;
  if (!ReadFileTimes(eucPath, &euc) || !ReadFileTimes(sjisPath, &sjis)) return 0;
  return CompareWriteTimes(euc, sjis);
}

// The text files the pairs' transfers will read, as far as can be told now.
int TextSources(const QueuedPair* pairs, int count, BatchSource* sources) {
  int found = 0;
  for (int i = 0; i < count && found < kBatchFiles; ++i) {
    int way = WayAhead(pairs[i].eucPath, pairs[i].sjisPath, pairs[i].kind);
    const char* source = way > 0 ? pairs[i].eucPath : pairs[i].sjisPath;
    if (way != 0 && IsTextFile(source))
      sources[found++] = {source, way > 0 ? TextSource::kEuc : TextSource::kSjis};
  }
  return found;
}

}  // namespace

void ConvertPairsAhead(const QueuedPair* pairs, int count) {
  BatchSource sources[kBatchFiles];
  ConvertAhead(sources, TextSources(pairs, count, sources));
}

// Either side may have been the source.
void DropPairsAhead(const QueuedPair* pairs, int count) {
  for (int i = 0; i < count; ++i) {
    BatchSource both[] = {{pairs[i].eucPath, TextSource::kEuc},
                          {pairs[i].sjisPath, TextSource::kSjis}};
    DropConvertedAhead(both, 2);
  }
}

void PairTransfers::HandleFilePair(const char* eucPath, const char* sjisPath, int kind) {
  Handle(eucPath, sjisPath, kind, preview_);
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
