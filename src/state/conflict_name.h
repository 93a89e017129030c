// The name a conflict copy is kept under, beside the file it was: the
// file's name, kConflictMark and when it was kept in UTC, e.g.
// `main.c.conflict-20270103-131500`. UTC, because local time repeats an
// hour every autumn and differs between the machines that see the trees;
// so the copies of one file sort in the order they were kept. The name
// ends in no extension of a file class, and the walk never pairs it.
#ifndef DORVANE_STATE_CONFLICT_NAME_H_
#define DORVANE_STATE_CONFLICT_NAME_H_

#include "platform/file_system.h"

// Writes the name for a copy of `name` kept at `kept` into `out` of `size`
// bytes; from `attempt` 2 on, where the earlier names are taken, "-2",
// "-3"... follow. False when it would not fit.
bool ComposeConflictName(const char* name, FileTime kept, int attempt, char* out, int size);

// True for a name ComposeConflictName gives.
bool IsConflictName(const char* name);

#endif  // DORVANE_STATE_CONFLICT_NAME_H_
