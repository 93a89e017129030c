#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "platform/platform.h"
#include "report.h"
#include "transfer/converter.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "transfer/text_check.h"

namespace {

struct Direction {
  TextSource source;  // the side a text file is read from
  const char* arrow;  // between the EUC path and the SJIS path, whichever way the data went
};

const Direction kToSjis = {TextSource::kEuc, kToSjisArrow};
const Direction kToEuc = {TextSource::kSjis, kToEucArrow};
const int kReasonBytes = 160;

Failure Plain(const char* what) { return Failure{what, nullptr, 0, false}; }

// What tells that a file changed: whether it is there, its kind, size and
// write and creation times. The access time is left out, since reading the
// file moves it.
struct Stamp {
  bool exists;
  WIN32_FIND_DATAA data;
};

// False, saying why under `what`, when `path` is there but cannot be read.
bool TakeStamp(const char* path, const char* what, Stamp* stamp, Failure* failure) {
  *stamp = Stamp{};
  HANDLE find = FindFirstFileA(path, &stamp->data);
  stamp->exists = find != INVALID_HANDLE_VALUE;
  if (stamp->exists) {
    FindClose(find);
  } else if (!LastErrorWasNotFound()) {
    *failure = LastFailure(what);
    return false;
  }
  return true;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool SameRecord(const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
  return a.dwFileAttributes == b.dwFileAttributes && a.nFileSizeHigh == b.nFileSizeHigh &&
         a.nFileSizeLow == b.nFileSizeLow && SameTime(a.ftLastWriteTime, b.ftLastWriteTime) &&
         SameTime(a.ftCreationTime, b.ftCreationTime);
}

bool Unchanged(const char* path, const Stamp& before) {
  Stamp now;
  Failure ignored;
  if (!TakeStamp(path, "", &now, &ignored) || now.exists != before.exists) return false;
  return !now.exists || SameRecord(now.data, before.data);
}

// The source as opened is still the file its name was when stamped.
bool SourceUnchanged(const SourceFile* file, const Stamp& before) {
  WIN32_FIND_DATAA now;
  return StampSourceFile(file, &now) && SameRecord(now, before.data);
}

// Should another process change either file meanwhile, the destination is
// left as that process made it: the result might be from a source that is
// no longer there, and would overwrite an edit made after the direction was
// decided. The next run finds the files as they are then.
bool CheckUnchanged(const SourceFile* file, const Stamp& from, const char* destination,
                    const Stamp& to, Failure* failure) {
  if (SourceUnchanged(file, from) && Unchanged(destination, to)) return true;
  *failure = Plain(kChangedReason);
  return false;
}

// Without the source's times the copy would look newer than its source and
// go back over it on the next run; without its read-only attribute it would
// be writable where the source is not.
bool CarryTimesAndAttributes(const char* path, const Stamp& from, Failure* failure) {
  if (!WriteFileTimes(path, TimesOf(from.data), failure)) return false;
  if (!SetFileAttributesA(path, from.data.dwFileAttributes)) {
    *failure = LastFailure(kCannotSetAttributesReason);
    return false;
  }
  return true;
}

// Text is converted from the bytes the check read, and written only once
// the converter's output proved right.
bool FillWithText(const SourceFile* source, TextFile* file, const Direction& direction,
                  Replacement* r, Failure* failure) {
  return ConvertText(source->path, direction.source, file, failure) &&
         WriteInto(r, file->converted, file->convertedSize, failure);
}

// Fills the temporary file and gives it the source's times and attributes
// before it takes the destination's place; any step failing abandons it.
bool Replace(SourceFile* source, const char* destination, TextFile* file, const Stamp& from,
             const Stamp& to, const Direction& direction, Failure* failure) {
  Replacement r;
  if (!BeginReplacement(destination, source, &r, failure)) return false;
  bool filled =
      file ? FillWithText(source, file, direction, &r, failure) : CopyInto(source, &r, failure);
  if (filled && CloseReplacement(&r, failure) &&
      CarryTimesAndAttributes(r.tempPath, from, failure) &&
      CheckUnchanged(source, from, destination, to, failure) &&
      CommitReplacement(&r, to.exists ? CommitMode::kReplace : CommitMode::kNew, failure))
    return true;
  AbandonReplacement(&r);
  return false;
}

bool IsDirectoryStamp(const Stamp& stamp) {
  return stamp.exists && (stamp.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every reason a transfer can fail that is known before any byte moves.
// Only a regular file is ever a source, and only a regular file, or
// nothing, is ever replaced.
bool CheckPair(const char* source, const char* destination, const Stamp& from, const Stamp& to,
               Failure* failure) {
  if (!from.exists) {
    *failure = Failure{kSourceUnreadableReason, kNotFoundCause, 0, false};
  } else if (!IsRegularFile(source)) {
    *failure = Plain(kSourceNotRegularReason);
  } else if (IsDirectoryStamp(to)) {
    *failure = Plain(kPartnerIsDirectoryReason);
  } else if (to.exists && !IsRegularFile(destination)) {
    *failure = Plain(kPartnerNotRegularReason);
  } else if (to.exists && (to.data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    // Kept as it is, even for a caller the system would let through.
    *failure = Plain(kReadOnlyDestinationReason);
  } else {
    return true;
  }
  return false;
}

// On a coarse clock an edit made during the copy may leave the source's
// time as it was, so a source written within one step of the start waits.
bool CheckSettled(const Stamp& from, const FILETIME& started, Failure* failure) {
  if (!MayStillBeWritten(TimesOf(from.data), started)) return true;
  *failure = Plain(kStillBeingWrittenReason);
  return false;
}

// The source is opened once, and is the file its name was when stamped; a
// text file is then read once, for the check and the conversion, and
// nothing of a refused file is touched.
bool CheckSource(SourceFile* source, const Stamp& from, TextFile* file, const Direction& direction,
                 Failure* failure) {
  if (!SourceUnchanged(source, from)) {
    *failure = Plain(kChangedReason);
    return false;
  }
  if (!file) return true;
  TextVerdict verdict = ReadTextFile(source, direction.source, file);
  if (verdict.result == TextVerdict::kFaithful) return true;
  if (verdict.result == TextVerdict::kUnreadable) {
    *failure = file->unreadable;
  } else {
    *failure = Failure{verdict.reason, nullptr, verdict.line, true};
  }
  return false;
}

// A link that leads nowhere the tool may go (out of its tree, to nothing)
// is no file: alone, it is passed over as a file of neither class is.
bool IsLinkToNothing(const char* path) {
  return GetFileAttributesA(path) == FILE_ATTRIBUTE_REPARSE_POINT;
}

// How a transfer went; only a failed one has a `failure` to tell.
enum class Outcome { kDone, kFailed, kPassedOver };

Outcome Attempt(const char* source, const char* destination, bool text, const Direction& direction,
                bool preview, Failure* failure) {
  // Both files as they were before any byte moved. The source's times are
  // the ones the destination gets, so a source edited meanwhile stays newer.
  FILETIME started;
  GetSystemTimeAsFileTime(&started);
  Stamp from, to;
  if (!TakeStamp(source, kSourceUnreadableReason, &from, failure) ||
      !TakeStamp(destination, kCannotExamineDestinationReason, &to, failure))
    return Outcome::kFailed;
  if (!from.exists && !to.exists && IsLinkToNothing(source) &&
      GetFileAttributesA(destination) == INVALID_FILE_ATTRIBUTES)
    return Outcome::kPassedOver;
  SourceFile sourceFile;
  if (!CheckPair(source, destination, from, to, failure) || !CheckSettled(from, started, failure) ||
      !OpenSourceFile(source, &sourceFile, failure))
    return Outcome::kFailed;
  TextFile textFile;
  TextFile* file = text ? &textFile : nullptr;
  bool done =
      CheckSource(&sourceFile, from, file, direction, failure) &&
      (preview ? CheckReplacement(destination, failure) && (!text || CheckConverter(failure))
               : Replace(&sourceFile, destination, file, from, to, direction, failure));
  CloseSourceFile(&sourceFile);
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
void ReportTransfer(const Direction& direction, const char* eucPath, const char* sjisPath,
                    const char* reason) {
  if (reason) {
    ReportFailure(kTransferFailedLine, eucPath, direction.arrow, sjisPath, reason);
  } else {
    Report(kTransferDoneLine, eucPath, direction.arrow, sjisPath);
  }
}

void Transfer(const char* source, const char* destination, const char* eucPath,
              const char* sjisPath, const Direction& direction, bool preview) {
  bool text = IsTextFile(source);
  if (!text && !IsBinaryFile(source)) return;
  Failure failure{};
  Outcome outcome = Attempt(source, destination, text, direction, preview, &failure);
  if (outcome == Outcome::kDone) ReportTransfer(direction, eucPath, sjisPath, nullptr);
  if (outcome != Outcome::kFailed) return;
  char reason[kReasonBytes];
  DescribeFailure(failure, reason, sizeof(reason));
  ReportTransfer(direction, eucPath, sjisPath, reason);
}

}  // namespace

void TransferEucToSjis(const char* eucPath, const char* sjisPath, bool preview) {
  Transfer(eucPath, sjisPath, eucPath, sjisPath, kToSjis, preview);
}

void TransferSjisToEuc(const char* eucPath, const char* sjisPath, bool preview) {
  Transfer(sjisPath, eucPath, eucPath, sjisPath, kToEuc, preview);
}
