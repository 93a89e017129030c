// Byte-string paths. Where names may hold double-byte characters, a
// LeadByteTest tells which bytes start one.
#ifndef DORVANE_PATH_H_
#define DORVANE_PATH_H_

#include <string>

typedef bool (*LeadByteTest)(unsigned char c);

// Writes `first` + `second` + `third` into `out` of `size` bytes. False, with
// nothing written, when the result and its terminating zero would not fit.
bool ComposePath(char* out, int size, const char* first, const char* second, const char* third);

// True when the last character of `path` is `c`. The second byte of a
// double-byte character is never taken for it.
bool EndsWithChar(const char* path, char c, LeadByteTest isLeadByte);

// Turns a root given on the command line into a directory path ending in
// `separator`; with '\\', a drive alone (`D:`) is its current directory,
// `D:.\`. False when it would not fit in `size` bytes.
bool NormalizeRoot(const char* root, char separator, LeadByteTest isLeadByte, char* out, int size);

// The base name and extension (with its dot) of the last component of
// `path`, each cut to 255 bytes; '/' and `separator` end a directory. A dot
// in a directory name is no extension.
struct NameParts {
  char base[256];
  char extension[256];
};
void SplitPath(const char* path, char separator, LeadByteTest isLeadByte, NameParts* parts);

// The longest name a user's list or pattern may give, as SplitPath keeps it.
const size_t kMaxListedName = 255;

// What keeps `name`, an entry of a user's list or a pattern, from being a
// name at all (one of the ...Mistake words), or null: empty, longer than
// kMaxListedName, or holding a NUL, a '/' or a '\\' (the second byte of a
// double-byte character aside).
const char* NameMistake(const std::string& name, LeadByteTest isLeadByte);

// `name` as AsciiFolded folds it, for keys that match as names do.
std::string FoldedName(const char* name, size_t length);

#endif  // DORVANE_PATH_H_
