// Threads for the transfers that run beside the walk, and the one primitive
// they share. Windows 95/98 has no condition variables, and a semaphore
// serves as a lock too, so a semaphore is all there is.
#ifndef DORVANE_PLATFORM_THREADS_H_
#define DORVANE_PLATFORM_THREADS_H_

// How many transfers may run at once: the CPUs this process may use, at
// most 8; 1 where only one is online, and on Windows 95/98.
int ParallelTransfers();

// The CPUs this process may run on, as taskset or a container leaves them;
// 1 on Windows 95/98. Less than 1 when the system cannot tell.
int UsableCpus();

struct Semaphore;

// Null when the system has no resources for one.
Semaphore* NewSemaphore(int initialCount);
void DeleteSemaphore(Semaphore* semaphore);
void WaitSemaphore(Semaphore* semaphore);
void PostSemaphore(Semaphore* semaphore);
// Waits at most `ms`: true when it took the semaphore.
bool WaitSemaphoreFor(Semaphore* semaphore, unsigned long ms);

// A clock in milliseconds that never goes back, for measuring waits; it
// may wrap, so only differences count.
unsigned long Milliseconds();

struct Thread;

// Runs `main(context)` on a thread of its own; null when it cannot start.
Thread* StartThread(void (*main)(void* context), void* context);

// Waits for the thread to end and releases it.
void JoinThread(Thread* thread);

#endif  // DORVANE_PLATFORM_THREADS_H_
