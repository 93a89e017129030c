#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "messages.h"
#include "platform/threads.h"

// Lines that wait for the places before theirs.
struct ReportPlace {
  std::string lines;
  bool failed;
  bool closed;
};

namespace {

// Well above what the transfer threads hold open at once.
const int kPlaces = 1024;

bool gFailed;
bool gOutputFailed;

// Set up by the first place opened; until then there is only one thread.
Semaphore* gLock;
Semaphore* gFreePlaces;
ReportPlace gPlaces[kPlaces];
int gFirst;  // the oldest open place
int gOpen;
thread_local ReportPlace* tCurrent;

void Write(const std::string& lines, bool failed) {
  if (failed) gFailed = true;
  if (fwrite(lines.data(), 1, lines.size(), stdout) != lines.size() || fflush(stdout) != 0)
    gOutputFailed = true;
}

// Prints the places that are closed and have no open place before them.
void PrintClosedPlaces() {
  while (gOpen > 0 && gPlaces[gFirst].closed) {
    Write(gPlaces[gFirst].lines, gPlaces[gFirst].failed);
    gFirst = (gFirst + 1) % kPlaces;
    --gOpen;
    PostSemaphore(gFreePlaces);
  }
}

// All or nothing: without places every line prints at once.
bool SetUpPlaces() {
  if (gLock) return true;
  Semaphore* lock = NewSemaphore(1);
  Semaphore* freePlaces = NewSemaphore(kPlaces);
  if (lock && freePlaces) {
    gLock = lock;
    gFreePlaces = freePlaces;
    return true;
  }
  if (lock) DeleteSemaphore(lock);
  if (freePlaces) DeleteSemaphore(freePlaces);
  return false;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A name's control bytes print as \xNN, so that one line is always one
// line, whatever the names in it hold; the line's own end stays.
void EscapeControls(std::string* line) {
  size_t end = line->size();
  if (end > 0 && (*line)[end - 1] == '\n') --end;
  size_t first = 0;
  while (first < end && !IsControl(static_cast<unsigned char>((*line)[first]))) ++first;
  if (first == end) return;
  std::string escaped(*line, 0, first);
  for (size_t i = first; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>((*line)[i]);
    if (!IsControl(c)) {
      escaped += static_cast<char>(c);
      continue;
    }
    char code[5];
    snprintf(code, sizeof(code), "\\x%02X", c);
    escaped += code;
  }
  escaped.append(*line, end, std::string::npos);
  line->swap(escaped);
}

// A failure line starts with the prefix, and only a failure line does.
void Emit(bool failed, const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof(small), format, args);
  std::string line = failed ? kFailurePrefix : "";
  size_t start = line.size();
  if (n < 0) {
    gOutputFailed = true;
  } else if (n < static_cast<int>(sizeof(small))) {
    line.append(small, n);
  } else {
    line.resize(start + n + 1);
    vsnprintf(&line[start], n + 1, format, again);
    line.resize(start + n);
  }
  va_end(again);
  EscapeControls(&line);
  if (tCurrent) {
    tCurrent->lines += line;
    tCurrent->failed = tCurrent->failed || failed;
  } else if (!gLock) {
    Write(line, failed);
  } else {
    ReportPlace* place = OpenReportPlace();
    place->lines = line;
    place->failed = failed;
    CloseReportPlace(place);
  }
}

}  // namespace

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(false, format, args);
  va_end(args);
}

void ReportFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(true, format, args);
  va_end(args);
}

int ReportExitStatus() { return gFailed || gOutputFailed ? 2 : 0; }

ReportPlace* OpenReportPlace() {
  if (!SetUpPlaces()) return nullptr;
  WaitSemaphore(gFreePlaces);
  WaitSemaphore(gLock);
  ReportPlace* place = &gPlaces[(gFirst + gOpen) % kPlaces];
  place->lines.clear();
  place->failed = false;
  place->closed = false;
  ++gOpen;
  PostSemaphore(gLock);
  return place;
}

void EnterReportPlace(ReportPlace* place) { tCurrent = place; }

void CloseReportPlace(ReportPlace* place) {
  tCurrent = nullptr;
  if (!place) return;
  WaitSemaphore(gLock);
  place->closed = true;
  PrintClosedPlaces();
  PostSemaphore(gLock);
}
