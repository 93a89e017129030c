// A walked pair's sides in the record's terms: what the decisions take and
// what the record keeps.
#ifndef DORVANE_STATE_PAIR_STATE_H_
#define DORVANE_STATE_PAIR_STATE_H_

#include "platform/file_system.h"
#include "state/decision.h"
#include "state/record.h"

// What `entry`, examined, holds: nothing where it is absent; a file, with
// its write time less the side's shift (SplitShift), where it is a regular
// file or a link to one; otherwise (a directory, a link to nothing, a pipe,
// an entry that could not be examined) something that is no file.
SideNow SideNowOf(const Entry& entry, TimeShift sideShift);

// The entry that records a pair at these relative paths as its sides stand.
RecordEntry EntryFor(const char* eucPath, const char* sjisPath, const SideNow& euc,
                     const SideNow& sjis, bool inStep);

#endif  // DORVANE_STATE_PAIR_STATE_H_
