#include "transfer/conversion_batch.h"

#include <cstdlib>
#include <cstring>

#include "platform/name_hash.h"
#include "platform/threads.h"
#include "transfer/conversion_model.h"

namespace {

// A file's text converted ahead, and the bytes it was converted from.
struct Ahead {
  char* path;
  TextSource side;
  char* input;
  size_t inputSize;
  char* output;
  size_t outputSize;
  Ahead* next;
};

// Kept by the hash of their path, so that taking or dropping one does not
// walk past every other thread's files under the lock.
const int kBuckets = 1024;
Ahead* gAhead[kBuckets];

Ahead** Bucket(const char* path) {
  uint32_t hash = kNameHashStart;
  for (const char* at = path; *at; ++at) hash = NameHashAdd(hash, static_cast<unsigned char>(*at));
  return &gAhead[hash % kBuckets];
}

// Batches of several threads share the list.
Semaphore* Lock() {
  static Semaphore* lock = NewSemaphore(1);
  return lock;
}

void Free(Ahead* ahead) {
  free(ahead->path);
  free(ahead->input);
  free(ahead->output);
  free(ahead);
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

// Keeps the converted text of `file`, taking its bytes; not when memory
// runs short.
void Keep(const char* path, TextSource side, TextFile* file, const char* output, size_t size) {
  Ahead* ahead = static_cast<Ahead*>(calloc(1, sizeof(Ahead)));
  if (!ahead) return;
  ahead->path = static_cast<char*>(malloc(strlen(path) + 1));
  ahead->output = static_cast<char*>(malloc(size + 1));
  if (!ahead->path || !ahead->output) {
    Free(ahead);
    return;
  }
  memcpy(ahead->path, path, strlen(path) + 1);
  memcpy(ahead->output, output, size);
  ahead->outputSize = size;
  ahead->side = side;
  ahead->input = file->bytes;
  ahead->inputSize = file->size;
  file->bytes = nullptr;
  file->size = file->capacity = 0;
  Ahead** bucket = Bucket(path);
  WaitSemaphore(Lock());
  ahead->next = *bucket;
  *bucket = ahead;
  PostSemaphore(Lock());
}

// The texts of one side's sources, one after the other, and what the
// converter must make of them.
struct Batch {
  const char* paths[kBatchFiles];
  TextFile files[kBatchFiles];
  size_t ends[kBatchFiles];  // where each file's part of the output ends
  int count = 0;
  size_t size = 0;
  char* input = nullptr;
  char* expected = nullptr;
  size_t expectedSize = 0;

  ~Batch() {
    free(input);
    free(expected);
  }
};

void Empty(TextFile* file) {
  free(file->bytes);
  file->bytes = nullptr;
  file->size = file->capacity = 0;
  file->outOfMemory = false;
  file->tooLarge = false;
}

// A file refused, unreadable or too big for what is left of the batch is
// left to its transfer, which tells what is wrong with it.
void Gather(FileSystem* fs, const BatchSource* sources, int count, TextSource side, Batch* batch) {
  for (int i = 0; i < count && batch->count < kBatchFiles; ++i) {
    if (sources[i].side != side) continue;
    TextFile* file = &batch->files[batch->count];
    // Read as its transfer will read it: only the file the walk found.
    if (sources[i].entry->facts.size > kBatchBytes - batch->size) continue;
    Source* source;
    Failure ignored;
    if (!fs->OpenSource(sources[i].dir, *sources[i].entry, &source, &ignored)) continue;
    TextVerdict verdict = ReadTextFile(fs, source, side, file);
    fs->CloseSource(source);
    if (verdict.result == TextVerdict::kFaithful && batch->size + file->size <= kBatchBytes) {
      batch->paths[batch->count++] = sources[i].path;
      batch->size += file->size;
    } else {
      Empty(file);
    }
  }
}

// Puts the texts one after the other, and the model's output for each.
bool Join(TextSource side, Batch* batch) {
  batch->input = static_cast<char*>(malloc(batch->size + 1));
  batch->expected = static_cast<char*>(malloc(ConvertedBound(batch->size) + 1));
  if (!batch->input || !batch->expected) return false;
  size_t at = 0;
  for (int k = 0; k < batch->count; ++k) {
    const TextFile& file = batch->files[k];
    memcpy(batch->input + at, file.bytes, file.size);
    at += file.size;
    size_t converted;
    if (!ModelConversion(side, file.bytes, file.size, batch->expected + batch->expectedSize,
                         &converted))
      return false;
    batch->expectedSize += converted;
    batch->ends[k] = batch->expectedSize;
  }
  return true;
}

void ConvertSide(FileSystem* fs, const BatchSource* sources, int count, TextSource side) {
  Batch batch;
  Gather(fs, sources, count, side, &batch);
  // One file alone gains nothing here; its transfer converts it.
  if (batch.count < 2 || !Join(side, &batch)) return;
  Failure ignored;
  if (!ConvertThrough(side, batch.input, batch.size, batch.expected, batch.expectedSize, &ignored))
    return;
  size_t start = 0;
  for (int k = 0; k < batch.count; ++k) {
    Keep(batch.paths[k], side, &batch.files[k], batch.expected + start, batch.ends[k] - start);
    start = batch.ends[k];
  }
}

}  // namespace

void ConvertAhead(FileSystem* fs, const BatchSource* sources, int count) {
  if (!Lock()) return;
  ConvertSide(fs, sources, count, TextSource::kEuc);
  ConvertSide(fs, sources, count, TextSource::kSjis);
}

void DropConvertedAhead(const BatchSource* sources, int count) {
  if (!Lock()) return;
  WaitSemaphore(Lock());
  for (int i = 0; i < count; ++i) {
    Ahead* ahead = Unlink(sources[i].path, sources[i].side);
    if (ahead) Free(ahead);
  }
  PostSemaphore(Lock());
}

bool TakeConvertedAhead(const char* path, TextSource side, TextFile* file) {
  if (!Lock()) return false;
  WaitSemaphore(Lock());
  Ahead* ahead = Unlink(path, side);
  PostSemaphore(Lock());
  if (!ahead) return false;
  bool same = ahead->inputSize == file->size &&
              (file->size == 0 || memcmp(ahead->input, file->bytes, file->size) == 0);
  if (same) {
    free(file->converted);
    file->converted = ahead->output;
    file->convertedSize = ahead->outputSize;
    ahead->output = nullptr;
  }
  Free(ahead);
  return same;
}
