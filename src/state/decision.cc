#include "state/decision.h"

#include "transfer/file_times.h"

namespace {

bool Known(const FileId& id) { return id.volume != 0 || id.index != 0; }

// Both changed, or both new: the newer goes as without a record, also
// where times apart by a whole-hour shift leave it in doubt: the loser is
// kept either way.
Outcome Conflict(Way today) {
  bool toEuc = today == Way::kToEuc || today == Way::kDoubtToEuc;
  return toEuc ? Outcome::kConflictToEuc : Outcome::kConflictToSjis;
}

// A pair recorded in step, both of whose sides were files then.
Outcome FromRecord(const RecordEntry& recorded, const SideNow& euc, const SideNow& sjis,
                   const DecisionContext& context, Way today) {
  bool eucGone = euc.holds == Holds::kNothing;
  bool sjisGone = sjis.holds == Holds::kNothing;
  bool eucChanged = !eucGone && SideChanged(recorded.euc, euc.state, context.eucIdsStable);
  bool sjisChanged = !sjisGone && SideChanged(recorded.sjis, sjis.state, context.sjisIdsStable);
  if (eucGone && sjisGone) return Outcome::kDropRecord;
  // An edit beats a deletion.
  if (eucGone) return context.deleteGone && !sjisChanged ? Outcome::kDeleteOnSjis : Outcome::kToEuc;
  if (sjisGone) return context.deleteGone && !eucChanged ? Outcome::kDeleteOnEuc : Outcome::kToSjis;
  if (eucChanged && sjisChanged) return Conflict(today);
  if (eucChanged) return Outcome::kToSjis;
  if (sjisChanged) return Outcome::kToEuc;
  return Outcome::kNothing;
}

}  // namespace

bool SideChanged(const SideState& recorded, const SideState& now, bool idsStable) {
  if (recorded.size != now.size || CompareWriteTimes(recorded.write, now.write) != 0) return true;
  // Another volume is the tree moved or mounted otherwise, not an edit.
  return idsStable && Known(recorded.id) && Known(now.id) && recorded.id.volume == now.id.volume &&
         recorded.id.index != now.id.index;
}

Outcome DecideFromRecord(const RecordEntry* recorded, const SideNow& euc, const SideNow& sjis,
                         const DecisionContext& context, Way today) {
  // A side that cannot be examined, or holds no file to decide on, is as
  // without a record: its line says what stands in the way.
  if (today == Way::kUnexamined || !context.recordExists || euc.holds == Holds::kOther ||
      sjis.holds == Holds::kOther)
    return Outcome::kToday;
  bool bothThere = euc.holds == Holds::kFile && sjis.holds == Holds::kFile;
  // Both sides made since the last run: they might hold two edits.
  if (!recorded) return bothThere ? Conflict(today) : Outcome::kToday;
  // Never settled, so nothing of it was the last run's to remember.
  if (!recorded->inStep || !recorded->euc.present || !recorded->sjis.present)
    return Outcome::kToday;
  return FromRecord(*recorded, euc, sjis, context, today);
}

SideShifts SplitShift(TimeShift shift, bool eucKeepsLocalTimes, bool sjisKeepsLocalTimes) {
  if (sjisKeepsLocalTimes) return SideShifts{0, shift};
  if (eucKeepsLocalTimes) return SideShifts{-shift, 0};
  return SideShifts{0, 0};
}

FileTime TrueWriteTime(FileTime write, TimeShift sideShift) { return Shifted(write, -sideShift); }
