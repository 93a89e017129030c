// How the write times of two files compare, on file systems that keep them
// in steps of different sizes.
#ifndef DORVANE_TRANSFER_FILE_TIMES_H_
#define DORVANE_TRANSFER_FILE_TIMES_H_

#include "platform/file_system.h"

// 1 when `a` is later than `b`, -1 when earlier, 0 when equal: exactly,
// except that two times less than the coarser one's step apart are equal,
// where that one is a whole 2 s, 1 s or 10 ms.
int CompareWriteTimes(FileTime a, FileTime b);

// True when a source last written at `written` may still be being written
// although its time would not show it: the time is a whole step of a
// coarse clock, and `started` lies less than that step after it (or before
// it, for a clock a little ahead).
bool MayStillBeWritten(FileTime written, FileTime started);

#endif  // DORVANE_TRANSFER_FILE_TIMES_H_
