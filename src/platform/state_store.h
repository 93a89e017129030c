// Where the record of the last run lives, and the few calls that read,
// write and lock it: the only place that knows how each system keeps it
// private, whole and held by one run at a time.
//   Linux        $XDG_STATE_HOME/dorvane/, else ~/.local/state/dorvane/
//                (the home the system names where HOME is unset):
//                a directory of the caller's alone (0700), the record 0600
//   NT family    %LOCALAPPDATA%\Dorvane\ (on XP, which names no
//                LOCALAPPDATA, the same folder under %USERPROFILE%), which
//                the profile's permissions keep the user's own
//   95/98        <Windows folder>\Application Data\Dorvane\: these systems
//                keep no user apart, and the Windows folder is there and
//                writable on every one of them, unlike the folder of the
//                tool, which may be a share or a CD
#ifndef DORVANE_PLATFORM_STATE_STORE_H_
#define DORVANE_PLATFORM_STATE_STORE_H_

#include <cstddef>

#include "platform/platform.h"
#include "platform/status.h"

// Each call fails with the line that tells its failure (messages.h) as the
// failure's `what`, and the system's cause, which the line gives.

// The default directory of the records, ending in the separator, into
// `out` of kMaxPathBytes. False where neither the environment nor the
// system names one, or it would not fit.
bool DefaultStateDirectory(char* out);

// `root` as the system resolves it, into `out` of kMaxPathBytes: absolute,
// with no link, "." or ".." left, and on Windows in its short form and one
// case; so the same directory typed otherwise gives the same. Fails with
// kRecordDirectoryLine when it cannot be resolved.
Status ResolveRootPath(const char* root, char* out);

// A directory of records opened, and the record of one pair of roots in it
// held by this process alone.
struct StateStore;

// Opens `dir` (ending in the separator), with `make` made where it is
// missing with any missing parent, for the caller alone; refuses one that
// is a link, no directory, another user's or open to others. Then takes
// the lock of the record `name` in it (with `make` made where it is
// missing), which the system lets go when the process ends, however it
// ends. A preview makes nothing. Without `make`, no directory or no lock
// means no record: `*store` is then null. Fails with kRecordBusyLine where
// another run holds the record, else with kRecordDirectoryLine: the run
// then keeps no record.
Status OpenStateStore(const char* dir, const char* name, bool make, StateStore** store);

// The record's path, as its lines name it.
const char* StateRecordPath(const StateStore* store);

// Reads the whole record with one sequential read through one handle into
// `*bytes` (malloc'd) and `*size`; `*bytes` is null where there is none, a
// first run. Fails with kRecordRefusedLine for a link, no regular file,
// another user's, or one that cannot be read.
Status ReadStateRecord(StateStore* store, char** bytes, size_t* size);

// Replaces the record with `bytes`, whole or not at all: a temporary file
// in the same directory, written, flushed to the disk, and moved over the
// record in one step (on 95/98, which cannot replace a file by moving, the
// old one is first moved aside, and read back should the run be killed
// between the two moves). A failure, with kRecordNotWrittenLine, leaves the
// previous record as it was.
Status WriteStateRecord(StateStore* store, const char* bytes, size_t size);

// Lets go of the lock and frees the store.
void CloseStateStore(StateStore* store);

#endif  // DORVANE_PLATFORM_STATE_STORE_H_
