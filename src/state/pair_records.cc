#include "state/pair_records.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "messages.h"
#include "path.h"
#include "report.h"
#include "state/conflict_name.h"
#include "state/pair_state.h"
#include "transfer/conversion_model.h"
#include "transfer/file_class.h"
#include "transfer/file_pair.h"
#include "transfer/text_source.h"

namespace {

// DecidePair gave the source's class, or the EUC side's where nothing
// moves: only where that is neither need the other name be looked at.
bool OfAClass(const FilePair& pair) {
  return pair.fileClass != FileClass::kNeither ||
         ClassOf(pair.way == Way::kToEuc ? pair.euc.name : pair.sjis.name) != FileClass::kNeither;
}

// The outcome of a pair of no class, which the record leaves out.
const uint8_t kNotRecorded = 0xff;

Way WayOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kToSjis:
    case Outcome::kConflictToSjis:
      return Way::kToSjis;
    case Outcome::kToEuc:
    case Outcome::kConflictToEuc:
      return Way::kToEuc;
    default:
      return Way::kNone;
  }
}

}  // namespace

PairRecords::PairRecords(FileSystem& fs, RunRecord& record, const Dir& eucRoot, const Dir& sjisRoot,
                         TimeShift shift, bool deleteGone, bool preview)
    : fs_(fs),
      record_(record),
      eucRoot_(eucRoot.path()),
      sjisRoot_(sjisRoot.path()),
      preview_(preview) {
  bool eucLocal = fs.KeepsLocalTimes(eucRoot), sjisLocal = fs.KeepsLocalTimes(sjisRoot);
  shifts_ = SplitShift(shift, eucLocal, sjisLocal);
  context_ = DecisionContext{record.exists(), deleteGone, !eucLocal, !sjisLocal};
}

// Sets the pair's entry in the last record and its outcome.
Outcome PairRecords::OutcomeOf(FilePair* pair) {
  pair->outcome = kNotRecorded;
  const char* euc = RunRecord::Relative(pair->eucPath, eucRoot_);
  const Record& last = record_.last();
  // A pair of no class now keeps what the last run recorded of it, should
  // its class come back.
  pair->recorded = last.Find(euc, RunRecord::Relative(pair->sjisPath, sjisRoot_));
  if (!OfAClass(*pair)) return Outcome::kToday;
  // Below a directory the last run could not see, and for a name it took
  // for one of no class, nothing was settled.
  DecisionContext context = context_;
  context.recordExists =
      context.recordExists &&
      (pair->recorded || (!last.Unseen(euc) && (record_.WasOfAClass(pair->euc.name) ||
                                                record_.WasOfAClass(pair->sjis.name))));
  Outcome outcome = DecideFromRecord(pair->recorded, SideNowOf(pair->euc, shifts_.euc),
                                     SideNowOf(pair->sjis, shifts_.sjis), context, pair->way);
  pair->outcome = static_cast<uint8_t>(outcome);
  return outcome;
}

bool PairRecords::Removes(FilePair* pair) {
  Outcome outcome = OutcomeOf(pair);
  bool onSjis = outcome == Outcome::kDeleteOnSjis;
  const Entry& file = onSjis ? pair->sjis : pair->euc;
  // As FileSystem::RemoveFile would refuse it; a listing that cannot tell
  // the links (0) leaves them to the removal's own look.
  return (onSjis || outcome == Outcome::kDeleteOnEuc) && IsPresent(file, EntryKind::kFile) &&
         file.facts.links <= 1;
}

void PairRecords::Decide(FilePair* pair) {
  Outcome outcome = OutcomeOf(pair);
  if (outcome == Outcome::kToday) return;
  pair->way = WayOf(outcome);
  // The source's name says how its file goes.
  pair->fileClass = ClassOf(pair->way == Way::kToEuc ? pair->sjis.name : pair->euc.name);
  if (outcome == Outcome::kDeleteOnSjis || outcome == Outcome::kDeleteOnEuc)
    Remove(pair, outcome == Outcome::kDeleteOnSjis);
}

