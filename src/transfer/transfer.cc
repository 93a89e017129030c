#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "report.h"
#include "transfer/conversion_batch.h"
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
  TimeShift by;  // what the destination's side adds to the source's times
};

Ends EndsOf(const FilePair& pair, const Direction& direction, TimeShift shift) {
  if (direction.toSjis) return Ends{pair.eucDir, &pair.euc, pair.sjisDir, &pair.sjis, shift};
  return Ends{pair.sjisDir, &pair.sjis, pair.eucDir, &pair.euc, -shift};
}

// The source's facts, its times read as the destination's side reckons
// them.
FileFacts Carried(const Ends& ends) {
  const FileTimes& times = ends.from->facts.times;
  FileFacts carried = ends.from->facts;
  carried.times = FileTimes{Shifted(times.creation, ends.by), Shifted(times.access, ends.by),
                            Shifted(times.write, ends.by)};
  return carried;
}

bool Is(const Entry& entry, EntryKind kind) {
  return entry.look == Entry::kThere && entry.facts.kind == kind;
}

// What tells that a file changed: its size, attributes and write and
// creation times. The access time is left out, since reading the file
// moves it; the kind too, since a link's target stamps as a file.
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

// Opens the source, or takes the one a batch opened.
bool OpenOnce(FileSystem* fs, const Ends& ends, TextRead* ahead, Source** source,
              Failure* failure) {
  if (!ahead) return fs->OpenSource(ends.fromDir, *ends.from, source, failure);
  *source = ahead->source;
  ahead->source = nullptr;
  if (*source) return true;
  *failure = ahead->unreadable;
  return false;
}

// Why the check let a text file through to no conversion.
void TellVerdict(const TextVerdict& verdict, const SourceFeed& feed, Failure* failure) {
  if (verdict.result == TextVerdict::kUnreadable) {
    *failure = feed.unreadable();
  } else {
    *failure = Failure{verdict.reason, nullptr, verdict.line, true};
  }
}

// Writes into the draft the converter's output as it proves right.
class DraftSink final : public TextSink {
 public:
  DraftSink(FileSystem* fs, Draft* draft) : fs_(fs), draft_(draft) {}
  bool Put(const char* data, size_t size, Failure* failure) override {
    return fs_->WriteDraft(draft_, data, size, failure);
  }

 private:
  FileSystem* fs_;
  Draft* draft_;
};

// Gives the filled draft the source's times and attributes before it takes
// the destination's place; any step failing abandons it.
bool Commit(FileSystem* fs, Source* source, const Ends& ends, Draft* draft, Failure* failure) {
  if (fs->SealDraft(draft, Carried(ends), failure) &&
      CheckUnchanged(fs, source, *ends.from, failure)) {
    CommitMode mode = ends.to->look == Entry::kAbsent ? CommitMode::kNew : CommitMode::kReplace;
    return fs->CommitDraft(draft, mode, failure);
  }
  fs->AbandonDraft(draft);
  return false;
}

bool Copy(FileSystem* fs, Source* source, const Ends& ends, Failure* failure) {
  Draft* draft;
  if (!fs->BeginDraft(ends.toDir, *ends.to, source, &draft, failure)) return false;
  if (fs->CopyIntoDraft(source, draft, failure)) return Commit(fs, source, ends, draft, failure);
  fs->AbandonDraft(draft);
  return false;
}

// Text is written as the converter's output proves right, piece by piece,
// and committed only once the last piece matched and the check passed the
// whole file. Nothing is made for a file refused in its first piece; one
// refused later leaves its draft abandoned. What is told is what a check of
// the whole file before anything else would tell: that the file is
// unreadable or refused, then that no draft can be made, then what went
// wrong with the conversion.
bool ConvertInto(FileSystem* fs, Source* source, TextRead* read, const Ends& ends,
                 const Direction& direction, Failure* failure) {
  SourceFeed feed(fs, read, direction.source);
  if (!feed.Prime()) {
    TellVerdict(feed.Verdict(), feed, failure);
    return false;
  }
  Draft* draft;
  Failure draftFailure{}, fillFailure{};
  bool begun = fs->BeginDraft(ends.toDir, *ends.to, source, &draft, &draftFailure);
  DraftSink sink(fs, begun ? draft : nullptr);
  if (read->stuck.what) fillFailure = read->stuck;
  bool filled =
      begun && !read->stuck.what &&
      (read->converted ? fs->WriteDraft(draft, read->converted, read->convertedSize, &fillFailure)
                       : ConvertStream(direction.source, &feed, &sink, &fillFailure));
  TextVerdict verdict = feed.Verdict();
  bool whole = read->converted || feed.Whole();
  if (verdict.result != TextVerdict::kFaithful) {
    TellVerdict(verdict, feed, failure);
  } else if (!begun) {
    *failure = draftFailure;
  } else if (!filled) {
    *failure = fillFailure;
  } else if (!whole) {
    // The model refused what the check let through.
    *failure = Plain(kConverterDiffersReason);
  } else {
    return Commit(fs, source, ends, draft, failure);
  }
  if (begun) fs->AbandonDraft(draft);
  return false;
}

// What a run would find, changing nothing.
bool Preview(FileSystem* fs, TextRead* read, const Ends& ends, bool text,
             const Direction& direction, Failure* failure) {
  if (text) {
    SourceFeed feed(fs, read, direction.source);
    TextVerdict verdict = feed.Verdict();
    if (verdict.result != TextVerdict::kFaithful) {
      TellVerdict(verdict, feed, failure);
      return false;
    }
  }
  return (!ends.toDir || fs->CheckDraft(ends.toDir, *ends.to, failure)) &&
         (!text || CheckConverter(failure));
}

// How a transfer went; only a failed one has a `failure` to tell.
enum class Outcome { kDone, kFailed, kPassedOver };

// A source is opened and read once: a small text file by the batch that
// converted it ahead (conversion_batch.h), whose reading time counts for
// whether it may still be being written.
Outcome Attempt(FileSystem* fs, const FilePair& pair, bool text, const Direction& direction,
                bool preview, TimeShift shift, Failure* failure) {
  Ends ends = EndsOf(pair, direction, shift);
  // A link that leads nowhere the tool may go (out of its tree, to nothing)
  // is no file: alone, it is passed over as a file of neither class is.
  if (Is(*ends.from, EntryKind::kLinkToNothing) && ends.to->look == Entry::kAbsent)
    return Outcome::kPassedOver;
  const char* sourcePath = direction.toSjis ? pair.eucPath : pair.sjisPath;
  TextRead* ahead = text ? TakeReadAhead(sourcePath, direction.source) : nullptr;
  TextRead own(direction.source);
  TextRead* read = ahead ? ahead : &own;
  FileTime started = ahead ? ahead->started : fs->Now();
  Source* source = nullptr;
  bool done = CheckNoTwin(fs, pair, ends, failure) && CheckPair(*ends.from, *ends.to, failure) &&
              CheckSettled(*ends.from, started, failure) &&
              OpenOnce(fs, ends, ahead, &source, failure);
  if (done) {
    read->source = source;
    if (preview) {
      done = Preview(fs, read, ends, text, direction, failure);
    } else if (text) {
      done = ConvertInto(fs, source, read, ends, direction, failure);
    } else {
      done = Copy(fs, source, ends, failure);
    }
    read->source = nullptr;
    fs->CloseSource(source);
  }
  if (ahead) FreeReadAhead(fs, ahead);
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
