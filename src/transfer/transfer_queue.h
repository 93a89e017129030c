// Runs the transfers of file pairs on several threads while the walk goes
// on, as the walk hands the pairs out. What the run prints stays as one
// transfer at a time would print it: see report.h.
#ifndef DORVANE_TRANSFER_TRANSFER_QUEUE_H_
#define DORVANE_TRANSFER_TRANSFER_QUEUE_H_

#include <cstdint>

#include "platform/platform.h"
#include "platform/threads.h"
#include "transfer/file_pair.h"
#include "tree/pair.h"

class TransferQueue {
 public:
  // With `batches`, several pairs a thread takes are announced to the
  // handler: BeforeBatch on a helper of the thread's own, which may be
  // while the thread still carries out the pairs it took earlier, and done
  // before the first of these is carried out; AfterBatch on the thread,
  // once the last is.
  TransferQueue(PairTransfers* handler, bool batches);
  ~TransferQueue();
  TransferQueue(const TransferQueue&) = delete;
  TransferQueue& operator=(const TransferQueue&) = delete;

  // Starts up to `workers` threads. With one and no batches, or when no
  // thread can be had, each pair is handled at once on the caller's thread. A thread takes
  // several queued pairs at a time when there are enough for every thread,
  // and takes its next ones before it carries out those it has, so that
  // their hooks' work is done meanwhile.
  void Start(int workers);

  // Hands a pair out; it is copied, and its directories retained until it
  // is done. Waits while every place in the queue is taken, so memory stays
  // bounded whatever the tree's size.
  void Add(FilePair* pair);

  // Waits until every pair handed out is done, and stops the threads.
  void Finish();

 private:
  struct Job;
  struct Worker;
  static void Work(void* worker);
  static void Help(void* worker);
  void StartHelper(Worker* worker);
  void StopHelper(Worker* worker);
  bool TakeJobs(Worker* worker, int set, bool wait);
  void Begin(Worker* worker, int set);
  void EndJob(Worker* worker, int set);
  void CarryOut(Worker* worker, int set);
  bool SharesAFile(const FilePair& pair, uint32_t eucHash, uint32_t sjisHash) const;
  void WaitForSharedFiles(const FilePair& pair, uint32_t eucHash, uint32_t sjisHash);

  PairTransfers* handler_;
  bool batches_;
  Worker* workers_ = nullptr;
  int workerCount_ = 0;  // threads running
  Job* jobs_ = nullptr;
  int capacity_ = 0;
  int first_ = 0;          // the oldest job not yet taken
  int queued_ = 0;         // jobs waiting for a thread
  int unfinished_ = 0;     // jobs queued or being carried out
  bool draining_ = false;  // the walk waits for every job to be done
  bool stopping_ = false;  // no job comes any more
  Semaphore* lock_ = nullptr;
  Semaphore* free_ = nullptr;     // places for new jobs
  Semaphore* ready_ = nullptr;    // one per job queued, and one per thread to stop it
  Semaphore* drained_ = nullptr;  // posted when the last job is done while draining
};

#endif  // DORVANE_TRANSFER_TRANSFER_QUEUE_H_
