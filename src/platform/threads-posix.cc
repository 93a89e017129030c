/*
 * Wraps POSIX semaphores and threads in small heap objects, which are null when they cannot be
 * made and are freed by DeleteSemaphore and JoinThread. WaitSemaphoreFor and Milliseconds read the
 * same monotonic clock, so setting the system's time disturbs neither.
 */
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "platform/threads.h"

int UsableCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct Semaphore {
  sem_t sem;
};

Semaphore* NewSemaphore(int initialCount) {
  Semaphore* semaphore = new (std::nothrow) Semaphore;
  if (semaphore && sem_init(&semaphore->sem, 0, static_cast<unsigned>(initialCount)) != 0) {
    delete semaphore;
    return nullptr;
  }
  return semaphore;
}

void DeleteSemaphore(Semaphore* semaphore) {
  sem_destroy(&semaphore->sem);
  delete semaphore;
}

void WaitSemaphore(Semaphore* semaphore) {
  // A signal handler can interrupt the wait without the semaphore being taken, so it waits again.
  while (sem_wait(&semaphore->sem) != 0 && errno == EINTR) {
  }
}

void PostSemaphore(Semaphore* semaphore) { sem_post(&semaphore->sem); }

bool WaitSemaphoreFor(Semaphore* semaphore, unsigned long ms) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  // Carries a full second: 1500 ms from 10.7 s gives 11 s and 1,200,000,000 ns, which becomes 12.2
  // s. The deadline is absolute, so retries after a signal do not lengthen the wait.
  if (until.tv_nsec >= 1000000000) {
    until.tv_nsec -= 1000000000;
    ++until.tv_sec;
  }
  for (;;) {
    if (sem_clockwait(&semaphore->sem, CLOCK_MONOTONIC, &until) == 0) return true;
    if (errno != EINTR) return false;
  }
}

unsigned long Milliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned long>(now.tv_sec) * 1000 +
         static_cast<unsigned long>(now.tv_nsec / 1000000);
}

struct Thread {
  pthread_t thread;
  void (*main)(void* context);
  void* context;
};

namespace {

void* RunThread(void* thread) {
  Thread* t = static_cast<Thread*>(thread);
  t->main(t->context);
  return nullptr;
}

}  // namespace

Thread* StartThread(void (*main)(void* context), void* context) {
  Thread* thread = new (std::nothrow) Thread{pthread_t(), main, context};
  if (thread && pthread_create(&thread->thread, nullptr, RunThread, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(Thread* thread) {
  pthread_join(thread->thread, nullptr);
  // Freed only after the join, as RunThread reads `main` and `context` from it.
  delete thread;
}
