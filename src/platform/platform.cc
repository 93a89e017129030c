// What the platform layer says the same way on every system.
#include "platform/platform.h"

#include <cstring>

#include "platform/file_system.h"

bool FailPlainly(Failure* failure, const char* what) {
  *failure = Failure{what, nullptr, 0, false};
  return false;
}

namespace {

// Every temporary file is named `.dorvane-` ... `.tmp`, on each platform.
const char kTempPrefix[] = ".dorvane-";
const char kTempSuffix[] = ".tmp";

}  // namespace

bool IsTemporaryName(const char* name) {
  size_t length = strlen(name);
  size_t prefix = sizeof(kTempPrefix) - 1, suffix = sizeof(kTempSuffix) - 1;
  return length > prefix + suffix && memcmp(name, kTempPrefix, prefix) == 0 &&
         memcmp(name + length - suffix, kTempSuffix, suffix) == 0;
}
