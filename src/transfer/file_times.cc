#include "transfer/file_times.h"

#include <algorithm>
#include <cstdint>

#include "messages.h"
#include "platform/platform.h"

FileTimes TimesOf(const WIN32_FIND_DATAA& data) {
  return FileTimes{data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime};
}

bool ReadFileTimes(const char* path, FileTimes* out) {
  Failure ignored;
  return ReadTimes(path, out, &ignored) == TimesRead::kRead;
}

TimesRead ReadTimes(const char* path, FileTimes* out, Failure* failure) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (LastErrorWasNotFound()) return TimesRead::kNone;
    *failure = LastFailure(kCannotExamine);
    return TimesRead::kUnreadable;
  }
  FindClose(find);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return TimesRead::kNone;
  *out = TimesOf(data);
  return TimesRead::kRead;
}

namespace {

// Directories can be opened only with backup semantics, which the NT family
// alone knows.
DWORD OpenFlags() { return IsNtFamily() ? FILE_FLAG_BACKUP_SEMANTICS : 0; }

}  // namespace

bool WriteFileTimes(const char* path, const FileTimes& times, Failure* failure) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            OpenFlags(), nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(failure, kCannotSetTimesReason);
  bool ok = SetFileTime(file, &times.creationTime, &times.lastAccessTime, &times.lastWriteTime) ||
            Fail(failure, kCannotSetTimesReason);
  CloseHandle(file);
  return ok;
}

namespace {

// The steps in which file systems keep write times, in 100 ns units, the
// coarsest first: 2 s (FAT), 1 s (ext4 with small inodes, HFS+, many NAS
// shares), 10 ms (exFAT).
const uint64_t kCoarseSteps[] = {20000000, 10000000, 100000};

uint64_t Units(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The coarsest step that `units` is a whole multiple of; one unit if none.
uint64_t StepOf(uint64_t units) {
  for (uint64_t step : kCoarseSteps) {
    if (units % step == 0) return step;
  }
  return 1;
}

}  // namespace

// A copy on a coarse file system holds the source's time rounded, up or
// down, to a whole step. So two times closer than the step of the coarser
// one are the same time; any other difference, a single unit included,
// is a change.
int CompareWriteTimes(const FileTimes& a, const FileTimes& b) {
  uint64_t x = Units(a.lastWriteTime);
  uint64_t y = Units(b.lastWriteTime);
  uint64_t step = std::max(StepOf(x), StepOf(y));
  if ((x > y ? x - y : y - x) < step) return 0;
  return x > y ? 1 : -1;
}

// A write within the step after the source's time would leave the time as
// it is, so the check after the copy could not see it: the copy might hold
// two versions mixed.
bool MayStillBeWritten(const FileTimes& source, const FILETIME& started) {
  uint64_t written = Units(source.lastWriteTime);
  uint64_t step = StepOf(written);
  // A time more than a step ahead of the clock is no write in progress but
  // a clock set otherwise, and would hold the file back for ever.
  return step > 1 && Units(started) < written + step && written < Units(started) + step;
}

namespace {

const uint64_t kHour = 36000000000;

}  // namespace

bool IsLeftOver(const WIN32_FIND_DATAA& data) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t changed = std::max(Units(data.ftLastWriteTime), Units(data.ftCreationTime));
  return Units(now) >= changed + kHour;
}
