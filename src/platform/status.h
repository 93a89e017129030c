// The one shape in which every call of the platform layer answers: a
// status made at the call that failed, in the tool's words (messages.h).
#ifndef DORVANE_PLATFORM_STATUS_H_
#define DORVANE_PLATFORM_STATUS_H_

// Why a call failed, in fixed words a user can act on: what could not be
// done, what the system said or how the converter ended, and the number
// that goes with it: after a cause, an exit status, a signal or an unnamed
// system error; without one, the line of a file where `what` was found.
// No allocation: the words are string literals.
struct Failure {
  const char* what;
  const char* cause;  // null when `what` says it all
  unsigned long number;
  bool numbered;  // whether `number` follows
};

// What a call came to: success, or the tool's failure, made at the call
// that failed. As a Failure, it says what could not be done in the tool's
// words (messages.h), with the system's cause where there is one.
class Status {
 public:
  Status() = default;
  Status(const Failure& failure) : failure_(failure) {}  // NOLINT: a failure is a status

  bool ok() const { return failure_.what == nullptr; }
  const Failure& failure() const { return failure_; }

 private:
  Failure failure_{};
};

// A failure of `what` alone, or with the system's `cause`.
inline Status Fail(const char* what, const char* cause = nullptr) {
  return Status(Failure{what, cause, 0, false});
}

#endif  // DORVANE_PLATFORM_STATUS_H_
