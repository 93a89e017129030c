// What the platform layer says the same way on every system.
#include "platform/platform.h"

#include "messages.h"

bool Fail(Failure* failure, const char* what) {
  *failure = LastFailure(what);
  return false;
}

bool FailPlainly(Failure* failure, const char* what) {
  *failure = Failure{what, nullptr, 0, false};
  return false;
}

bool FailDirectory(Failure* failure) {
  return Fail(failure,
              LastErrorWasNotFound() ? kDestinationDirectoryReason : kDirectoryNotWritableReason);
}
