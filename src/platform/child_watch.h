// A watch over one child process, the converter: a child the tool waits on
// that takes none of its input, or does not end once its input is closed,
// for `patience` is ended, however much it writes meanwhile. The tool waits
// on it while the feeder is in a write to it (or has closed its input) and
// the reader is in a read of its output (or in the wait for its end); time
// the tool spends elsewhere, reading a slow source or writing a slow
// destination, never counts against the child. Every call takes a null
// watch, which watches nothing.
#ifndef DORVANE_PLATFORM_CHILD_WATCH_H_
#define DORVANE_PLATFORM_CHILD_WATCH_H_

#include <cstdint>

#include "platform/status.h"

struct ChildWatch;

// The patience: 60 s, or the milliseconds DORVANE_TEST_CONVERTER_PATIENCE_MS
// gives, which exists for the tests alone.
unsigned long ConverterPatience();

// Starts watching `process`; null when no thread can be started, and the
// child then runs unwatched.
ChildWatch* StartWatch(intptr_t process);

// The feeder begins and ends a write to the child: an ended write is
// progress, the child took input.
void WatchFeeding(ChildWatch* watch);
void WatchFed(ChildWatch* watch);
// The child's input is closed: from now on only its end is progress.
void WatchInputClosed(ChildWatch* watch);
// The reader begins and ends a read of the child's output, or the wait
// for its end. What the child writes is no progress: a converter that
// floods its output would otherwise never be ended.
void WatchReading(ChildWatch* watch);
void WatchRead(ChildWatch* watch);

// Stops watching and frees the watch: true when it ended the child.
bool StopWatch(ChildWatch* watch);

// How a child that was waited for ended, as WaitForChild tells it: ended
// by the watch (`stalled`), else killed by signal `number` (`signaled`),
// else exited with status `number`, which is success for 0.
Status ChildEnd(bool stalled, bool signaled, unsigned long number);

// Ends the child at once; each platform's own call.
void EndChild(intptr_t process);

#endif  // DORVANE_PLATFORM_CHILD_WATCH_H_
