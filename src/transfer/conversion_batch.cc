#include "transfer/conversion_batch.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "messages.h"
#include "platform/name_hash.h"
#include "platform/threads.h"
#include "transfer/conversion_model.h"

// The converter's output for a whole batch, which its files' parts lie in.
struct SharedText {
  char* bytes;
  int refs;  // the files whose part is not yet freed
};

namespace {

// What was read ahead of one file, by its path.
struct Ahead {
  char* path;
  TextSource side;
  TextRead* read;
  Ahead* next;
};

// Kept by the hash of their path, so that taking or dropping one does not
// walk past every other thread's files under the lock.
const int kBuckets = 1024;
Ahead* gAhead[kBuckets];

Ahead** Bucket(const char* path) { return &gAhead[HashBytes(path, strlen(path)) % kBuckets]; }

// Batches of several threads share the list.
Semaphore* Lock() {
  static Semaphore* lock = NewSemaphore(1);
  return lock;
}

// Unlinks the entry for `path` and `side`; null when there is none.
Ahead* Unlink(const char* path, TextSource side) {
  for (Ahead** at = Bucket(path); *at; at = &(*at)->next) {
    Ahead* ahead = *at;
    if (ahead->side == side && strcmp(ahead->path, path) == 0) {
      *at = ahead->next;
      return ahead;
    }
  }
  return nullptr;
}

// Under the lock.
TextRead* Take(const char* path, TextSource side) {
  Ahead* ahead = Unlink(path, side);
  if (!ahead) return nullptr;
  TextRead* read = ahead->read;
  free(ahead->path);
  free(ahead);
  return read;
}

// Hands `read` on for the transfer of `path`; when memory runs short it is
// freed, and the transfer reads the file itself.
void Keep(FileSystem* fs, const char* path, TextSource side, TextRead* read) {
  Ahead* ahead = static_cast<Ahead*>(calloc(1, sizeof(Ahead)));
  char* copy = static_cast<char*>(malloc(strlen(path) + 1));
  if (!ahead || !copy) {
    free(ahead);
    free(copy);
    FreeReadAhead(fs, read);
    return;
  }
  memcpy(copy, path, strlen(path) + 1);
  *ahead = Ahead{copy, side, read, nullptr};
  Ahead** bucket = Bucket(path);
  WaitSemaphore(Lock());
  ahead->next = *bucket;
  *bucket = ahead;
  PostSemaphore(Lock());
}

// The files of one side's batch.
struct Batch {
  const char* paths[kBatchFiles];
  TextRead* reads[kBatchFiles];
  int count = 0;
  size_t bytes = 0;  // held, of every file
};

bool Faithful(const TextRead* read) {
  return read->source && read->decided && read->verdict.result == TextVerdict::kFaithful;
}

// Opens and reads each source that fits what is left of the batch, as its
// transfer would: only the file the walk found. A bigger one is left to
// its transfer; one that grew meanwhile is read no further than the batch
// holds, and its transfer reads on.
void Gather(FileSystem* fs, const BatchSource* sources, int count, TextSource side, Batch* batch) {
  for (int i = 0; i < count && batch->count < kBatchFiles; ++i) {
    if (sources[i].side != side) continue;
    uint64_t size = sources[i].entry->facts.size;
    size_t room = kBatchBytes - batch->bytes;
    if (size > room) continue;
    // Without a spare descriptor the rest is left to their transfers.
    if (!TakeSpareDescriptor(SpareUse::kReadAhead)) break;
    TextRead* read = new (std::nothrow) TextRead(side);
    if (!read) {
      GiveBackSpareDescriptor();
      continue;
    }
    read->spare = true;
    read->started = fs->Now();
    if (!fs->OpenSource(sources[i].dir, *sources[i].entry, &read->source, &read->unreadable)) {
      // The tool's own shortage is no verdict on the file: its transfer
      // opens it.
      if (read->unreadable.cause == kTooManyFilesCause ||
          read->unreadable.cause == kOutOfMemoryCause) {
        FreeReadAhead(fs, read);
        continue;
      }
      read->source = nullptr;
      read->verdict = {TextVerdict::kUnreadable, nullptr, 0};
      read->decided = true;
    } else {
      // Room for one byte more, so that the end is found by the next read.
      size_t first = size + 1 < room ? static_cast<size_t>(size) + 1 : room;
      read->held = static_cast<char*>(malloc(first));
      read->heldCapacity = read->held ? first : 0;
      ReadAhead(fs, read, room);
    }
    batch->bytes += read->heldSize;
    batch->paths[batch->count] = sources[i].path;
    batch->reads[batch->count++] = read;
  }
}

// The held texts one after the other, each file's model starting afresh
// and ending where a character does; where each file's output ends.
class BatchFeed final : public TextFeed {
 public:
  BatchFeed(TextSource side, TextRead* const* reads, int count, size_t* ends)
      : side_(side), reads_(reads), count_(count), ends_(ends), model_(side) {
    expected_ = static_cast<char*>(malloc(ConvertedBound(kTextPieceBytes)));
  }
  ~BatchFeed() { free(expected_); }
  BatchFeed(const BatchFeed&) = delete;
  BatchFeed& operator=(const BatchFeed&) = delete;

