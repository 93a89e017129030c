#include "platform/child_watch.h"

#include <cstdlib>
#include <new>

#include "messages.h"
#include "platform/threads.h"

namespace {

const unsigned long kPatienceMs = 60000;
// The watch looks this often at most: a child is ended within a slice of
// its patience running out.
const unsigned long kLongestSliceMs = 1000;

}  // namespace

struct ChildWatch {
  intptr_t process;
  unsigned long patience;
  Semaphore* lock;
  Semaphore* stop;
  Thread* thread;
  bool feeding;
  bool inputClosed;
  bool reading;
  bool ended;
  unsigned long stuck;  // ms the tool waited on the child, both ways, before `since`
  unsigned long since;  // when it began waiting both ways, while it does
};

namespace {

bool Waiting(const ChildWatch* watch) {
  return (watch->feeding || watch->inputClosed) && watch->reading;
}

// How long the tool has waited on the child, both ways, since its last
// progress. Under the lock.
unsigned long Stuck(const ChildWatch* watch, unsigned long now) {
  return watch->stuck + (Waiting(watch) ? now - watch->since : 0);
}

// Sets one of the watch's flags; `progress` starts the count afresh.
void Note(ChildWatch* watch, bool ChildWatch::*flag, bool value, bool progress) {
  if (!watch) return;
  WaitSemaphore(watch->lock);
  unsigned long now = Milliseconds();
  watch->stuck = progress ? 0 : Stuck(watch, now);
  watch->since = now;
  watch->*flag = value;
  PostSemaphore(watch->lock);
}

void Watch(void* context) {
  ChildWatch* watch = static_cast<ChildWatch*>(context);
  unsigned long slice = watch->patience / 4 + 1;
  if (slice > kLongestSliceMs) slice = kLongestSliceMs;
  while (!WaitSemaphoreFor(watch->stop, slice)) {
    WaitSemaphore(watch->lock);
    bool end = !watch->ended && Stuck(watch, Milliseconds()) >= watch->patience;
    if (end) {
      EndChild(watch->process);
      watch->ended = true;
    }
    PostSemaphore(watch->lock);
  }
}

}  // namespace

unsigned long ConverterPatience() {
  const char* test = getenv("DORVANE_TEST_CONVERTER_PATIENCE_MS");
  unsigned long ms = test ? strtoul(test, nullptr, 10) : 0;
  return ms > 0 ? ms : kPatienceMs;
}

ChildWatch* StartWatch(intptr_t process) {
  ChildWatch* watch = new (std::nothrow) ChildWatch{};
  if (!watch) return nullptr;
  watch->process = process;
  watch->patience = ConverterPatience();
  watch->since = Milliseconds();
  watch->lock = NewSemaphore(1);
  watch->stop = NewSemaphore(0);
  watch->thread = watch->lock && watch->stop ? StartThread(Watch, watch) : nullptr;
  if (watch->thread) return watch;
  if (watch->lock) DeleteSemaphore(watch->lock);
  if (watch->stop) DeleteSemaphore(watch->stop);
  delete watch;
  return nullptr;
}

void WatchFeeding(ChildWatch* watch) { Note(watch, &ChildWatch::feeding, true, false); }
void WatchFed(ChildWatch* watch) { Note(watch, &ChildWatch::feeding, false, true); }
void WatchInputClosed(ChildWatch* watch) { Note(watch, &ChildWatch::inputClosed, true, true); }
void WatchReading(ChildWatch* watch) { Note(watch, &ChildWatch::reading, true, false); }
void WatchRead(ChildWatch* watch) { Note(watch, &ChildWatch::reading, false, false); }

bool StopWatch(ChildWatch* watch) {
  if (!watch) return false;
  PostSemaphore(watch->stop);
  JoinThread(watch->thread);
  bool ended = watch->ended;
  DeleteSemaphore(watch->lock);
  DeleteSemaphore(watch->stop);
  delete watch;
  return ended;
}

Status ChildEnd(bool stalled, bool signaled, unsigned long number) {
  if (stalled) return Fail(kConverterFailedReason, kNoProgressCause);
  if (!signaled && number == 0) return Status();
  return Failure{kConverterFailedReason, signaled ? kKilledBySignalCause : kExitStatusCause, number,
                 true};
}
