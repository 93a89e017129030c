#include "transfer/time_shift.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "messages.h"
#include "report.h"
#include "transfer/file_class.h"
#include "transfer/file_pair.h"
#include "transfer/file_times.h"
#include "tree/tree_reconciler.h"

namespace {

const int64_t kQuarterHour = 900 * 10000000LL;
// FAT keeps times in 2 s steps: the copy's time is the source's rounded.
const int64_t kFatStep = 2 * 10000000LL;

// A shift in whole quarter hours, or 0.
int QuartersOf(int64_t difference) {
  int64_t quarters = (difference + (difference < 0 ? -1 : 1) * kQuarterHour / 2) / kQuarterHour;
  if (quarters == 0 || std::llabs(quarters) > ShiftTally::kMostQuarters) return 0;
  if (std::llabs(difference - quarters * kQuarterHour) >= kFatStep) return 0;
  return static_cast<int>(quarters);
}

// A quiet listener of the walk (WalkMode::kSurvey), which pairs names and
// enters directories as the run will: it looks at the pairs both sides
// hold whose names are of a file class, and tallies their write times.
// Whatever cannot be listed, opened or examined is left out: the run itself
// says so.
class Survey final : public FileHandler {
 public:
  explicit Survey(FileSystem* fs) : fs_(fs) {}

  bool Transfers(const char* name) const override { return OfAClass(name); }

  void HandleFilePair(FilePair* pair) override {
    if (PairSides(pair->kind) != PAIR_BOTH) return;
    if (!OfAClass(pair->euc.name) && !OfAClass(pair->sjis.name)) return;
    ExamineIfNeeded(*fs_, *pair->eucDir, &pair->euc);
    ExamineIfNeeded(*fs_, *pair->sjisDir, &pair->sjis);
    if (HasTimes(pair->euc) && HasTimes(pair->sjis))
      tally.Add(pair->euc.facts.times.write, pair->sjis.facts.times.write);
  }

  ShiftTally tally;

 private:
  static bool OfAClass(const char* name) { return ClassOf(name) != FileClass::kNeither; }
  static bool HasTimes(const Entry& entry) {
    return entry.examined &&
           (IsPresent(entry, EntryKind::kFile) || IsPresent(entry, EntryKind::kLink));
  }

  FileSystem* fs_;
};

}  // namespace

FileTime Shifted(FileTime time, TimeShift by) {
  if (by < 0) {
    uint64_t back = static_cast<uint64_t>(-by);
    return time > back ? time - back : 0;
  }
  uint64_t ahead = static_cast<uint64_t>(by);
  FileTime most = std::numeric_limits<FileTime>::max();
  return time < most - ahead ? time + ahead : most;
}

void ShiftTally::Add(FileTime euc, FileTime sjis) {
  if (CompareWriteTimes(euc, sjis) == 0) return;
  ++differing_;
  int64_t difference =
      sjis > euc ? static_cast<int64_t>(sjis - euc) : -static_cast<int64_t>(euc - sjis);
  int quarters = QuartersOf(difference);
  if (quarters != 0) ++byQuarters_[quarters + kMostQuarters];
}

TimeShift ShiftTally::Shift() const {
  int best = 0;
  for (int i = 1; i < 2 * kMostQuarters + 1; ++i) {
    if (byQuarters_[i] > byQuarters_[best]) best = i;
  }
  int count = byQuarters_[best];
  if (count < kFewestShifted || 2 * count <= differing_) return 0;
  return (best - kMostQuarters) * kQuarterHour;
}

// The survey costs a second listing and look at every pair, paid only where
// a volume keeps local times: sticks are small. It sees every pair before
// the first is decided, so no transfer waits and no line moves.
TimeShift FindTimeShift(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot, const NameFilter* excluded) {
  bool sjisLocal = fs->KeepsLocalTimes(*sjisRoot);
  if (!sjisLocal && !fs->KeepsLocalTimes(*eucRoot)) return 0;
  Survey survey(fs);
  TreeReconciler walk(fs, &survey, WalkMode::kSurvey, excluded);
  walk.ReconcileRoots(eucRoot, sjisRoot);
  TimeShift shift = survey.tally.Shift();
  if (shift == 0) return 0;
  // The line tells the local side's times against the other's.
  int64_t minutes = (sjisLocal ? shift : -shift) / (60 * 10000000LL);
  char amount[16];
  snprintf(amount, sizeof(amount), "%c%d:%02d", minutes < 0 ? '-' : '+',
           static_cast<int>(std::llabs(minutes) / 60), static_cast<int>(std::llabs(minutes) % 60));
  Report(kTimeShiftLine, (sjisLocal ? sjisRoot : eucRoot)->path(), amount);
  return shift;
}
