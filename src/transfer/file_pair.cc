#include "transfer/file_pair.h"

#include "transfer/conversion_batch.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/transfer.h"
#include "tree/tree_reconciler.h"

namespace {

// Which way the pair goes: 1 from EUC, -1 from SJIS, 0 not at all. Of a
// pair on both sides the newer wins; equal times mean nothing is done. A
// side whose times cannot be read (a link that points nowhere, or a
// directory facing a file, which the walk has only on the SJIS side) is the
// destination whatever the other's time, so that the transfer says what is
// wrong with it every run.
int Way(const char* eucPath, const char* sjisPath, int kind) {
  if (kind == PAIR_EUC_ONLY) return 1;
  if (kind == PAIR_SJIS_ONLY) return -1;
  FileTimes euc, sjis;
  bool eucRead = ReadFileTimes(eucPath, &euc) != 0;
  bool sjisRead = ReadFileTimes(sjisPath, &sjis) != 0;
  return eucRead && sjisRead ? CompareWriteTimes(euc, sjis) : (eucRead || !sjisRead ? 1 : -1);
}

void Handle(const char* eucPath, const char* sjisPath, int kind, bool preview) {
  int way = Way(eucPath, sjisPath, kind);
  if (way > 0) TransferEucToSjis(eucPath, sjisPath, preview);
  if (way < 0) TransferSjisToEuc(eucPath, sjisPath, preview);
}

// The text files the pairs' transfers will read, as far as can be told now.
int TextSources(const QueuedPair* pairs, int count, BatchSource* sources) {
  int found = 0;
  for (int i = 0; i < count && found < kBatchFiles; ++i) {
    int way = Way(pairs[i].eucPath, pairs[i].sjisPath, pairs[i].kind);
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
