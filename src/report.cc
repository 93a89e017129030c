#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool gFailed;
bool gOutputFailed;

void PrintLine(const char* format, va_list args) {
  if (vprintf(format, args) < 0 || fflush(stdout) != 0) gOutputFailed = true;
}

}  // namespace

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine(format, args);
  va_end(args);
}

void ReportFailure(const char* format, ...) {
  gFailed = true;
  va_list args;
  va_start(args, format);
  PrintLine(format, args);
  va_end(args);
}

int ReportExitStatus() { return gFailed || gOutputFailed ? 2 : 0; }
