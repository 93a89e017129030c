/*
 * Makes a conflict copy's name from a file's name and a time, and tells such names from others.
 * Composing splits the time into UTC date and clock fields by arithmetic alone and prints them at
 * fixed widths. Recognising relies on those same widths, so the two must change together.
 */
#include "state/conflict_name.h"

#include <cstdio>
#include <cstring>

#include "messages.h"

namespace {

const FileTime kUnitsPerSecond = 10000000;
// Days from 1601-01-01 to 1970-01-01.
const int64_t kDaysTo1970 = 134774;

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// The proleptic Gregorian date of `time`, whatever the system's own
// calendar calls can reach (Windows 95's gmtime stops in 2038).
Civil CivilOf(FileTime time) {
  uint64_t seconds = time / kUnitsPerSecond;
  // Counts days from 1 March of year 0, so that a leap day ends its year and the month lengths
  // follow one formula: time 0 gives 584694, which is era 4, day 306, and so 1 January 1601.
  int64_t days = static_cast<int64_t>(seconds / 86400) - kDaysTo1970 + 719468;
  unsigned ofDay = static_cast<unsigned>(seconds % 86400);
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned shifted = (5 * dayOfYear + 2) / 153;
  Civil civil;
  civil.day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  civil.month = shifted < 10 ? shifted + 3 : shifted - 9;
  civil.year = static_cast<int64_t>(yearOfEra) + era * 400 + (civil.month <= 2);
  civil.hour = ofDay / 3600;
  civil.minute = ofDay / 60 % 60;
  civil.second = ofDay % 60;
  return civil;
}

bool Digits(const char* text, int count) {
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool ComposeConflictName(const char* name, FileTime kept, int attempt, char* out, int size) {
  Civil c = CivilOf(kept);
  char counter[16] = "";
  if (attempt > 1) snprintf(counter, sizeof(counter), "-%d", attempt);
  int length =
      snprintf(out, size, "%s%s%04lld%02u%02u-%02u%02u%02u%s", name, kConflictMark,
               static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second, counter);
  // snprintf returns the length it needed without the zero, so a length equal to `size` was cut
  // short.
  return length > 0 && length < size;
}

// The mark's last place: a name may hold the mark of an earlier copy.
bool IsConflictName(const char* name) {
  const char* mark = nullptr;
  for (const char* at = strstr(name, kConflictMark); at; at = strstr(at + 1, kConflictMark))
    mark = at;
  if (!mark || mark == name) return false;
  const char* stamp = mark + strlen(kConflictMark);
  // The length is tested first, which keeps the fixed offsets inside the string.
  if (strlen(stamp) < 15 || !Digits(stamp, 8) || stamp[8] != '-' || !Digits(stamp + 9, 6))
    return false;
  const char* counter = stamp + 15;
  if (!*counter) return true;
  size_t digits = strlen(counter + 1);
  // A "-" with no digits after it is refused.
  return counter[0] == '-' && digits > 0 && Digits(counter + 1, static_cast<int>(digits));
}
