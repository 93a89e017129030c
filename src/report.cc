#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages.h"
#include "platform/platform.h"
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
  // Whole lines go out in one write each, never a byte at a time, as an
  // unbuffered console stream would send them.
  static bool buffered = setvbuf(stdout, nullptr, _IOFBF, 1 << 16) == 0;
  (void)buffered;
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

// Linux names may be read as UTF-8, whatever encoding made them; Windows
// prints them in its ANSI code page, where the UTF-8 forms below are
// characters of their own.
#ifdef _WIN32
const bool kNamesMayReadAsUtf8 = false;
#else
const bool kNamesMayReadAsUtf8 = true;
#endif

// How many bytes at `p` (of `left`) print as \xNN: a control byte, or the
// UTF-8 form of a C1 control (U+0085 NEL among them) or of U+2028 or U+2029,
// which a reader takes for a line end or a terminal's command. Those go
// wherever they stand, in Shift_JIS and EUC-JP names too: C2 and E2 never
// continue a UTF-8 character, so a reader decodes them whatever precedes.
size_t EscapedBytes(const unsigned char* p, size_t left) {
  if (p[0] < 0x20 || p[0] == 0x7F) return 1;
  if (!kNamesMayReadAsUtf8) return 0;
  if (left >= 2 && p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) return 2;
  if (left >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) return 3;
  return 0;
}

// A name's control bytes print as \xNN, so that one line is always one
// line, whatever the names in it hold; the line's own end stays.
void EscapeControls(std::string* line) {
  size_t end = line->size();
  if (end > 0 && (*line)[end - 1] == '\n') --end;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line->data());
  size_t first = 0;
  while (first < end && !EscapedBytes(bytes + first, end - first)) ++first;
  if (first == end) return;
  std::string escaped(*line, 0, first);
  for (size_t i = first; i < end;) {
    size_t count = EscapedBytes(bytes + i, end - i);
    if (count == 0) {
      escaped += static_cast<char>(bytes[i++]);
      continue;
    }
    for (; count > 0; --count) {
      char code[5];
      snprintf(code, sizeof(code), "\\x%02X", bytes[i++]);
      escaped += code;
    }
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

void FormatFailure(const Failure& failure, char* out, int size) {
  if (failure.numbered && !failure.cause) {
    const char* rest = strstr(failure.what, ": ");
    int length =
        rest ? static_cast<int>(rest - failure.what) : static_cast<int>(strlen(failure.what));
    snprintf(out, size, "%.*s in line %lu%s", length, failure.what, failure.number,
             rest ? rest : "");
    return;
  }
  bool causeAlone =
      failure.cause && (failure.what == kCannotRemove || failure.what == kCannotExamine);
  int n = causeAlone ? snprintf(out, size, "%s", failure.cause)
                     : snprintf(out, size, "%s", failure.what);
  if (!causeAlone && failure.cause && n >= 0 && n < size)
    n += snprintf(out + n, size - n, ": %s", failure.cause);
  if (failure.numbered && n >= 0 && n < size) snprintf(out + n, size - n, " %lu", failure.number);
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