  bool Next(const char** input, size_t* inputSize, const char** expected,
            size_t* expectedSize) override {
    while (file_ < count_ && given_ == reads_[file_]->heldSize) {
      if (!model_.Finish()) return false;
      ends_[file_++] = produced_;
      given_ = 0;
      model_ = ModelStream(side_);
    }
    if (file_ == count_) {
      whole_ = true;
      return false;
    }
    const TextRead* read = reads_[file_];
    size_t size = read->heldSize - given_;
    if (size > kTextPieceBytes) size = kTextPieceBytes;
    if (!expected_ || !model_.Feed(read->held + given_, size, expected_, expectedSize))
      return false;
    *input = read->held + given_;
    *inputSize = size;
    *expected = expected_;
    given_ += size;
    produced_ += *expectedSize;
    return true;
  }

  bool whole() const { return whole_; }

 private:
  TextSource side_;
  TextRead* const* reads_;
  int count_;
  size_t* ends_;
  ModelStream model_;
  char* expected_;
  int file_ = 0;
  size_t given_ = 0;
  size_t produced_ = 0;
  bool whole_ = false;
};

// The output, in one buffer that can hold the most the text may become.
class BufferSink final : public TextSink {
 public:
  BufferSink(char* bytes, size_t capacity) : bytes_(bytes), capacity_(capacity) {}

  size_t size() const { return size_; }

  bool Put(const char* data, size_t size, Failure* failure) override {
    if (size > capacity_ - size_) {
      *failure = Failure{kConverterDiffersReason, nullptr, 0, false};
      return false;
    }
    memcpy(bytes_ + size_, data, size);
    size_ += size;
    return true;
  }

 private:
  char* bytes_;
  size_t capacity_;
  size_t size_ = 0;
};

// Converts the faithful files of the batch through one converter; each
// keeps its part of the output, and lets go of the bytes read.
void Convert(TextSource side, Batch* batch) {
  TextRead* reads[kBatchFiles];
  size_t ends[kBatchFiles];
  int count = 0;
  size_t bytes = 0;
  for (int k = 0; k < batch->count; ++k) {
    if (!Faithful(batch->reads[k])) continue;
    reads[count++] = batch->reads[k];
    bytes += batch->reads[k]->heldSize;
  }
  // One file alone gains nothing here; its transfer converts it.
  if (count < 2) return;
  SharedText* shared = static_cast<SharedText*>(malloc(sizeof(SharedText)));
  char* output = static_cast<char*>(malloc(ConvertedBound(bytes) + 1));
  if (!shared || !output) {
    free(shared);
    free(output);
    return;
  }
  BatchFeed feed(side, reads, count, ends);
  BufferSink sink(output, ConvertedBound(bytes));
  Failure failure{};
  if (!ConvertStream(side, &feed, &sink, &failure) || !feed.whole()) {
    if (failure.cause == kNoProgressCause) {
      for (int k = 0; k < count; ++k) reads[k]->stuck = failure;
    }
    free(shared);
    free(output);
    return;
  }
  // Most text becomes no longer than it was.
  char* fitted = static_cast<char*>(realloc(output, sink.size() + 1));
  if (fitted) output = fitted;
  *shared = SharedText{output, count};
  size_t start = 0;
  for (int k = 0; k < count; ++k) {
    TextRead* read = reads[k];
    read->shared = shared;
    read->converted = output + start;
    read->convertedSize = ends[k] - start;
    start = ends[k];
    free(read->held);
    read->held = nullptr;
    read->heldSize = read->heldCapacity = 0;
  }
}

void ConvertSide(FileSystem* fs, const BatchSource* sources, int count, TextSource side) {
  Batch batch;
  Gather(fs, sources, count, side, &batch);
  Convert(side, &batch);
  for (int k = 0; k < batch.count; ++k) Keep(fs, batch.paths[k], side, batch.reads[k]);
}

}  // namespace

void ConvertAhead(FileSystem* fs, const BatchSource* sources, int count) {
  if (!Lock()) return;
  ConvertSide(fs, sources, count, TextSource::kEuc);
  ConvertSide(fs, sources, count, TextSource::kSjis);
}

void DropConvertedAhead(FileSystem* fs, const BatchSource* sources, int count) {
  if (!Lock()) return;
  for (int i = 0; i < count; ++i) {
    WaitSemaphore(Lock());
    TextRead* read = Take(sources[i].path, sources[i].side);
    PostSemaphore(Lock());
    if (read) FreeReadAhead(fs, read);
  }
}

TextRead* TakeReadAhead(const char* path, TextSource side) {
  if (!Lock()) return nullptr;
  WaitSemaphore(Lock());
  TextRead* read = Take(path, side);
  PostSemaphore(Lock());
  return read;
}

void FreeReadAhead(FileSystem* fs, TextRead* read) {
  if (read->source) fs->CloseSource(read->source);
  if (read->spare) GiveBackSpareDescriptor();
  SharedText* shared = read->shared;
  if (shared) {
    WaitSemaphore(Lock());
    bool last = --shared->refs == 0;
    PostSemaphore(Lock());
    if (last) {
      free(shared->bytes);
      free(shared);
    }
  }
  delete read;
}
