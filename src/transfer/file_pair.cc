#include "transfer/file_pair.h"

#include "platform/platform.h"
#include "report.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/transfer.h"
#include "tree/tree_reconciler.h"

namespace {

const char kTwinLine[] = "fale : \"%s\" %s \"%s\" : another file differs only in case\n";

// The newer side wins; equal times mean nothing is done. A side that is not
// there (a link that points nowhere) or is a directory facing a file has no
// times, and is the destination whatever the other's time, so that the
// transfer says what is wrong with it every run. A side that is there but
// cannot be examined might be the newer one: nothing moves either way.
void TransferNewer(const char* eucPath, const char* sjisPath, bool preview) {
  FileTimes euc, sjis;
  TimesRead eucRead = ReadTimes(eucPath, &euc);
  Failure failure = LastFailure("");
  if (eucRead == TimesRead::kUnreadable) return ReportUnexamined(eucPath, sjisPath, "EUC", failure);
  TimesRead sjisRead = ReadTimes(sjisPath, &sjis);
  failure = LastFailure("");
  if (sjisRead == TimesRead::kUnreadable)
    return ReportUnexamined(eucPath, sjisPath, "SJIS", failure);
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
      ReportFailure(kTwinLine, eucPath, toSjis ? "=>" : "<=", sjisPath);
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
