// Many text files through one converter, so its start is not paid per
// file: their bytes go one after the other to its standard input, and its
// output is compared with the model's for all of them. Each file's part is
// kept for its transfer to take. When the output differs in any way, none
// is kept, and each file is converted alone when its turn comes, so one odd
// file never fails its neighbours.
#ifndef DORVANE_TRANSFER_CONVERSION_BATCH_H_
#define DORVANE_TRANSFER_CONVERSION_BATCH_H_

#include "transfer/converter.h"
#include "transfer/text_check.h"

// At most this many files, and this many bytes of their text, go to one
// converter: what a batch holds stays small.
const int kBatchFiles = 64;
const size_t kBatchBytes = 1 << 20;

// A text file a transfer will read: the entry in its directory, and its
// path, by which its transfer takes what was converted.
struct BatchSource {
  Dir* dir;
  const Entry* entry;
  const char* path;
  TextSource side;
};

// Reads and checks the sources (at most kBatchFiles) and converts those
// that pass, one converter per side.
void ConvertAhead(FileSystem* fs, const BatchSource* sources, int count);

// Forgets what was converted ahead for these sources and not taken; only
// their paths and sides count.
void DropConvertedAhead(const BatchSource* sources, int count);

// Gives `file` the converted bytes of `path` from `side`, when they were
// converted ahead from exactly the bytes `file` holds; forgets them either
// way.
bool TakeConvertedAhead(const char* path, TextSource side, TextFile* file);

#endif  // DORVANE_TRANSFER_CONVERSION_BATCH_H_
