// What the record of the last run changes in the way a pair goes. Without a
// record of the roots, or for a pair the last run left out of step, the
// rules of a run without one decide (the way DecideWay gives); for a pair
// recorded in step, a side that changed since wins, an edit beats a
// deletion, and where both sides changed nothing of either edit is lost.
#ifndef DORVANE_STATE_DECISION_H_
#define DORVANE_STATE_DECISION_H_

#include "state/record.h"
#include "transfer/file_pair.h"
#include "transfer/time_shift.h"

// What one side of a pair holds now.
enum class Holds : uint8_t {
  kNothing,
  kFile,   // a regular file, or a link to one beneath its root
  kOther,  // a directory, a link to nothing, a pipe: no file to decide on
};

struct SideNow {
  Holds holds;
  SideState state;  // with kFile: as the run examined it, times as SideState keeps them
};

// What the run knows besides the pair.
struct DecisionContext {
  bool recordExists;  // a record of the two roots was read: not a first run
  bool deleteGone;    // --delete: a file whose partner was deleted follows it
  // Whether each volume keeps a file's identity from run to run: not one
  // that keeps local times (FAT), whose numbers a mount makes up.
  bool eucIdsStable;
  bool sjisIdsStable;
};

enum class Outcome : uint8_t {
  kToday,    // as without a record: the way DecideWay gave
  kNothing,  // nothing moves; the pair is in step as it is now
  kToSjis,   // the EUC side changed, the other did not: even from an older file
  kToEuc,
  // Both sides changed since, or both appeared since the last run: the way
  // the newer side goes. Where the converted bytes are equal nothing moves
  // and the pair is in step; where not, the destination is first kept as a
  // conflict copy. With equal times the EUC side goes, the SJIS side kept.
  kConflictToSjis,
  kConflictToEuc,
  // The file on that side is unchanged and its partner deleted: removed.
  kDeleteOnSjis,
  kDeleteOnEuc,
  kDropRecord,  // both sides gone: nothing to do, nothing to record
};

// Whether a side holds other than the record says: another size, another
// write time (within the coarser clock's step, CompareWriteTimes), or, on
// a volume whose identities last, another file of the same volume.
bool SideChanged(const SideState& recorded, const SideState& now, bool idsStable);

// `recorded` is the pair's entry, null where the record has none; `today`
// the way the rules without a record give.
Outcome DecideFromRecord(const RecordEntry* recorded, const SideNow& euc, const SideNow& sjis,
                         const DecisionContext& context, Way today);

// How far each side's times read ahead of the true time in this run: the
// run's shift (FindTimeShift) is the side's whose volume keeps local
// times, the SJIS side's when both do.
struct SideShifts {
  TimeShift euc;
  TimeShift sjis;
};
SideShifts SplitShift(TimeShift shift, bool eucKeepsLocalTimes, bool sjisKeepsLocalTimes);

// A write time as the record keeps it: with the side's shift taken out, so
// that a volume read an hour later (summer time) or on another machine
// still holds the recorded times.
FileTime TrueWriteTime(FileTime write, TimeShift sideShift);

#endif  // DORVANE_STATE_DECISION_H_
