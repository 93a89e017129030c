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

// The pairs' write times, and the shift they show.
class ShiftTally {
 public:
  // Local times differ from place to place by whole quarter hours, and by
  // no more than 26 hours (UTC-12 against UTC+14).
  static constexpr int kMostQuarters = 26 * 4;
  // So few pairs may differ by a whole quarter hour by chance.
  static constexpr int kFewestShifted = 3;

  // One pair's write times, both sides there.
  void Add(FileTime euc, FileTime sjis);

  // The one whole number of quarter hours, within FAT's 2 s step, that
  // more than half of the pairs whose times differ differ by, when at
  // least kFewestShifted do; else 0.
  TimeShift Shift() const;

 private:
  int differing_ = 0;
  int byQuarters_[2 * kMostQuarters + 1] = {};
};

// Where either root's volume keeps local times, looks once at the pairs of
// both trees (listing and examining, printing and changing nothing), and
// prints kTimeShiftLine when they show a shift. The one side that keeps
// local times is the one the line names, the SJIS side when both do. What
// `excluded` leaves out, when it is given, it never sees.
TimeShift FindTimeShift(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot,
                        const NameFilter* excluded = nullptr);

#endif  // DORVANE_TRANSFER_TIME_SHIFT_H_
