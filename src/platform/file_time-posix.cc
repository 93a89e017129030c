#include "platform/file_time-posix.h"

#include <cstdint>

namespace {

const int64_t kUnitsPerSecond = 10000000;
const int64_t kSecondsFrom1601To1970 = 11644473600;

}  // namespace

FILETIME ToFileTime(const struct timespec& t) {
  int64_t seconds = static_cast<int64_t>(t.tv_sec) + kSecondsFrom1601To1970;
  uint64_t units = 0;
  if (seconds >= 0) units = static_cast<uint64_t>(seconds) * kUnitsPerSecond + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

struct timespec FromFileTime(const FILETIME& t) {
  uint64_t units = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  struct timespec result;
  result.tv_sec =
      static_cast<time_t>(static_cast<int64_t>(units / kUnitsPerSecond) - kSecondsFrom1601To1970);
  result.tv_nsec = static_cast<long>(units % kUnitsPerSecond) * 100;
  return result;
}
