/*
 * Converts between `timespec` and FILETIME by way of one 64-bit count of 100 ns units, and fills
 * find records from a `stat` result. FillFindData builds on FillName, which clears the record
 * first.
 */
#include "platform/file_time-posix.h"

#include <cstdint>
#include <cstring>

namespace {

// 100 ns units in one second.
const int64_t kUnitsPerSecond = 10000000;
const int64_t kSecondsFrom1601To1970 = 11644473600;

}  // namespace

// The epoch of 1970 becomes 11644473600 * 10000000 = 116444736000000000 units. A time before 1601
// has no unsigned count and becomes 0.
FILETIME ToFileTime(const struct timespec& t) {
  int64_t seconds = static_cast<int64_t>(t.tv_sec) + kSecondsFrom1601To1970;
  uint64_t units = 0;
  if (seconds >= 0) units = static_cast<uint64_t>(seconds) * kUnitsPerSecond + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

struct timespec FromFileTime(const FILETIME& t) {
  // 15000000 units are 1 second and a rest of 5000000, so 500000000 ns. The seconds turn signed
  // before the subtraction, as times before 1970 come out negative.
  uint64_t units = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  struct timespec result;
  result.tv_sec =
      static_cast<time_t>(static_cast<int64_t>(units / kUnitsPerSecond) - kSecondsFrom1601To1970);
  result.tv_nsec = static_cast<long>(units % kUnitsPerSecond) * 100;
  return result;
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

void FillName(DWORD attributes, const char* name, WIN32_FIND_DATAA* data) {
  memset(data, 0, sizeof(*data));
  data->dwFileAttributes = attributes;
  // At most one byte less than the field is copied, so the cleared last byte ends a name cut
  // short.
  memcpy(data->cFileName, name, strnlen(name, sizeof(data->cFileName) - 1));
}

void FillFindData(const struct stat& st, DWORD attributes, const char* name,
                  WIN32_FIND_DATAA* data) {
  FillName(attributes, name, data);
  // Linux keeps no creation time that can be set; the change time stands in.
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
}