void PairRecords::Remove(FilePair* pair, bool onSjis) {
  Dir* dir = onSjis ? pair->sjisDir : pair->eucDir;
  const char* path = onSjis ? pair->sjisPath : pair->eucPath;
  Status status =
      preview_ || !dir ? Status() : fs_.RemoveFile(*dir, onSjis ? pair->sjis : pair->euc);
  if (status.ok()) {
    Report(kDeleteLine, path);
    return;
  }
  char cause[kFailureBytes];
  FormatFailure(status.failure(), cause, sizeof(cause));
  ReportFailure(kDeleteFailedLine, path, cause);
  // Not removed, so not settled either.
  pair->outcome = static_cast<uint8_t>(Outcome::kToday);
}

bool PairRecords::KeepLoser(const FilePair& pair) {
  bool toSjis = pair.way == Way::kToSjis;
  Dir* dir = toSjis ? pair.sjisDir : pair.eucDir;
  const Entry& loser = toSjis ? pair.sjis : pair.euc;
  const char* dirPath = dir ? dir->path() : "";
  char name[kMaxNameBytes];
  char path[kMaxPathBytes];
  Status status;
  Source* source = nullptr;
  if (!preview_ && dir) status = fs_.OpenSource(*dir, loser, &source);
  FileTime now = fs_.Now();
  for (int attempt = 1; status.ok() && attempt <= 100; ++attempt) {
    if (!ComposeConflictName(loser.name, now, attempt, name, sizeof(name)) ||
        !ComposePath(path, PathLimit(), dirPath, name, "")) {
      status = Fail(kDestinationTooLongReason);
      break;
    }
    if (!source) break;
    Entry absent{};
    snprintf(absent.name, sizeof(absent.name), "%s", name);
    absent.presence = Presence::kAbsent;
    Draft* draft = nullptr;
    status = fs_.BeginDraft(*dir, absent, *source, &draft);
    if (status.ok()) status = draft->CopyFrom(*source);
    if (status.ok()) status = draft->Seal(loser.facts);
    if (status.ok()) {
      status = draft->Commit(CommitMode::kNew);
      draft = nullptr;
    }
    if (draft) draft->Abandon();
    // Another file under that name: the next one, never over it.
    if (status.ok() || status.failure().what != kAppearedReason) break;
    status = Status();
  }
  if (source) source->Close();
  if (status.ok()) {
    Report(kConflictKeptLine, path);
    return true;
  }
  char reason[kFailureBytes];
  FormatFailure(status.failure(), reason, sizeof(reason));
  ReportFailure(kConflictFailedLine, path, reason);
  return false;
}

void PairRecords::LeaveUnseen(const char* eucDir, const char* sjisDir) {
  NewRecord* next = record_.next();
  if (!next) return;
  const char* euc = RunRecord::Relative(eucDir, eucRoot_);
  const Record& last = record_.last();
  // A file left out keeps its entry; one that has none gets an unseen one,
  // so that when it is seen again it is a first contact.
  if (!EndsWithChar(euc, kPathSeparator, IsLeadByte)) {
    const char* sjis = RunRecord::Relative(sjisDir, sjisRoot_);
    const RecordEntry* recorded = last.Find(euc, sjis);
    next->Add(recorded ? *recorded : UnseenEntry(euc, sjis), recorded);
    return;
  }
  int count;
  const RecordEntry* kept = last.Under(euc, &count);
  for (int i = 0; i < count; ++i) next->Add(kept[i], &kept[i]);
  const RecordEntry* recorded = last.Find(euc, RunRecord::Relative(sjisDir, sjisRoot_));
  // A root, whose relative path is empty, is no entry: the run then keeps
  // the whole record as it was.
  if (*euc && !(recorded && kept <= recorded && recorded < kept + count))
    next->Add(UnseenEntry(euc, RunRecord::Relative(sjisDir, sjisRoot_)), recorded);
}

