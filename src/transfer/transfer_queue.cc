#include "transfer/transfer_queue.h"

#include <array>
#include <cstring>
#include <new>

#include "report.h"

namespace {

// Enough queued work to keep every thread busy while the walk lists the
// next directory, and little enough to stay small; a thread takes up to
// that many at once, and their small text files share a converter. 128
// halves the converters 64 started on the bench tree for 4 MB more at
// most (bench/README).
const int kJobsPerThread = 128;

// Copies the pair's paths no further than their ends.
void CopyPair(FilePair* to, const FilePair& from) {
  to->eucDir = from.eucDir;
  to->sjisDir = from.sjisDir;
  to->eucWithin = from.eucWithin;
  to->sjisWithin = from.sjisWithin;
  to->euc = from.euc;
  to->sjis = from.sjis;
  to->kind = from.kind;
  to->fileClass = from.fileClass;
  to->way = from.way;
  to->recorded = from.recorded;
  to->outcome = from.outcome;
  memcpy(to->eucPath, from.eucPath, strlen(from.eucPath) + 1);
  memcpy(to->sjisPath, from.sjisPath, strlen(from.sjisPath) + 1);
}

// The directories a queued pair holds: each side's, or for a side a
// preview has not created, the nearest one above it.
std::array<Dir*, 2> HeldBy(const FilePair& pair) {
  return {pair.eucWithin ? pair.eucWithin : pair.eucDir,
          pair.sjisWithin ? pair.sjisWithin : pair.sjisDir};
}

}  // namespace

struct TransferQueue::Job {
  FilePair pair;
  uint32_t eucHash;  // NameHash of each path, so most jobs are told apart at once
  uint32_t sjisHash;
  ReportPlace* place;
};

// A thread and the jobs it works on, which are too big for its stack: two
// sets, the one it carries out and the next one, taken meanwhile. Its
// helper runs the `before` hook for each set in turn.
struct TransferQueue::Worker {
  TransferQueue* queue;
  Thread* thread;
  Job jobs[2][kJobsPerThread];
  const FilePair* pairs[2][kJobsPerThread];
  int count[2];  // jobs taken
  int done[2];   // of those, the ones carried out
  Thread* helper;
  Semaphore* wanted;    // posted once per set begun, and once more to stop
  Semaphore* finished;  // posted once per set whose hook is done
  bool stopping;
};

TransferQueue::TransferQueue(PairTransfers* handler, bool batches)
    : handler_(handler), batches_(batches) {}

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
  // One thread still gains from batches: a converter per batch instead of
  // one per file, on one CPU and on Windows 95/98 most of all.
  if (workers < 1 || (workers < 2 && !batches_)) return;
  capacity_ = workers * kJobsPerThread;
  // The jobs queued and the two sets of each thread, each with its source
  // and a directory on each side held open.
  ReserveOpenFiles(3 * 3 * capacity_);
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
    worker.count[0] = worker.count[1] = worker.done[0] = worker.done[1] = 0;
    StartHelper(&worker);
    if (!(worker.thread = StartThread(Work, &worker))) {
      StopHelper(&worker);
      break;
    }
    ++workerCount_;
  }
}

// Without hooks a worker needs no helper; without a helper it runs the
// hook itself.
void TransferQueue::StartHelper(Worker* worker) {
  worker->helper = nullptr;
  worker->stopping = false;
  if (!batches_) return;
  worker->wanted = NewSemaphore(0);
  worker->finished = NewSemaphore(0);
  if (worker->wanted && worker->finished) worker->helper = StartThread(Help, worker);
  if (worker->helper) return;
  if (worker->wanted) DeleteSemaphore(worker->wanted);
  if (worker->finished) DeleteSemaphore(worker->finished);
}

void TransferQueue::StopHelper(Worker* worker) {
  if (!worker->helper) return;
  worker->stopping = true;
  PostSemaphore(worker->wanted);
  JoinThread(worker->helper);
  DeleteSemaphore(worker->wanted);
  DeleteSemaphore(worker->finished);
  worker->helper = nullptr;
}

void TransferQueue::Add(FilePair* handed) {
  // The place is taken here, on the walk's thread, so lines keep walk order.
  ReportPlace* place = workerCount_ > 0 ? OpenReportPlace() : nullptr;
  if (!place) {
    handler_->Carry(handed);
    return;
  }
  const FilePair& pair = *handed;
  uint32_t eucHash = NameHash(pair.eucPath), sjisHash = NameHash(pair.sjisPath);
  WaitForSharedFiles(pair, eucHash, sjisHash);
  WaitSemaphore(free_);
  for (Dir* dir : HeldBy(pair))
    if (dir) dir->Retain();
  WaitSemaphore(lock_);
  Job& job = jobs_[(first_ + queued_) % capacity_];
  CopyPair(&job.pair, pair);
  job.eucHash = eucHash;
  job.sjisHash = sjisHash;
  job.place = place;
  ++queued_;
  ++unfinished_;
  PostSemaphore(lock_);
  PostSemaphore(ready_);
}

// Under the lock: whether a job not yet done names either file. Paths that
// differ in case alone name one file where the side folds case, so they
// count as the same: the lines and trees stay those of one at a time.
bool TransferQueue::SharesAFile(const FilePair& pair, uint32_t eucHash, uint32_t sjisHash) const {
  auto shares = [&](const Job& job) {
    return (job.eucHash == eucHash && NamesMatch(job.pair.eucPath, pair.eucPath)) ||
           (job.sjisHash == sjisHash && NamesMatch(job.pair.sjisPath, pair.sjisPath));
  };
  for (int i = 0; i < queued_; ++i) {
    if (shares(jobs_[(first_ + i) % capacity_])) return true;
  }
  for (int i = 0; i < workerCount_; ++i) {
    for (int set = 0; set < 2; ++set) {
      for (int j = workers_[i].done[set]; j < workers_[i].count[set]; ++j) {
        if (shares(workers_[i].jobs[set][j])) return true;
      }
    }
  }
  return false;
}

