// Text goes through the converter, nkf, which users rely on; the tool reads
// the source itself and feeds it to the converter's standard input, and
// keeps the output only when it is, byte for byte, what the model of the
// conversion says. So no wrong converter on PATH, damaged one or later
// version can put a wrong byte on disk.
#ifndef DORVANE_TRANSFER_CONVERTER_H_
#define DORVANE_TRANSFER_CONVERTER_H_

#include <cstddef>

#include "platform/file_system.h"
#include "platform/platform.h"
#include "transfer/text_check.h"

// The converter's options for each direction. The rules of the text check
// were measured with exactly these: every input encoding declared,
// half-width katakana kept, MIME words left alone.
extern const char* const kEucToSjisOptions[];
extern const char* const kSjisToEucOptions[];

// What a conversion would find first: whether the converter is there.
bool CheckConverter(Failure* failure);

// A text file read whole, and what it becomes.
struct TextFile {
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  char* converted = nullptr;
  size_t convertedSize = 0;
  bool outOfMemory = false;
  bool tooLarge = false;  // over kMaxTextBytes: not read on
  Failure unreadable{};   // why ReadTextFile found it kUnreadable
};

// A text file is held whole while it is checked and converted, so its size
// is capped: a huge or sparse file in a tree that others can write must not
// take the machine's memory.
const size_t kMaxTextBytes = 64u << 20;

// Reads the opened `source` into `file` and checks it. kUnreadable when it
// cannot be read, held or is too large; `file->unreadable` then says why.
TextVerdict ReadTextFile(FileSystem* fs, Source* source, TextSource side, TextFile* file);

// Converts the checked text of `file`, read from `path` on `source`'s side;
// on success its converted bytes are the converter's output, which matched
// the model's. Text converted ahead in a batch is taken from there.
bool ConvertText(const char* path, TextSource source, TextFile* file, Failure* failure);

// Runs one converter over `input`: true when it exited 0 and wrote
// `expected` exactly. Which failure is told: that it could not be started,
// then its own end, then a failed read of its output, then output other
// than `expected`.
bool ConvertThrough(TextSource source, const char* input, size_t size, const char* expected,
                    size_t expectedSize, Failure* failure);

#endif  // DORVANE_TRANSFER_CONVERTER_H_