namespace {

// Reads until `size` bytes are in, or the end: how many came.
bool ReadFull(Source& source, char* buffer, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t count = 0;
    if (!source.Read(buffer + *got, size - *got, &count).ok()) return false;
    if (count == 0) break;
    *got += count;
  }
  return true;
}

const size_t kPiece = 64 * 1024;

// Compares the source's bytes, through the model where it is text, with
// the destination's, piece by piece.
bool SameBytes(Source& from, Source& to, bool text, TextSource side) {
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
  std::unique_ptr<char[]> converted(new (std::nothrow) char[ConvertedBound(kPiece)]);
  std::unique_ptr<char[]> other(new (std::nothrow) char[ConvertedBound(kPiece)]);
  if (!piece || !converted || !other) return false;
  ModelStream model(side);
  for (;;) {
    size_t got, length, theirs;
    if (!ReadFull(from, piece.get(), kPiece, &got)) return false;
    const char* mine = piece.get();
    length = got;
    if (text) {
      if (!model.Feed(piece.get(), got, converted.get(), &length)) return false;
      mine = converted.get();
    }
    if (!ReadFull(to, other.get(), length, &theirs) || theirs != length ||
        memcmp(mine, other.get(), length) != 0)
      return false;
    if (got < kPiece) break;
  }
  size_t more;
  char extra;
  return (!text || model.Finish()) && ReadFull(to, &extra, 1, &more) && more == 0;
}

}  // namespace

bool PairRecords::SameMeaning(const FilePair& pair) {
  bool toSjis = pair.way == Way::kToSjis;
  Dir* fromDir = toSjis ? pair.eucDir : pair.sjisDir;
  Dir* toDir = toSjis ? pair.sjisDir : pair.eucDir;
  if (!fromDir || !toDir) return false;
  Source* from = nullptr;
  Source* to = nullptr;
  bool same = fs_.OpenSource(*fromDir, toSjis ? pair.euc : pair.sjis, &from).ok() &&
              fs_.OpenSource(*toDir, toSjis ? pair.sjis : pair.euc, &to).ok() &&
              SameBytes(*from, *to, pair.fileClass == FileClass::kText,
                        toSjis ? TextSource::kEuc : TextSource::kSjis);
  if (from) from->Close();
  if (to) to->Close();
  return same;
}

void PairRecords::Settle(const FilePair& pair, bool transferred, bool same) {
  NewRecord* next = record_.next();
  Outcome outcome = static_cast<Outcome>(pair.outcome);
  // A pair both of whose files are gone, or whose one file was removed,
  // leaves the record.
  if (!next || outcome == Outcome::kDropRecord || outcome == Outcome::kDeleteOnSjis ||
      outcome == Outcome::kDeleteOnEuc || (pair.outcome == kNotRecorded && !pair.recorded))
    return;
  if ((outcome == Outcome::kNothing || pair.outcome == kNotRecorded) && pair.recorded) {
    next->Add(*pair.recorded, pair.recorded);
    return;
  }
  Entry euc = pair.euc, sjis = pair.sjis;
  // The destination is a new file: looked at once more, for its identity.
  if (transferred) {
    bool toSjis = pair.way == Way::kToSjis;
    Entry& to = toSjis ? sjis : euc;
    Dir* dir = toSjis ? pair.sjisDir : pair.eucDir;
    to.presence = Presence::kAbsent;
    to.examined = false;
    if (dir) fs_.Examine(*dir, &to);
  }
  SideNow eucNow = SideNowOf(euc, shifts_.euc), sjisNow = SideNowOf(sjis, shifts_.sjis);
  bool equal =
      pair.way == Way::kNone && eucNow.holds == Holds::kFile && sjisNow.holds == Holds::kFile;
  next->Add(EntryFor(RunRecord::Relative(pair.eucPath, eucRoot_),
                     RunRecord::Relative(pair.sjisPath, sjisRoot_), eucNow, sjisNow,
                     transferred || same || equal),
            pair.recorded);
}
