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

// The two files of a transfer, as the walk found them.
struct Ends {
  Dir* fromDir;
  const Entry* from;
  Dir* toDir;     // null where a preview has not created the directory
  Dir* toWithin;  // toDir, or the nearest directory above it
  const Entry* to;
  TimeShift by;  // what the destination's side adds to the source's times
};

Ends EndsOf(const FilePair& pair, const Direction& direction, TimeShift shift) {
  if (direction.toSjis)
    return Ends{pair.eucDir, &pair.euc, pair.sjisDir, pair.sjisWithin, &pair.sjis, shift};
  return Ends{pair.sjisDir, &pair.sjis, pair.eucDir, pair.eucWithin, &pair.euc, -shift};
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

// Every reason a transfer can fail that is known before any byte moves.
// Only a regular file is ever a source, and only a regular file, or
// nothing, is ever replaced; a link never, whatever it leads to.
Status CheckPair(const Entry& from, const Entry& to) {
  if (from.presence != Presence::kPresent || IsPresent(from, EntryKind::kLinkToNothing))
    return Fail(kSourceUnreadableReason, kNotFoundCause);
  if (!IsPresent(from, EntryKind::kFile) && !IsPresent(from, EntryKind::kLink))
    return Fail(kSourceNotRegularReason);
  if (IsPresent(to, EntryKind::kDirectory)) return Fail(kPartnerIsDirectoryReason);
  if (IsPresent(to, EntryKind::kLink) || IsPresent(to, EntryKind::kLinkToNothing))
    return Fail(kDestinationIsLinkReason);
  if (IsPresent(to, EntryKind::kOther)) return Fail(kPartnerNotRegularReason);
  // Kept as it is, even for a caller the system would let through.
  if (IsPresent(to, EntryKind::kFile) && (to.facts.attributes & kAttributeReadOnly))
    return Fail(kReadOnlyDestinationReason);
  return Status();
}

// On a coarse clock an edit made during the copy may leave the source's
// time as it was, so a source written within one step of the start waits.
Status CheckSettled(const Entry& from, FileTime started) {
  if (!MayStillBeWritten(from.facts.times.write, started)) return Status();
  return Fail(kStillBeingWrittenReason);
}

// A name that differs in case alone from one of the pair's case group
// finds that other file where the destination folds case.
Status CheckNoTwin(FileSystem& fs, const FilePair& pair, const Ends& ends) {
  if (!(pair.kind & PAIR_CASE_TWIN) || !ends.toDir) return Status();
  Entry look = *ends.to;
  fs.Examine(*ends.toDir, &look);
  if (look.presence == Presence::kAbsent) return Status();
  return Fail(kTwinInCaseReason);
}

// The source as opened is still the file the walk found. Should another
// process change it meanwhile, the destination is left as it was: the
// result might be from a source that is no longer there. The next run
// finds the files as they are then.
Status CheckUnchanged(Source& source, const Entry& from) {
  FileFacts now;
  if (source.Stamp(&now).ok() && Unchanged(from.facts, now)) return Status();
  return Fail(kChangedReason);
}

// Opens the source, or takes the one a batch opened.
Status OpenOnce(FileSystem& fs, const Ends& ends, TextRead* ahead, Source** source) {
  if (!ahead) return fs.OpenSource(*ends.fromDir, *ends.from, source);
  *source = ahead->source;
  ahead->source = nullptr;
  return *source ? Status() : ahead->unreadable;
}

// Why the check let a text file through to no conversion.
Status TellVerdict(const TextVerdict& verdict, const SourceFeed& feed) {
  if (verdict.result == TextVerdict::kUnreadable) return feed.unreadable();
  return Failure{verdict.reason, nullptr, verdict.line, true};
}

// Writes into the draft the converter's output as it proves right.
class DraftSink final : public TextSink {
 public:
  explicit DraftSink(Draft* draft) : draft_(draft) {}
  Status Put(const char* data, size_t size) override { return draft_->Write(data, size); }

 private:
  Draft* draft_;
};

// Gives the filled draft the source's times and attributes before it takes
// the destination's place; any step failing abandons it.
Status Commit(Source& source, const Ends& ends, Draft* draft) {
  Status status = draft->Seal(Carried(ends));
  if (status.ok()) status = CheckUnchanged(source, *ends.from);
  if (!status.ok()) {
    draft->Abandon();
    return status;
  }
  bool fresh = ends.to->presence == Presence::kAbsent;
  return draft->Commit(fresh ? CommitMode::kNew : CommitMode::kReplace);
}

Status Copy(FileSystem& fs, Source& source, const Ends& ends) {
  Draft* draft;
  Status status = fs.BeginDraft(*ends.toDir, *ends.to, source, &draft);
  if (!status.ok()) return status;
  status = draft->CopyFrom(source);
  if (status.ok()) return Commit(source, ends, draft);
  draft->Abandon();
  return status;
}

// Text is written as the converter's output proves right, piece by piece,
// and committed only once the last piece matched and the check passed the
// whole file. Nothing is made for a file refused in its first piece; one
// refused later leaves its draft abandoned. What is told is what a check of
// the whole file before anything else would tell: that the file is
// unreadable or refused, then that no draft can be made, then what went
// wrong with the conversion.
Status ConvertInto(FileSystem& fs, Source& source, TextRead* read, const Ends& ends,
                   const Direction& direction) {
  SourceFeed feed(read, direction.source);
  if (!feed.Prime()) return TellVerdict(feed.Verdict(), feed);
  Draft* draft = nullptr;
  Status begun = fs.BeginDraft(*ends.toDir, *ends.to, source, &draft);
  Status filled;
  if (begun.ok() && !read->stuck.ok()) {
    filled = read->stuck;
  } else if (begun.ok() && read->converted) {
    filled = draft->Write(read->converted, read->convertedSize);
  } else if (begun.ok()) {
    DraftSink sink(draft);
    filled = ConvertText(direction.source, &feed, &sink);
  }
  TextVerdict verdict = feed.Verdict();
  bool whole = read->converted || feed.Whole();
  Status status;
  if (verdict.result != TextVerdict::kFaithful) {
    status = TellVerdict(verdict, feed);
  } else if (!begun.ok()) {
    status = begun;
  } else if (!filled.ok()) {
    status = filled;
  } else if (!whole) {
    // The model refused what the check let through.
    status = Fail(kConverterDiffersReason);
  } else {
    return Commit(source, ends, draft);
  }
  if (draft) draft->Abandon();
  return status;
}

// What a run would find, changing nothing.
Status Preview(FileSystem& fs, Source& source, TextRead* read, const Ends& ends, bool text,
               const Direction& direction) {
  if (text) {
    SourceFeed feed(read, direction.source);
    TextVerdict verdict = feed.Verdict();
    if (verdict.result != TextVerdict::kFaithful) return TellVerdict(verdict, feed);
  }
  Dir* within = ends.toWithin ? ends.toWithin : ends.toDir;
  Status status = within ? fs.CheckDraft(ends.toDir, *within, *ends.to, source) : Status();
  if (status.ok() && text) status = CheckConverter();
  return status;
}

// A source is opened and read once: a small text file by the batch that
// converted it ahead (conversion_batch.h), whose reading time counts for
// whether it may still be being written. Null when it is passed over.
Status Attempt(FileSystem& fs, const FilePair& pair, bool text, const Direction& direction,
               bool preview, TimeShift shift, bool* passedOver) {
  Ends ends = EndsOf(pair, direction, shift);
  // A link that leads nowhere the tool may go (out of its tree, to nothing)
  // is no file: alone, it is passed over as a file of neither class is.
  *passedOver =
      IsPresent(*ends.from, EntryKind::kLinkToNothing) && ends.to->presence == Presence::kAbsent;
  if (*passedOver) return Status();
  const char* sourcePath = direction.toSjis ? pair.eucPath : pair.sjisPath;
  TextRead* ahead = text ? TakeReadAhead(sourcePath, direction.source) : nullptr;
  TextRead own(direction.source);
  if (ends.from->examined) own.listedSize = ends.from->facts.size;
  TextRead* read = ahead ? ahead : &own;
  FileTime started = ahead ? ahead->started : fs.Now();
  Source* source = nullptr;
  Status status = CheckNoTwin(fs, pair, ends);
  if (status.ok()) status = CheckPair(*ends.from, *ends.to);
  if (status.ok()) status = CheckSettled(*ends.from, started);
  if (status.ok()) status = OpenOnce(fs, ends, ahead, &source);
  if (status.ok()) {
    read->source = source;
    if (preview) {
      status = Preview(fs, *source, read, ends, text, direction);
    } else if (text) {
      status = ConvertInto(fs, *source, read, ends, direction);
    } else {
      status = Copy(fs, *source, ends);
    }
    read->source = nullptr;
    source->Close();
  }
  if (ahead) FreeReadAhead(ahead);
  return status;
}

}  // namespace

bool TransferPair(FileSystem& fs, const FilePair& pair, bool preview, TimeShift shift) {
  const Direction& direction = pair.way == Way::kToSjis ? kToSjis : kToEuc;
  bool passedOver;
  Status status =
      Attempt(fs, pair, pair.fileClass == FileClass::kText, direction, preview, shift, &passedOver);
  if (passedOver) return false;
  if (status.ok()) {
    Report(kTransferDoneLine, pair.eucPath, direction.arrow, pair.sjisPath);
    return true;
  }
  char reason[kFailureBytes];
  FormatFailure(status.failure(), reason, sizeof(reason));
  ReportFailure(kTransferFailedLine, pair.eucPath, direction.arrow, pair.sjisPath, reason);
  return false;
}
