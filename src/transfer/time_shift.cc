#include "transfer/time_shift.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The difference between two times, `later` less `earlier`.
int64_t Difference(FileTime earlier, FileTime later) {
  return later > earlier ? static_cast<int64_t>(later - earlier)
                         : -static_cast<int64_t>(earlier - later);
}

// Whether `difference` is, within FAT's 2 s step, a whole number of quarter
// hours no more than kMostQuarters: `*quarters` says how many.
bool InQuarters(int64_t difference, int* quarters) {
  int64_t nearest = (difference + (difference < 0 ? -1 : 1) * kQuarterHour / 2) / kQuarterHour;
  if (std::llabs(nearest) > ShiftTally::kMostQuarters) return false;
  if (std::llabs(difference - nearest * kQuarterHour) >= kFatStep) return false;
  *quarters = static_cast<int>(nearest);
  return true;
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

  ShiftTally tally{LocalZoneQuarters()};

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

bool ClockCanExplain(int quarters, int localQuarters) {
  int most = ShiftTally::kMostQuarters;
  if (quarters < -most || quarters > most) return false;
  if (quarters % 4 == 0) return true;
  int local = std::abs(localQuarters), shift = std::abs(quarters);
  return shift == local || shift == local - 4 || shift == local + 4;
}

void ShiftTally::Add(FileTime euc, FileTime sjis) {
  ++pairs_;
  int quarters;
  if (CompareWriteTimes(euc, sjis) == 0) {
    ++byQuarters_[kMostQuarters];
  } else if (InQuarters(Difference(euc, sjis), &quarters) && quarters != 0 &&
             ClockCanExplain(quarters, local_)) {
    ++byQuarters_[quarters + kMostQuarters];
  }
}

TimeShift ShiftTally::Shift() const {
  int best = 0;
  for (int i = 1; i < 2 * kMostQuarters + 1; ++i) {
    if (i != kMostQuarters && byQuarters_[i] > byQuarters_[best]) best = i;
  }
  int count = byQuarters_[best];
  if (best == kMostQuarters || count < kFewestShifted || 2 * count <= pairs_) return 0;
  return (best - kMostQuarters) * kQuarterHour;
}

bool InDoubt(const Reckoning& reckoning, FileTime euc, FileTime sjis) {
  if (!reckoning.local) return false;
  int64_t difference = Difference(euc, sjis);
  int quarters;
  return std::llabs(difference - reckoning.shift) >= kFatStep &&
         InQuarters(difference, &quarters) && ClockCanExplain(quarters, reckoning.localQuarters);
}

// The survey runs before any thread, so the C library's shared results
// serve.
int LocalZoneQuarters() {
  time_t now = time(nullptr);
  struct tm local = *localtime(&now);
  struct tm utc = *gmtime(&now);
  int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                          : local.tm_yday - utc.tm_yday;
  int minutes = days * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
  return (minutes + (minutes < 0 ? -7 : 7)) / 15;
}

// The survey costs a second listing and look at every pair, paid only where
// a volume keeps local times: sticks are small. It sees every pair before
// the first is decided, so no transfer waits and no line moves.
Reckoning FindTimeShift(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot, const NameFilter* excluded) {
  Reckoning reckoning;
  bool sjisLocal = fs->KeepsLocalTimes(*sjisRoot);
  if (!sjisLocal && !fs->KeepsLocalTimes(*eucRoot)) return reckoning;
  Survey survey(fs);
  TreeReconciler walk(fs, &survey, WalkMode::kSurvey, excluded);
  walk.ReconcileRoots(eucRoot, sjisRoot);
  TimeShift shift = survey.tally.Shift();
  reckoning = Reckoning{shift, true, LocalZoneQuarters()};
  if (shift == 0) return reckoning;
  // The line tells the local side's times against the other's.
  int64_t minutes = (sjisLocal ? shift : -shift) / (60 * 10000000LL);
  char amount[16];
  snprintf(amount, sizeof(amount), "%c%d:%02d", minutes < 0 ? '-' : '+',
           static_cast<int>(std::llabs(minutes) / 60), static_cast<int>(std::llabs(minutes) % 60));
  Report(kTimeShiftLine, (sjisLocal ? sjisRoot : eucRoot)->path(), amount);
  return reckoning;
}
