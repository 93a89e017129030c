#include <process.h>
#include <windows.h>

#include <new>

#include "platform/platform.h"
#include "platform/threads.h"

namespace {

const LONG kMostWaiting = 0x7fffffff;

// The CPUs this process may run on: its affinity mask where the system has
// one (looked up, since Windows 95 lacks the call), else every CPU.
int CpusOfProcess() {
  typedef BOOL(WINAPI * AffinityCall)(HANDLE, PDWORD_PTR, PDWORD_PTR);
  AffinityCall affinity = reinterpret_cast<AffinityCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcessAffinityMask")));
  DWORD_PTR process, system;
  if (affinity && affinity(GetCurrentProcess(), &process, &system) && process) {
    int cpus = 0;
    for (; process; process &= process - 1) ++cpus;
    return cpus;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

}  // namespace

// Windows 95/98 runs one transfer at a time: a process start there is dear
// enough, and the system serialises much of it anyway.
int UsableCpus() { return IsNtFamily() ? CpusOfProcess() : 1; }

struct Semaphore {
  HANDLE handle;
};

Semaphore* NewSemaphore(int initialCount) {
  HANDLE handle = CreateSemaphoreA(nullptr, initialCount, kMostWaiting, nullptr);
  if (!handle) return nullptr;
  Semaphore* semaphore = new (std::nothrow) Semaphore{handle};
  if (!semaphore) CloseHandle(handle);
  return semaphore;
}

void DeleteSemaphore(Semaphore* semaphore) {
  CloseHandle(semaphore->handle);
  delete semaphore;
}

void WaitSemaphore(Semaphore* semaphore) { WaitForSingleObject(semaphore->handle, INFINITE); }

void PostSemaphore(Semaphore* semaphore) { ReleaseSemaphore(semaphore->handle, 1, nullptr); }

bool WaitSemaphoreFor(Semaphore* semaphore, unsigned long ms) {
  return WaitForSingleObject(semaphore->handle, ms) == WAIT_OBJECT_0;
}

unsigned long Milliseconds() { return GetTickCount(); }

struct Thread {
  HANDLE handle;
  void (*main)(void* context);
  void* context;
};

namespace {

// _beginthreadex rather than CreateThread: the thread uses the C runtime.
unsigned __stdcall RunThread(void* thread) {
  Thread* t = static_cast<Thread*>(thread);
  t->main(t->context);
  return 0;
}

}  // namespace

Thread* StartThread(void (*main)(void* context), void* context) {
  Thread* thread = new (std::nothrow) Thread{nullptr, main, context};
  if (!thread) return nullptr;
  uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, thread, 0, nullptr);
  if (handle == 0) {
    delete thread;
    return nullptr;
  }
  thread->handle = reinterpret_cast<HANDLE>(handle);
  return thread;
}

void JoinThread(Thread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}
