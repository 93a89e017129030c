#include "transfer/time_shift.h"

#include <cstdio>
#include <cstdlib>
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

// A shift in whole quarter hours, or 0.
int QuartersOf(int64_t difference) {
  int64_t quarters = (difference + (difference < 0 ? -1 : 1) * kQuarterHour / 2) / kQuarterHour;
  if (quarters == 0 || std::llabs(quarters) > ShiftTally::kMostQuarters) return 0;
  if (std::llabs(difference - quarters * kQuarterHour) >= kFatStep) return 0;
  return static_cast<int>(quarters);
}

// The survey's walk: both trees from the roots down, pairing names as the
// walk does (the exact spelling, or the one name of each side's case
// group), into the directories both sides hold. Whatever cannot be listed,
// opened or examined is left out: the run itself says so.
class Survey {
 public:
  Survey(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot, const NameFilter* excluded)
      : fs_(fs), roots_{eucRoot, sjisRoot}, excluded_(excluded) {}

  void Walk(Dir* euc, Dir* sjis) {
    DirEntry* eucList = nullptr;
    DirEntry* sjisList = nullptr;
    Failure failure;
    NameIndex eucIndex;
    NameIndex sjisIndex;
    if (ListDir(fs_, euc, &eucList, &failure) == ListResult::kListed &&
        ListDir(fs_, sjis, &sjisList, &failure) == ListResult::kListed && eucIndex.Build(eucList) &&
        sjisIndex.Build(sjisList)) {
      SetAsideExcludedNames(excluded_, eucList);
      SetAsideExcludedNames(excluded_, sjisList);
      for (DirEntry* e = eucList; e; e = e->next) {
        if (e->matched) continue;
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

  ShiftTally tally;

 private:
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

  FileSystem* fs_;
  Dir* roots_[2];
  const NameFilter* excluded_;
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
  bool sjisLocal = fs->KeepsLocalTimes(sjisRoot);
  if (!sjisLocal && !fs->KeepsLocalTimes(eucRoot)) return 0;
  Survey survey(fs, eucRoot, sjisRoot, excluded);
  survey.Walk(eucRoot, sjisRoot);
  TimeShift shift = survey.tally.Shift();
  if (shift == 0) return 0;
  // The line tells the local side's times against the other's.
  int64_t minutes = (sjisLocal ? shift : -shift) / (60 * 10000000LL);
  char amount[16];
  snprintf(amount, sizeof(amount), "%c%d:%02d", minutes < 0 ? '-' : '+',
           static_cast<int>(std::llabs(minutes) / 60), static_cast<int>(std::llabs(minutes) % 60));
  Report(kTimeShiftLine, fs->PathOf(sjisLocal ? sjisRoot : eucRoot), amount);
  return shift;
}
