#include "transfer/converter.h"

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "platform/threads.h"
#include "transfer/conversion_batch.h"
#include "transfer/conversion_model.h"

const char* const kEucToSjisOptions[] = {"-E", "-s", "-x", "-m0", nullptr};
const char* const kSjisToEucOptions[] = {"-S", "-e", "-d", "-x", "-m0", nullptr};

namespace {

// The converter's program; on Windows the 32-bit build of nkf that the zip
// ships as nkf32.exe.
#ifdef _WIN32
const char kConverterProgram[] = "nkf32";
#else
const char kConverterProgram[] = "nkf";
#endif

// The converter for `source`'s direction, never given a path.
bool StartConverter(TextSource source, ChildProcess* child, Failure* failure) {
  const char* const* options = source == TextSource::kEuc ? kEucToSjisOptions : kSjisToEucOptions;
  switch (StartChild(kConverterProgram, options, child, failure)) {
    case ChildStart::kStarted:
      return true;
    case ChildStart::kNotFound:
      return FailPlainly(failure, kConverterMissingReason);
    case ChildStart::kLineTooLong:
      return FailPlainly(failure, kConverterTooLongReason);
    case ChildStart::kFailed:
      failure->what = kCannotStartConverterReason;
      return false;
  }
  return false;
}

// True when the converter exited 0.
bool WaitForConverter(ChildProcess* child, Failure* failure) {
  ChildEnd end;
  if (!WaitForChild(child, &end, failure)) {
    failure->what = kCannotWaitForConverterReason;
    return false;
  }
  if (!end.signaled && end.number == 0) return true;
  *failure = Failure{kConverterFailedReason, end.signaled ? kKilledBySignalCause : kExitStatusCause,
                     end.number, true};
  return false;
}

const size_t kFirstCapacity = 65536;

bool Grow(TextFile* file, size_t needed) {
  if (needed <= file->capacity) return true;
  size_t capacity = file->capacity ? file->capacity : kFirstCapacity;
  while (capacity < needed) capacity *= 2;
  char* bytes = static_cast<char*>(realloc(file->bytes, capacity));
  if (!bytes) return false;
  file->bytes = bytes;
  file->capacity = capacity;
  return true;
}

struct Reading {
  TextFile* file;
  TextCheck* check;
};

bool Keep(void* context, const char* data, size_t size) {
  Reading* reading = static_cast<Reading*>(context);
  TextFile* file = reading->file;
  if (!reading->check->Feed(data, size)) return false;
  if (file->size + size > kMaxTextBytes) {
    file->tooLarge = true;
    file->unreadable = Failure{kTextTooLargeReason, nullptr, 0, false};
    return false;
  }
  if (!Grow(file, file->size + size)) {
    file->outOfMemory = true;
    return false;
  }
  memcpy(file->bytes + file->size, data, size);
  file->size += size;
  return true;
}

// Feeds the text to the converter on a thread of its own, so that the
// converter's output is read while its input is written.
struct Feed {
  ChildProcess* child;
  const char* data;
  size_t size;
};

void FeedConverter(void* context) {
  Feed* feed = static_cast<Feed*>(context);
  WriteToChild(feed->child, feed->data, feed->size);
  CloseChildInput(feed->child);
}

// Reads the converter's output to its end and compares it with `expected`;
// what does not match is read on and dropped, so that the converter
// finishes and its own failure, if any, is known.
bool ReadAndCompare(ChildProcess* child, const char* expected, size_t size, bool* same,
                    Failure* failure) {
  char buffer[16384];
  size_t matched = 0;
  *same = true;
  for (;;) {
    long n = ReadFromChild(child, buffer, sizeof(buffer), failure);
    if (n < 0) {
      failure->what = kCannotReadConverterReason;
      return false;
    }
    if (n == 0) break;
    size_t count = static_cast<size_t>(n);
    if (*same && (count > size - matched || memcmp(buffer, expected + matched, count) != 0))
      *same = false;
    if (*same) matched += count;
  }
  if (matched != size) *same = false;
  return true;
}

// Reads until the end, a failed read, or a check that wants no more.
bool ReadWhole(FileSystem* fs, Source* source, Reading* reading, Failure* failure) {
  char buffer[65536];
  for (;;) {
    long n = fs->ReadSource(source, buffer, sizeof(buffer), failure);
    if (n < 0) return false;
    if (n == 0 || !Keep(reading, buffer, static_cast<size_t>(n))) return true;
  }
}

}  // namespace

bool CheckConverter(Failure* failure) {
  return ProgramExists(kConverterProgram) || FailPlainly(failure, kConverterMissingReason);
}

TextFile::~TextFile() {
  free(bytes);
  free(converted);
}

TextVerdict ReadTextFile(FileSystem* fs, Source* source, TextSource side, TextFile* file) {
  TextCheck check(side);
  Reading reading{file, &check};
  if (!ReadWhole(fs, source, &reading, &file->unreadable) || file->tooLarge)
    return {TextVerdict::kUnreadable, nullptr, 0};
  TextVerdict verdict = check.Finish();
  if (verdict.result == TextVerdict::kFaithful && file->outOfMemory) {
    file->unreadable = Failure{kSourceUnreadableReason, kOutOfMemoryCause, 0, false};
    return {TextVerdict::kUnreadable, nullptr, 0};
  }
  return verdict;
}

bool ConvertThrough(TextSource source, const char* input, size_t size, const char* expected,
                    size_t expectedSize, Failure* failure) {
  ChildProcess child;
  if (!StartConverter(source, &child, failure)) return false;
  Feed feed{&child, input, size};
  Thread* feeder = StartThread(FeedConverter, &feed);
  if (!feeder) CloseChildInput(&child);
  bool same = false;
  Failure readFailure{};
  bool read = ReadAndCompare(&child, expected, expectedSize, &same, &readFailure);
  if (feeder) JoinThread(feeder);
  if (!WaitForConverter(&child, failure)) return false;
  if (!feeder) {
    *failure = Failure{kCannotConvertReason, kOutOfMemoryCause, 0, false};
  } else if (!read) {
    *failure = readFailure;
  } else if (!same) {
    *failure = Failure{kConverterDiffersReason, nullptr, 0, false};
  }
  return feeder && read && same;
}

bool ConvertText(const char* path, TextSource source, TextFile* file, Failure* failure) {
  if (TakeConvertedAhead(path, source, file)) return true;
  free(file->converted);
  file->converted = static_cast<char*>(malloc(ConvertedBound(file->size) + 1));
  if (!file->converted) {
    *failure = Failure{kCannotConvertReason, kOutOfMemoryCause, 0, false};
    return false;
  }
  if (!ModelConversion(source, file->bytes, file->size, file->converted, &file->convertedSize)) {
    *failure = Failure{kConverterDiffersReason, nullptr, 0, false};
    return false;
  }
  return ConvertThrough(source, file->bytes, file->size, file->converted, file->convertedSize,
                        failure);
}
