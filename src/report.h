// Every line the tool prints goes through here, on standard output. Each
// call prints one whole line and flushes it, so the output of a run that is
// killed ends with its last completed action, never mid-line.
#ifndef DORVANE_REPORT_H_
#define DORVANE_REPORT_H_

#if defined(__GNUC__)
#define DORVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DORVANE_PRINTF(f, a)
#endif

// Prints a line that tells what was done, or the usage line.
void Report(const char* format, ...) DORVANE_PRINTF(1, 2);

// Prints a failure line, kFailurePrefix and then `format`: something the run
// should have done was not done, and the exit status says so.
void ReportFailure(const char* format, ...) DORVANE_PRINTF(1, 2);

struct Failure;

// The most a failure's words take, with their terminating zero.
const int kFailureBytes = 160;

// A failure in words, into `out` of `size` bytes: "what", then ": cause"
// when there is one, then the number: "nkf failed: exit status 3". A
// number without a cause is a line, "... in line 12", put before the rest
// of a `what` that has a colon: "CR without LF in line 12: it would arrive
// as LF". Of the failures whose lines give the cause alone (kCannotRemove,
// kCannotExamine), the cause and its number alone.
void FormatFailure(const Failure& failure, char* out, int size);

// 2 when a failure line was printed or a line could not be written, else 0.
int ReportExitStatus();

// While transfers run on other threads, the output stays what one transfer
// at a time would print. The walk opens a place for each transfer as it
// hands it out; the thread that carries the transfer out enters the place,
// and its lines go there. A place's lines print once it and every place
// opened before it are closed. Lines the walk reports meanwhile wait their
// turn the same way.
struct ReportPlace;

// On the walk's thread. Waits while many places are open, so what waits to
// be printed stays small whatever the tree's size. Null when the system
// has nothing to keep order with: lines then print as they come.
ReportPlace* OpenReportPlace();

// The calling thread's lines go to `place` until it closes it.
void EnterReportPlace(ReportPlace* place);
void CloseReportPlace(ReportPlace* place);

#endif  // DORVANE_REPORT_H_
