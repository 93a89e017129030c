#include "transfer/file_pair.h"

#include "messages.h"
#include "report.h"
#include "transfer/conversion_batch.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/transfer.h"

namespace {

bool OfAClass(const char* name) { return IsTextFile(name) || IsBinaryFile(name); }

bool HasTimes(const Entry& e) {
  if (e.look != Entry::kThere || !e.examined) return false;
  EntryKind kind = e.facts.kind;
  return kind == EntryKind::kFile || kind == EntryKind::kLink || kind == EntryKind::kOther;
}

void ReportUnexamined(const FilePair& pair, const char* side, const Failure& failure) {
  if (failure.numbered) {
    ReportFailure(kUnexaminedNumberedLine, pair.eucPath, pair.sjisPath, side, failure.cause,
                  failure.number);
  } else {
    ReportFailure(kUnexaminedLine, pair.eucPath, pair.sjisPath, side, failure.cause);
  }
}

void Examine(FileSystem* fs, Dir* dir, Entry* entry) {
  if (entry->look == Entry::kThere && !entry->examined) fs->Examine(dir, entry);
}

}  // namespace

void ExaminePair(FileSystem* fs, FilePair* pair) {
  if (!OfAClass(pair->euc.name) && !OfAClass(pair->sjis.name)) return;
  Examine(fs, pair->eucDir, &pair->euc);
  Examine(fs, pair->sjisDir, &pair->sjis);
}

// A side that is there but cannot be examined might be the newer one:
// nothing moves either way, whatever the names.
Way DecideWay(const FilePair& pair, const Reckoning& reckoning) {
  if (pair.euc.look == Entry::kUnexamined || pair.sjis.look == Entry::kUnexamined)
    return Way::kUnexamined;
  if (!OfAClass(pair.euc.name) && !OfAClass(pair.sjis.name)) return Way::kNone;
  if (PairSides(pair.kind) == PAIR_EUC_ONLY) return Way::kToSjis;
  if (PairSides(pair.kind) == PAIR_SJIS_ONLY) return Way::kToEuc;
  bool eucHas = HasTimes(pair.euc), sjisHas = HasTimes(pair.sjis);
  // No file on either side, as two links that lead nowhere, or one facing a
  // directory, from whichever side.
  if (!eucHas && !sjisHas) return Way::kNone;
  if (!eucHas || !sjisHas) return eucHas ? Way::kToSjis : Way::kToEuc;
  FileTime euc = pair.euc.facts.times.write, sjis = pair.sjis.facts.times.write;
  int order = CompareWriteTimes(Shifted(euc, reckoning.shift), sjis);
  if (order == 0) return Way::kNone;
  if (InDoubt(reckoning, euc, sjis)) return order > 0 ? Way::kDoubtToSjis : Way::kDoubtToEuc;
  return order > 0 ? Way::kToSjis : Way::kToEuc;
}

bool PairTransfers::Transfers(const char* name) const { return OfAClass(name); }

void PairTransfers::HandleFilePair(FilePair* pair) {
  TimeShift shift = reckoning_.shift;
  Way way = DecideWay(*pair, reckoning_);
  switch (way) {
    case Way::kNone:
      return;
    case Way::kUnexamined: {
      bool euc = pair->euc.look == Entry::kUnexamined;
      ReportUnexamined(*pair, euc ? kEucSide : kSjisSide,
                       euc ? pair->euc.failure : pair->sjis.failure);
      return;
    }
    case Way::kToSjis:
      return TransferEucToSjis(fs_, pair, preview_, shift);
    case Way::kToEuc:
      return TransferSjisToEuc(fs_, pair, preview_, shift);
    case Way::kDoubtToSjis:
    case Way::kDoubtToEuc: {
      bool toSjis = way == Way::kDoubtToSjis;
      ReportFailure(kTransferFailedLine, pair->eucPath, toSjis ? kToSjisArrow : kToEucArrow,
                    pair->sjisPath, kShiftInDoubtReason);
      return;
    }
  }
}

// The text files the pairs' transfers will read; their transfers take the
// sources opened here.
void PairTransfers::BeforeBatch(const FilePair* const* pairs, int count) {
  BatchSource sources[kBatchFiles];
  int found = 0;
  for (int i = 0; i < count && found < kBatchFiles; ++i) {
    const FilePair& pair = *pairs[i];
    Way way = DecideWay(pair, reckoning_);
    if (way != Way::kToSjis && way != Way::kToEuc) continue;
    bool toSjis = way == Way::kToSjis;
    const Entry& source = toSjis ? pair.euc : pair.sjis;
    // Only a regular file, or a link to one, is ever read as a source.
    bool readable = source.look == Entry::kThere && (source.facts.kind == EntryKind::kFile ||
                                                     source.facts.kind == EntryKind::kLink);
    if (!readable || !IsTextFile(source.name)) continue;
    sources[found++] = {toSjis ? pair.eucDir : pair.sjisDir, &source,
                        toSjis ? pair.eucPath : pair.sjisPath,
                        toSjis ? TextSource::kEuc : TextSource::kSjis};
  }
  ConvertAhead(fs_, sources, found);
}

// Either side may have been the source; one whose transfer never took it
// is closed here.
void PairTransfers::AfterBatch(const FilePair* const* pairs, int count) {
  for (int i = 0; i < count; ++i) {
    BatchSource both[] = {{nullptr, nullptr, pairs[i]->eucPath, TextSource::kEuc},
                          {nullptr, nullptr, pairs[i]->sjisPath, TextSource::kSjis}};
    DropConvertedAhead(fs_, both, 2);
  }
}
