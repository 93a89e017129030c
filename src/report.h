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

// Prints a "fale : " line: something the run should have done was not done.
void ReportFailure(const char* format, ...) DORVANE_PRINTF(1, 2);

// 2 when a failure line was printed or a line could not be written, else 0.
int ReportExitStatus();

#endif  // DORVANE_REPORT_H_
