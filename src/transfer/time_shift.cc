#include "transfer/time_shift.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "messages.h"
#include "report.h"
#include "transfer/file_class.h"
#include "transfer/file_times.h"
#include "tree/dir_snapshot.h"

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

// The survey's walk: both trees from the roots down, pairing names as the
// walk does (the exact spelling, or the one name of each side's case
// group), into the directories both sides hold. Whatever cannot be listed,
// opened or examined is left out: the run itself says so.
class Survey {
 public:
  Survey(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot) : fs_(fs), roots_{eucRoot, sjisRoot} {}

  void Walk(Dir* euc, Dir* sjis) {
    DirEntry* eucList = nullptr;
    DirEntry* sjisList = nullptr;
    Failure failure;
    NameIndex eucIndex;
    NameIndex sjisIndex;
    if (ListDir(fs_, euc, &eucList, &failure) == ListResult::kListed &&
        ListDir(fs_, sjis, &sjisList, &failure) == ListResult::kListed && eucIndex.Build(eucList) &&
        sjisIndex.Build(sjisList)) {
      for (DirEntry* e = eucList; e; e = e->next) {
        const char* name = NameOf(*e);
        DirEntry* s = sjisIndex.FindExact(name);
        if (!s && eucIndex.CountGroup(name) == 1 && sjisIndex.CountGroup(name) == 1)
          s = sjisIndex.FindUnmatched(name);
        if (!s) continue;
        s->matched = true;
        if (IsDirectory(*e) && IsDirectory(*s)) {
          Descend(euc, *e, sjis, *s);
        } else if (!IsTemporaryName(name) && (IsTextFile(name) || IsBinaryFile(name))) {
          Count(euc, &e->entry, sjis, &s->entry);
        }
      }
    }
    FreeList(eucList);
    FreeList(sjisList);
  }

  bool IsRoot(const Dir* dir) const {
    return fs_->SameDirectory(dir, roots_[0]) || fs_->SameDirectory(dir, roots_[1]);
  }

  void Descend(Dir* euc, const DirEntry& e, Dir* sjis, const DirEntry& s) {
    Failure failure;
    Dir* eucSub;
    Dir* sjisSub;
    if (!fs_->OpenChild(euc, e.entry, &eucSub, &failure)) return;
    if (fs_->OpenChild(sjis, s.entry, &sjisSub, &failure)) {
      if (!IsRoot(eucSub) && !IsRoot(sjisSub)) Walk(eucSub, sjisSub);
      fs_->Release(sjisSub);
    }
    fs_->Release(eucSub);
  }

  static bool HasTimes(const Entry& entry) {
    return entry.look == Entry::kThere && entry.examined &&
           (entry.facts.kind == EntryKind::kFile || entry.facts.kind == EntryKind::kLink);
  }

  void Examine(Dir* dir, Entry* entry) {
    if (entry->look == Entry::kThere && !entry->examined) fs_->Examine(dir, entry);
  }

  void Count(Dir* euc, Entry* e, Dir* sjis, Entry* s) {
    Examine(euc, e);
    Examine(sjis, s);
    if (HasTimes(*e) && HasTimes(*s)) tally.Add(e->facts.times.write, s->facts.times.write);
  }

 public:
  ShiftTally tally{LocalZoneQuarters()};

 private:
  FileSystem* fs_;
  Dir* roots_[2];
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
Reckoning FindTimeShift(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot) {
  Reckoning reckoning;
  bool sjisLocal = fs->KeepsLocalTimes(sjisRoot);
  if (!sjisLocal && !fs->KeepsLocalTimes(eucRoot)) return reckoning;
  Survey survey(fs, eucRoot, sjisRoot);
  survey.Walk(eucRoot, sjisRoot);
  TimeShift shift = survey.tally.Shift();
  reckoning = Reckoning{shift, true, LocalZoneQuarters()};
  if (shift == 0) return reckoning;
  // The line tells the local side's times against the other's.
  int64_t minutes = (sjisLocal ? shift : -shift) / (60 * 10000000LL);
  char amount[16];
  snprintf(amount, sizeof(amount), "%c%d:%02d", minutes < 0 ? '-' : '+',
           static_cast<int>(std::llabs(minutes) / 60), static_cast<int>(std::llabs(minutes) % 60));
  Report(kTimeShiftLine, fs->PathOf(sjisLocal ? sjisRoot : eucRoot), amount);
  return reckoning;
}
