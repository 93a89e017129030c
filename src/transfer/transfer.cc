#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "report.h"
#include "transfer/converter.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/text_check.h"

namespace {

struct Direction {
  bool toSjis;
  TextSource source;  // the side a text file is read from
  const char* arrow;  // between the EUC path and the SJIS path, whichever way the data went
};

const Direction kToSjis = {true, TextSource::kEuc, kToSjisArrow};
const Direction kToEuc = {false, TextSource::kSjis, kToEucArrow};
const int kReasonBytes = 160;

Failure Plain(const char* what) { return Failure{what, nullptr, 0, false}; }

// The two files of a transfer, as the walk found them.
struct Ends {
  Dir* fromDir;
  const Entry* from;
  Dir* toDir;  // null where a preview has not created the directory
  const Entry* to;
};

Ends EndsOf(const FilePair& pair, const Direction& direction) {
  if (direction.toSjis) return Ends{pair.eucDir, &pair.euc, pair.sjisDir, &pair.sjis};
  return Ends{pair.sjisDir, &pair.sjis, pair.eucDir, &pair.euc};
}

bool Is(const Entry& entry, EntryKind kind) {
  return entry.look == Entry::kThere && entry.facts.kind == kind;
}

// What tells that a file changed: its kind, size, attributes and write and
// creation times. The access time is left out, since reading the file
// moves it.
bool SameFacts(const FileFacts& a, const FileFacts& b) {
  return a.size == b.size && a.attributes == b.attributes && a.times.write == b.times.write &&
         a.times.creation == b.times.creation;
}

// Every reason a transfer can fail that is known before any byte moves.
// Only a regular file is ever a source, and only a regular file, or
// nothing, is ever replaced; a link never, whatever it leads to.
bool CheckPair(const Entry& from, const Entry& to, Failure* failure) {
  if (from.look != Entry::kThere || Is(from, EntryKind::kLinkToNothing)) {
    *failure = Failure{kSourceUnreadableReason, kNotFoundCause, 0, false};
  } else if (!Is(from, EntryKind::kFile) && !Is(from, EntryKind::kLink)) {
    *failure = Plain(kSourceNotRegularReason);
  } else if (Is(to, EntryKind::kDirectory)) {
    *failure = Plain(kPartnerIsDirectoryReason);
  } else if (Is(to, EntryKind::kLink) || Is(to, EntryKind::kLinkToNothing)) {
    *failure = Plain(kDestinationIsLinkReason);
  } else if (Is(to, EntryKind::kOther)) {
    *failure = Plain(kPartnerNotRegularReason);
  } else if (Is(to, EntryKind::kFile) && (to.facts.attributes & kAttributeReadOnly)) {
    // Kept as it is, even for a caller the system would let through.
    *failure = Plain(kReadOnlyDestinationReason);
  } else {
    return true;
  }
  return false;
}

// On a coarse clock an edit made during the copy may leave the source's
// time as it was, so a source written within one step of the start waits.
bool CheckSettled(const Entry& from, FileTime started, Failure* failure) {
  if (!MayStillBeWritten(from.facts.times.write, started)) return true;
  *failure = Plain(kStillBeingWrittenReason);
  return false;
}

// A name that differs in case alone from one of the pair's case group
// finds that other file where the destination folds case.
bool CheckNoTwin(FileSystem* fs, const FilePair& pair, const Ends& ends, Failure* failure) {
  if (!(pair.kind & PAIR_CASE_TWIN) || !ends.toDir) return true;
  Entry look = *ends.to;
  fs->Examine(ends.toDir, &look);
  if (look.look == Entry::kAbsent) return true;
  *failure = Plain(kTwinInCaseReason);
  return false;
}

// The source as opened is still the file the walk found. Should another
// process change it meanwhile, the destination is left as it was: the
// result might be from a source that is no longer there. The next run
// finds the files as they are then.
bool CheckUnchanged(FileSystem* fs, Source* source, const Entry& from, Failure* failure) {
  FileFacts now;
  if (fs->StampSource(source, &now) && SameFacts(now, from.facts)) return true;
  *failure = Plain(kChangedReason);
  return false;
}

// A text file is read once, for the check and the conversion, and nothing
// of a refused file is touched.
bool CheckText(FileSystem* fs, Source* source, TextFile* file, const Direction& direction,
               Failure* failure) {
  TextVerdict verdict = ReadTextFile(fs, source, direction.source, file);
  if (verdict.result == TextVerdict::kFaithful) return true;
  if (verdict.result == TextVerdict::kUnreadable) {
    *failure = file->unreadable;
  } else {
    *failure = Failure{verdict.reason, nullptr, verdict.line, true};
  }
  return false;
}

// Text is converted from the bytes the check read, and written only once
// the converter's output proved right.
bool FillWithText(FileSystem* fs, const char* path, TextFile* file, const Direction& direction,
                  Draft* draft, Failure* failure) {
  return ConvertText(path, direction.source, file, failure) &&
         fs->WriteDraft(draft, file->converted, file->convertedSize, failure);
}

// The source's facts, its times read as the destination's side reckons
// them.
FileFacts Carried(const FileFacts& source, const Direction& direction, TimeShift shift) {
  TimeShift by = direction.toSjis ? shift : -shift;
  FileFacts carried = source;
  carried.times = FileTimes{Shifted(source.times.creation, by), Shifted(source.times.access, by),
                            Shifted(source.times.write, by)};
  return carried;
}

// Fills the draft and gives it the source's times and attributes before it
// takes the destination's place; any step failing abandons it.
bool Replace(FileSystem* fs, Source* source, const char* sourcePath, const Ends& ends,
             TextFile* file, const Direction& direction, TimeShift shift, Failure* failure) {
  Draft* draft;
  if (!fs->BeginDraft(ends.toDir, *ends.to, source, &draft, failure)) return false;
  bool filled = file ? FillWithText(fs, sourcePath, file, direction, draft, failure)
                     : fs->CopyIntoDraft(source, draft, failure);
  if (filled && fs->SealDraft(draft, Carried(ends.from->facts, direction, shift), failure) &&
      CheckUnchanged(fs, source, *ends.from, failure)) {
    CommitMode mode = ends.to->look == Entry::kAbsent ? CommitMode::kNew : CommitMode::kReplace;
    return fs->CommitDraft(draft, mode, failure);
  }
  fs->AbandonDraft(draft);
  return false;
}

// How a transfer went; only a failed one has a `failure` to tell.
enum class Outcome { kDone, kFailed, kPassedOver };

Outcome Attempt(FileSystem* fs, const FilePair& pair, bool text, const Direction& direction,
                bool preview, TimeShift shift, Failure* failure) {
  Ends ends = EndsOf(pair, direction);
  // A link that leads nowhere the tool may go (out of its tree, to nothing)
  // is no file: alone, it is passed over as a file of neither class is.
  if (Is(*ends.from, EntryKind::kLinkToNothing) && ends.to->look == Entry::kAbsent)
    return Outcome::kPassedOver;
  FileTime started = fs->Now();
  Source* source;
  if (!CheckNoTwin(fs, pair, ends, failure) || !CheckPair(*ends.from, *ends.to, failure) ||
      !CheckSettled(*ends.from, started, failure) ||
      !fs->OpenSource(ends.fromDir, *ends.from, &source, failure))
    return Outcome::kFailed;
  const char* sourcePath = direction.toSjis ? pair.eucPath : pair.sjisPath;
  TextFile textFile;
  TextFile* file = text ? &textFile : nullptr;
  bool done = (!file || CheckText(fs, source, file, direction, failure)) &&
              (preview ? (!ends.toDir || fs->CheckDraft(ends.toDir, *ends.to, failure)) &&
                             (!text || CheckConverter(failure))
                       : Replace(fs, source, sourcePath, ends, file, direction, shift, failure));
  fs->CloseSource(source);
  return done ? Outcome::kDone : Outcome::kFailed;
}

// "what", then ": cause" when there is one, then the number: "nkf failed:
// exit status 3"; a number without a cause is a line, "... in line 12", put
// before the rest of a `what` that has a colon: "CR without LF in line 12:
// comes back only as LF".
void DescribeFailure(const Failure& failure, char* out, int size) {
  if (failure.numbered && !failure.cause) {
    const char* rest = strstr(failure.what, ": ");
    int length =
        rest ? static_cast<int>(rest - failure.what) : static_cast<int>(strlen(failure.what));
    snprintf(out, size, "%.*s in line %lu%s", length, failure.what, failure.number,
             rest ? rest : "");
    return;
  }
  int n = snprintf(out, size, "%s", failure.what);
  if (failure.cause && n >= 0 && n < size) n += snprintf(out + n, size - n, ": %s", failure.cause);
  if (failure.numbered && n >= 0 && n < size) snprintf(out + n, size - n, " %lu", failure.number);
}

// The one line of a transfer: `reason` is null when it was done.
void ReportTransfer(const Direction& direction, const FilePair& pair, const char* reason) {
  if (reason) {
    ReportFailure(kTransferFailedLine, pair.eucPath, direction.arrow, pair.sjisPath, reason);
  } else {
    Report(kTransferDoneLine, pair.eucPath, direction.arrow, pair.sjisPath);
  }
}

void Transfer(FileSystem* fs, FilePair* pair, const Direction& direction, bool preview,
              TimeShift shift) {
  const char* name = direction.toSjis ? pair->euc.name : pair->sjis.name;
  bool text = IsTextFile(name);
  if (!text && !IsBinaryFile(name)) return;
  Failure failure{};
  Outcome outcome = Attempt(fs, *pair, text, direction, preview, shift, &failure);
  if (outcome == Outcome::kDone) ReportTransfer(direction, *pair, nullptr);
  if (outcome != Outcome::kFailed) return;
  char reason[kReasonBytes];
  DescribeFailure(failure, reason, sizeof(reason));
  ReportTransfer(direction, *pair, reason);
}

}  // namespace

void TransferEucToSjis(FileSystem* fs, FilePair* pair, bool preview, TimeShift shift) {
  Transfer(fs, pair, kToSjis, preview, shift);
}

void TransferSjisToEuc(FileSystem* fs, FilePair* pair, bool preview, TimeShift shift) {
  Transfer(fs, pair, kToEuc, preview, shift);
}
