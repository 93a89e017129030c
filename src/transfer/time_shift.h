// A volume that keeps local times (FAT, exFAT) reads shifted wherever the
// reader's local time is not the writer's: a stick written in Japan reads
// nine hours ahead on a machine kept in UTC, and one written before summer
// time began an hour behind. The pairs' write times tell the shift before
// the run; it is then taken out of every comparison and put into every time
// carried, so that the volume's files keep one reckoning.
#ifndef DORVANE_TRANSFER_TIME_SHIFT_H_
#define DORVANE_TRANSFER_TIME_SHIFT_H_

#include <cstdint>

#include "platform/file_system.h"
#include "tree/name_filter.h"

// How far the SJIS side's times stand ahead of the EUC side's, in 100 ns
// units: 0 where neither side keeps local times or no shift shows.
typedef int64_t TimeShift;

// `time` moved by `by`, held within what a FileTime can say.
FileTime Shifted(FileTime time, TimeShift by);

// The shifts a clock can explain: whole hours, up to the 26 that lie
// between UTC-12 and UTC+14, and the local zone's own offset from UTC
// and the summer-time hour either side of it, which are the likely ones
// where the local zone is not a whole number of hours from UTC. In
// quarter hours, with `localQuarters` the local zone's offset.
bool ClockCanExplain(int quarters, int localQuarters);

// The pairs' write times, and the shift they show. Whoever may write one
// tree can plant pairs with any times, so a shift is taken only where most
// of all the pairs show it: pairs of equal times say there is none, and a
// pair edited on one side says nothing either way but counts, so that no
// minority of pairs can make up a shift.
class ShiftTally {
 public:
  static constexpr int kMostQuarters = 26 * 4;
  // So few pairs may differ by whole hours by chance.
  static constexpr int kFewestShifted = 3;

  explicit ShiftTally(int localQuarters) : local_(localQuarters) {}

  // One pair's write times, both sides there.
  void Add(FileTime euc, FileTime sjis);

  // The shift a clock can explain that, within FAT's 2 s step, more than
  // half of all the pairs differ by, when at least kFewestShifted do;
  // else 0.
  TimeShift Shift() const;

 private:
  int local_;
  int pairs_ = 0;
  int byQuarters_[2 * kMostQuarters + 1] = {};
};

// What the look at the pairs found: the shift taken out of every
// comparison, and whether a volume keeps local times, where a pair whose
// times differ by another shift a clock can explain is in doubt.
struct Reckoning {
  TimeShift shift = 0;
  bool local = false;
  int localQuarters = 0;
};

// Whether the pair's write times differ, within FAT's 2 s step, by a shift
// a clock can explain other than the one taken, none included: then which
// side is newer cannot be told from the times, and nothing is sent.
bool InDoubt(const Reckoning& reckoning, FileTime euc, FileTime sjis);

// The local zone's offset from UTC now, in quarter hours.
int LocalZoneQuarters();

// Where either root's volume keeps local times, looks once at the pairs of
// both trees (listing and examining, printing and changing nothing), and
// prints kTimeShiftLine when they show a shift. The one side that keeps
// local times is the one the line names, the SJIS side when both do. What
// `excluded` leaves out, when it is given, it never sees.
Reckoning FindTimeShift(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot,
                        const NameFilter* excluded = nullptr);

#endif  // DORVANE_TRANSFER_TIME_SHIFT_H_
