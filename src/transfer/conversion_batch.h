// Many small text files through one converter, so its start is not paid
// per file: each is opened and read whole, and checked, then their bytes go
// one after the other to its standard input, and its output is compared
// with the model's for all of them. Each file's source, what was read of it
// and its part of the output are kept for its transfer to take, which
// neither opens nor reads the file again. When the output differs in any
// way, no part is kept, and each file is converted alone from the bytes
// read, so one odd file never fails its neighbours. A file too big for the
// batch is left to its transfer, which converts it as it reads it.
#ifndef DORVANE_TRANSFER_CONVERSION_BATCH_H_
#define DORVANE_TRANSFER_CONVERSION_BATCH_H_

#include "transfer/converter.h"
#include "transfer/text_check.h"

// At most this many bytes of text, and this many files (the most a thread
// takes at once), go to one converter: what a batch holds stays small, and
// so does the number of sources it holds open.
const size_t kBatchBytes = 1 << 20;
const int kBatchFiles = 128;

// A text file a transfer will read: the entry in its directory, and its
// path, by which its transfer takes what was read.
struct BatchSource {
  Dir* dir;
  const Entry* entry;
  const char* path;
  TextSource side;
};

// Opens, reads and checks the sources (at most kBatchFiles) that fit, and
// converts those that pass, one converter per side.
void ConvertAhead(FileSystem* fs, const BatchSource* sources, int count);

// Forgets what was read ahead for these sources and not taken, closing
// their sources; only their paths and sides count.
void DropConvertedAhead(const BatchSource* sources, int count);

// What was read ahead of `path` from `side`, now the caller's, who frees it
// with FreeReadAhead; null when nothing was.
TextRead* TakeReadAhead(const char* path, TextSource side);

// Frees what TakeReadAhead gave, closing its source unless taken from it.
void FreeReadAhead(TextRead* read);

#endif  // DORVANE_TRANSFER_CONVERSION_BATCH_H_
