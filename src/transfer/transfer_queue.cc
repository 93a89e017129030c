#include "transfer/transfer_queue.h"

#include <cstring>
#include <new>

#include "report.h"

namespace {

// Enough queued work to keep every thread busy while the walk lists the
// next directory, and little enough to stay small.
const int kJobsPerThread = 4;

void CopyPath(char* to, const char* from) { memcpy(to, from, strlen(from) + 1); }

}  // namespace

struct TransferQueue::Job {
  char eucPath[kMaxPathBytes];
  char sjisPath[kMaxPathBytes];
  int kind;
  ReportPlace* place;
};

// A thread and the job it works on, which is too big for its stack.
struct TransferQueue::Worker {
  TransferQueue* queue;
  Thread* thread;
  Job job;
  bool busy;  // carrying `job` out
};

TransferQueue::TransferQueue(FileHandler handler) : handler_(handler) {}

TransferQueue::~TransferQueue() {
  Finish();
  delete[] workers_;
  delete[] jobs_;
  if (lock_) DeleteSemaphore(lock_);
  if (free_) DeleteSemaphore(free_);
  if (ready_) DeleteSemaphore(ready_);
  if (drained_) DeleteSemaphore(drained_);
}

void TransferQueue::Start(int workers) {
  if (workers < 2) return;
  capacity_ = workers * kJobsPerThread;
  jobs_ = new (std::nothrow) Job[capacity_];
  workers_ = new (std::nothrow) Worker[workers];
  lock_ = NewSemaphore(1);
  free_ = NewSemaphore(capacity_);
  ready_ = NewSemaphore(0);
  drained_ = NewSemaphore(0);
  if (!jobs_ || !workers_ || !lock_ || !free_ || !ready_ || !drained_) return;
  while (workerCount_ < workers) {
    Worker& worker = workers_[workerCount_];
    worker.queue = this;
    worker.busy = false;
    if (!(worker.thread = StartThread(Work, &worker))) break;
    ++workerCount_;
  }
}

void TransferQueue::Add(const char* eucPath, const char* sjisPath, int kind) {
  // The place is taken here, on the walk's thread, so lines keep walk order.
  ReportPlace* place = workerCount_ > 0 ? OpenReportPlace() : nullptr;
  if (!place) {
    handler_(eucPath, sjisPath, kind);
    return;
  }
  WaitForSharedFiles(eucPath, sjisPath);
  WaitSemaphore(free_);
  WaitSemaphore(lock_);
  Job& job = jobs_[(first_ + queued_) % capacity_];
  CopyPath(job.eucPath, eucPath);
  CopyPath(job.sjisPath, sjisPath);
  job.kind = kind;
  job.place = place;
  ++queued_;
  ++unfinished_;
  PostSemaphore(lock_);
  PostSemaphore(ready_);
}

// Under the lock: whether a job not yet done names either file. Paths that
// differ in case alone name one file where the side folds case, so they
// count as the same: the lines and trees stay those of one at a time.
bool TransferQueue::SharesAFile(const char* eucPath, const char* sjisPath) const {
  auto shares = [eucPath, sjisPath](const Job& job) {
    return lstrcmpiA(job.eucPath, eucPath) == 0 || lstrcmpiA(job.sjisPath, sjisPath) == 0;
  };
  for (int i = 0; i < queued_; ++i) {
    if (shares(jobs_[(first_ + i) % capacity_])) return true;
  }
  for (int i = 0; i < workerCount_; ++i) {
    if (workers_[i].busy && shares(workers_[i].job)) return true;
  }
  return false;
}

// A pair that shares a file with a job not yet done waits for every job to
// be done, as one transfer at a time would: run side by side, the later
// one would find the file changed under it, or be overwritten by the other.
void TransferQueue::WaitForSharedFiles(const char* eucPath, const char* sjisPath) {
  WaitSemaphore(lock_);
  draining_ = SharesAFile(eucPath, sjisPath);
  bool wait = draining_;
  PostSemaphore(lock_);
  if (wait) WaitSemaphore(drained_);
}

void TransferQueue::Finish() {
  for (int i = 0; i < workerCount_; ++i) PostSemaphore(ready_);
  for (int i = 0; i < workerCount_; ++i) JoinThread(workers_[i].thread);
  workerCount_ = 0;
}

// Copies the oldest job out, so its place in the queue is free at once.
// Every job is posted before its thread is woken, so a thread that finds
// none was woken to stop.
bool TransferQueue::TakeJob(Worker* worker) {
  Job* job = &worker->job;
  WaitSemaphore(ready_);
  WaitSemaphore(lock_);
  bool taken = queued_ > 0;
  worker->busy = taken;
  if (taken) {
    const Job& oldest = jobs_[first_];
    CopyPath(job->eucPath, oldest.eucPath);
    CopyPath(job->sjisPath, oldest.sjisPath);
    job->kind = oldest.kind;
    job->place = oldest.place;
    first_ = (first_ + 1) % capacity_;
    --queued_;
  }
  PostSemaphore(lock_);
  if (taken) PostSemaphore(free_);
  return taken;
}

void TransferQueue::EndJob(Worker* worker) {
  WaitSemaphore(lock_);
  worker->busy = false;
  bool drained = --unfinished_ == 0 && draining_;
  if (drained) draining_ = false;
  PostSemaphore(lock_);
  if (drained) PostSemaphore(drained_);
}

void TransferQueue::Work(void* worker) {
  Worker* self = static_cast<Worker*>(worker);
  Job* job = &self->job;
  while (self->queue->TakeJob(self)) {
    EnterReportPlace(job->place);
    self->queue->handler_(job->eucPath, job->sjisPath, job->kind);
    CloseReportPlace(job->place);
    self->queue->EndJob(self);
  }
}
