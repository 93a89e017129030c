#include "transfer/file_times.h"

#include <algorithm>
#include <cstdint>

namespace {

// The steps in which file systems keep write times, in 100 ns units, the
// coarsest first: 2 s (FAT), 1 s (ext4 with small inodes, HFS+, many NAS
// shares), 10 ms (exFAT).
const uint64_t kCoarseSteps[] = {20000000, 10000000, 100000};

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
int CompareWriteTimes(FileTime a, FileTime b) {
  uint64_t step = std::max(StepOf(a), StepOf(b));
  if ((a > b ? a - b : b - a) < step) return 0;
  return a > b ? 1 : -1;
}

// A write within the step after the source's time would leave the time as
// it is, so the check after the copy could not see it: the copy might hold
// two versions mixed.
bool MayStillBeWritten(FileTime written, FileTime started) {
  uint64_t step = StepOf(written);
  // A time more than a step ahead of the clock is no write in progress but
  // a clock set otherwise, and would hold the file back for ever.
  return step > 1 && started < written + step && written < started + step;
}
