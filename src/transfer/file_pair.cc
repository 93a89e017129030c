#include "transfer/file_pair.h"

#include "messages.h"
#include "report.h"
#include "state/pair_records.h"
#include "transfer/conversion_batch.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/transfer.h"

namespace {

bool HasTimes(const Entry& e) {
  if (e.presence != Presence::kPresent || !e.examined) return false;
  EntryKind kind = e.facts.kind;
  return kind == EntryKind::kFile || kind == EntryKind::kLink || kind == EntryKind::kOther;
}

Way WayOf(const FilePair& pair, const Reckoning& reckoning) {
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

// The line of a pair left alone both ways because the file on one side is
// there but cannot be examined.
void ReportUnexamined(const FilePair& pair) {
  bool euc = pair.euc.presence == Presence::kUnexamined;
  char cause[kFailureBytes];
  FormatFailure(euc ? pair.euc.failure : pair.sjis.failure, cause, sizeof(cause));
  ReportFailure(kUnexaminedLine, pair.eucPath, pair.sjisPath, euc ? kEucSide : kSjisSide, cause);
}

}  // namespace

void DecidePair(FileSystem& fs, FilePair* pair, const Reckoning& reckoning) {
  pair->way = Way::kNone;
  FileClass euc = ClassOf(pair->euc.name);
  FileClass sjis = ClassOf(pair->sjis.name);
  bool ofAClass = euc != FileClass::kNeither || sjis != FileClass::kNeither;
  if (ofAClass) {
    if (pair->eucDir) ExamineIfNeeded(fs, *pair->eucDir, &pair->euc);
    if (pair->sjisDir) ExamineIfNeeded(fs, *pair->sjisDir, &pair->sjis);
  }
  if (pair->euc.presence == Presence::kUnexamined || pair->sjis.presence == Presence::kUnexamined) {
    pair->way = Way::kUnexamined;
  } else if (ofAClass) {
    pair->way = WayOf(*pair, reckoning);
  }
  // The source's name says how its file goes.
  bool fromSjis = pair->way == Way::kToEuc || pair->way == Way::kDoubtToEuc;
  pair->fileClass = fromSjis ? sjis : euc;
}

void PairTransfers::Carry(FilePair* pair) {
  bool transferred = false;
  if (pair->way == Way::kUnexamined) {
    ReportUnexamined(*pair);
  } else if (pair->way == Way::kDoubtToSjis || pair->way == Way::kDoubtToEuc) {
    ReportFailure(kTransferFailedLine, pair->eucPath,
                  pair->way == Way::kDoubtToSjis ? kToSjisArrow : kToEucArrow, pair->sjisPath,
                  kShiftInDoubtReason);
  } else if (pair->way != Way::kNone && pair->fileClass != FileClass::kNeither) {
    Outcome outcome = static_cast<Outcome>(pair->outcome);
    bool conflict = outcome == Outcome::kConflictToSjis || outcome == Outcome::kConflictToEuc;
    if (conflict && records_ && records_->SameMeaning(*pair)) {
      records_->Settle(*pair, false, true);
      return;
    }
    transferred = (!conflict || !records_ || records_->KeepLoser(*pair)) &&
                  TransferPair(*fs_, *pair, preview_, reckoning_.shift);
  }
  if (records_) records_->Settle(*pair, transferred);
}

// The text files the pairs' transfers will read; their transfers take the
// sources opened here.
void PairTransfers::BeforeBatch(const FilePair* const* pairs, int count) {
  BatchSource sources[kBatchFiles];
  int found = 0;
  for (int i = 0; i < count && found < kBatchFiles; ++i) {
    const FilePair& pair = *pairs[i];
    if (pair.fileClass != FileClass::kText) continue;
    if (pair.way != Way::kToSjis && pair.way != Way::kToEuc) continue;
    bool toSjis = pair.way == Way::kToSjis;
    const Entry& source = toSjis ? pair.euc : pair.sjis;
    // Only a regular file, or a link to one, is ever read as a source.
    if (!IsPresent(source, EntryKind::kFile) && !IsPresent(source, EntryKind::kLink)) continue;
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
    DropConvertedAhead(both, 2);
  }
}