// A pair that shares a file with a job not yet done waits for every job to
// be done, as one transfer at a time would: run side by side, the later
// one would find the file changed under it, or be overwritten by the other.
void TransferQueue::WaitForSharedFiles(const FilePair& pair, uint32_t eucHash, uint32_t sjisHash) {
  WaitSemaphore(lock_);
  draining_ = SharesAFile(pair, eucHash, sjisHash);
  bool wait = draining_;
  PostSemaphore(lock_);
  if (wait) WaitSemaphore(drained_);
}

void TransferQueue::Finish() {
  if (workerCount_ == 0) return;
  WaitSemaphore(lock_);
  stopping_ = true;
  PostSemaphore(lock_);
  for (int i = 0; i < workerCount_; ++i) PostSemaphore(ready_);
  for (int i = 0; i < workerCount_; ++i) {
    JoinThread(workers_[i].thread);
    StopHelper(&workers_[i]);
  }
  workerCount_ = 0;
}

// Copies the oldest jobs out, so their places in the queue are free at once:
// a fair share of what is queued, so the other threads have work too. Every
// job is posted before a thread is woken; one that takes several leaves
// posts for which a thread finds nothing, and waits again. A thread that
// finds nothing once no job comes any more was woken to stop. Without
// `wait`, jobs are taken only when there are enough for every thread, and
// their posts are left for threads that find nothing.
bool TransferQueue::TakeJobs(Worker* worker, int set, bool wait) {
  for (;;) {
    if (wait) WaitSemaphore(ready_);
    WaitSemaphore(lock_);
    int take = queued_ / workerCount_;
    if (take < 1) take = queued_ > 0 && wait ? 1 : 0;
    if (take > kJobsPerThread) take = kJobsPerThread;
    for (int i = 0; i < take; ++i) {
      const Job& oldest = jobs_[first_];
      Job* job = &worker->jobs[set][i];
      CopyPair(&job->pair, oldest.pair);
      job->eucHash = oldest.eucHash;
      job->sjisHash = oldest.sjisHash;
      job->place = oldest.place;
      first_ = (first_ + 1) % capacity_;
      --queued_;
    }
    worker->count[set] = take;
    worker->done[set] = 0;
    bool stop = take == 0 && stopping_;
    PostSemaphore(lock_);
    for (int i = 0; i < take; ++i) PostSemaphore(free_);
    if (take > 0) return true;
    if (stop || !wait) return false;
  }
}

void TransferQueue::EndJob(Worker* worker, int set) {
  WaitSemaphore(lock_);
  ++worker->done[set];
  bool drained = --unfinished_ == 0 && draining_;
  if (drained) draining_ = false;
  PostSemaphore(lock_);
  if (drained) PostSemaphore(drained_);
}

// Sets are begun in turn, 0, 1, 0, ..., and the helper takes them so.
void TransferQueue::Begin(Worker* worker, int set) {
  const FilePair** pairs = worker->pairs[set];
  for (int i = 0; i < worker->count[set]; ++i) pairs[i] = &worker->jobs[set][i].pair;
  if (worker->helper) {
    PostSemaphore(worker->wanted);
  } else if (batches_ && worker->count[set] > 1) {
    handler_->BeforeBatch(pairs, worker->count[set]);
  }
}

void TransferQueue::Help(void* worker) {
  Worker* self = static_cast<Worker*>(worker);
  for (int set = 0;; set = 1 - set) {
    WaitSemaphore(self->wanted);
    if (self->stopping) return;
    if (self->count[set] > 1)
      self->queue->handler_->BeforeBatch(self->pairs[set], self->count[set]);
    PostSemaphore(self->finished);
  }
}

void TransferQueue::CarryOut(Worker* worker, int set) {
  if (worker->helper) WaitSemaphore(worker->finished);
  for (int i = 0; i < worker->count[set]; ++i) {
    Job* job = &worker->jobs[set][i];
    EnterReportPlace(job->place);
    handler_->Carry(&job->pair);
    CloseReportPlace(job->place);
    EndJob(worker, set);
  }
  if (batches_ && worker->count[set] > 1)
    handler_->AfterBatch(worker->pairs[set], worker->count[set]);
  // The directories are let go once no hook can look at the set's pairs.
  for (int i = 0; i < worker->count[set]; ++i) {
    const FilePair& pair = worker->jobs[set][i].pair;
    for (Dir* dir : HeldBy(pair))
      if (dir) dir->Release();
  }
}

// While one set is carried out, the next is taken when there is enough
// for every thread, and its hooks' work goes on beside.
void TransferQueue::Work(void* worker) {
  Worker* self = static_cast<Worker*>(worker);
  TransferQueue* queue = self->queue;
  int set = 0;
  if (!queue->TakeJobs(self, set, true)) return;
  queue->Begin(self, set);
  for (;;) {
    int next = 1 - set;
    bool taken = queue->TakeJobs(self, next, false);
    if (taken) queue->Begin(self, next);
    queue->CarryOut(self, set);
    if (!taken) {
      if (!queue->TakeJobs(self, next, true)) return;
      queue->Begin(self, next);
    }
    set = next;
  }
}
