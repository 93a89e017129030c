// What the platform layer says the same way on every system.
#include "platform/platform.h"

#include <atomic>
#include <cstring>

#include "platform/file_system.h"
#include "platform/threads.h"

namespace {

// Each transfer holds its source, its draft, the converter's two pipes and
// briefly two more to start it, and a directory it opens; the roots, the
// standard streams and the library's own a few dozen more. Never more than
// half of the limit is kept back, so that a low one still leaves the walk
// its directories.
const long kPerTransfer = 8;
const long kProcess = 64;

long Spare(long limit) {
  long reserve = kPerTransfer * ParallelTransfers() + kProcess;
  return limit - (reserve < limit / 2 ? reserve : limit / 2);
}

// Spare until SetUpProcess says otherwise, as in the unit tests.
std::atomic<long> gSpare{128};
std::atomic<long> gHalf{64};

}  // namespace

void SetSpareDescriptors(long limit) {
  gSpare = Spare(limit);
  gHalf = gSpare / 2;
}

bool TakeSpareDescriptor(SpareUse use) {
  long leave = use == SpareUse::kReadAhead ? gHalf.load() : 0;
  if (--gSpare >= leave) return true;
  ++gSpare;
  return false;
}

void GiveBackSpareDescriptor() { ++gSpare; }

namespace {

// Every temporary file is named `.dorvane-` ... `.tmp`, on each platform.
const char kTempPrefix[] = ".dorvane-";
const char kTempSuffix[] = ".tmp";

#ifdef _WIN32
// Beside a destination near Windows 95/98's path limit, `~` and a number in
// base 36 of up to 7 digits, as short as the room left.
const size_t kShortNameDigits = 7;

bool IsShortTemporaryName(const char* name, size_t length) {
  if (length < 2 || length > 1 + kShortNameDigits || name[0] != '~') return false;
  for (size_t i = 1; i < length; ++i) {
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'Z'))) return false;
  }
  return true;
}
#endif

}  // namespace

bool IsTemporaryName(const char* name) {
  size_t length = strlen(name);
  size_t prefix = sizeof(kTempPrefix) - 1, suffix = sizeof(kTempSuffix) - 1;
#ifdef _WIN32
  if (IsShortTemporaryName(name, length)) return true;
#endif
  return length > prefix + suffix && memcmp(name, kTempPrefix, prefix) == 0 &&
         memcmp(name + length - suffix, kTempSuffix, suffix) == 0;
}
