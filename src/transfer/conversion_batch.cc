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
void Keep(const char* path, TextSource side, TextRead* read) {
  Ahead* ahead = static_cast<Ahead*>(calloc(1, sizeof(Ahead)));
  char* copy = static_cast<char*>(malloc(strlen(path) + 1));
  if (!ahead || !copy) {
    free(ahead);
    free(copy);
    FreeReadAhead(read);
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
    if (sources[i].entry->examined) read->listedSize = size;
    Status opened = fs->OpenSource(*sources[i].dir, *sources[i].entry, &read->source);
    if (!opened.ok()) {
      // The tool's own shortage is no verdict on the file: its transfer
      // opens it.
      if (opened.failure().cause == kTooManyFilesCause ||
          opened.failure().cause == kOutOfMemoryCause) {
        FreeReadAhead(read);
        continue;
      }
      read->unreadable = opened;
      read->source = nullptr;
      read->verdict = {TextVerdict::kUnreadable, nullptr, 0};
      read->decided = true;
    } else {
      // Room for one byte more, so that a read stopping short of it finds the
      // end.
      size_t first = size + 1 < room ? static_cast<size_t>(size) + 1 : room;
      read->held = static_cast<char*>(malloc(first));
      read->heldCapacity = read->held ? first : 0;
      ReadAhead(read, room);
    }
    batch->bytes += read->heldSize;
    batch->paths[batch->count] = sources[i].path;
    batch->reads[batch->count++] = read;
  }
}

// The held texts one after the other, each file's model starting afresh
// and ending where a character does; where each file's output ends. Small
// files go to the converter several in one piece, so one write feeds many.
class BatchFeed final : public TextFeed {
 public:
  BatchFeed(TextSource side, TextRead* const* reads, int count, size_t* ends)
      : side_(side), reads_(reads), count_(count), ends_(ends), model_(side) {
    piece_ = static_cast<char*>(malloc(kTextPieceBytes));
    expected_ = static_cast<char*>(malloc(ConvertedBound(kTextPieceBytes)));
  }
  ~BatchFeed() {
    free(piece_);
    free(expected_);
  }
  BatchFeed(const BatchFeed&) = delete;
  BatchFeed& operator=(const BatchFeed&) = delete;

  bool Next(const char** input, size_t* inputSize, const char** expected,
            size_t* expectedSize) override {
    if (!piece_ || !expected_) return false;
    size_t size = 0, made = 0;
    while (size < kTextPieceBytes) {
      while (file_ < count_ && given_ == reads_[file_]->heldSize) {
        if (!model_.Finish()) return false;
        ends_[file_++] = produced_;
        given_ = 0;
        model_ = ModelStream(side_);
      }
      if (file_ == count_) break;
      const char* from = reads_[file_]->held + given_;
      size_t n = reads_[file_]->heldSize - given_, converted;
      if (n > kTextPieceBytes - size) n = kTextPieceBytes - size;
      if (!model_.Feed(from, n, expected_ + made, &converted)) return false;
      memcpy(piece_ + size, from, n);
      size += n;
      made += converted;
      given_ += n;
      produced_ += converted;
    }
    if (size == 0) {
      whole_ = true;
      return false;
    }
    *input = piece_;
    *inputSize = size;
    *expected = expected_;
    *expectedSize = made;
    return true;
  }

  bool whole() const { return whole_; }

 private:
  TextSource side_;
  TextRead* const* reads_;
  int count_;
  size_t* ends_;
  ModelStream model_;
  char* piece_;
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

  Status Put(const char* data, size_t size) override {
    if (size > capacity_ - size_) return Fail(kConverterDiffersReason);
    memcpy(bytes_ + size_, data, size);
    size_ += size;
    return Status();
  }

 private:
  char* bytes_;
  size_t capacity_;
  size_t size_ = 0;
};

// Converts the faithful files of the batch through one converter; each
// keeps its part of the output, and lets go of the bytes read. A file the
// converter would give back as it is keeps its bytes as its output.
void Convert(TextSource side, Batch* batch) {
  TextRead* reads[kBatchFiles];
  size_t ends[kBatchFiles];
  int count = 0;
  size_t bytes = 0;
  for (int k = 0; k < batch->count; ++k) {
    TextRead* read = batch->reads[k];
    if (!Faithful(read)) continue;
    // Text the converter gives back as it is needs none: it is its own output.
    if (IsKeptText(read->held, read->heldSize) && ConverterKeepsText(side)) {
      read->converted = read->held;
      read->convertedSize = read->heldSize;
      continue;
    }
    reads[count++] = read;
    bytes += read->heldSize;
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
  Status status = ConvertStream(side, &feed, &sink);
  if (!status.ok() || !feed.whole()) {
    if (status.failure().cause == kNoProgressCause) {
      for (int k = 0; k < count; ++k) reads[k]->stuck = status;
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
  for (int k = 0; k < batch.count; ++k) Keep(batch.paths[k], side, batch.reads[k]);
}

}  // namespace

void ConvertAhead(FileSystem* fs, const BatchSource* sources, int count) {
  if (!Lock()) return;
  ConvertSide(fs, sources, count, TextSource::kEuc);
  ConvertSide(fs, sources, count, TextSource::kSjis);
}

void DropConvertedAhead(const BatchSource* sources, int count) {
  if (!Lock()) return;
  for (int i = 0; i < count; ++i) {
    WaitSemaphore(Lock());
    TextRead* read = Take(sources[i].path, sources[i].side);
    PostSemaphore(Lock());
    if (read) FreeReadAhead(read);
  }
}

TextRead* TakeReadAhead(const char* path, TextSource side) {
  if (!Lock()) return nullptr;
  WaitSemaphore(Lock());
  TextRead* read = Take(path, side);
  PostSemaphore(Lock());
  return read;
}

void FreeReadAhead(TextRead* read) {
  if (read->source) read->source->Close();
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
