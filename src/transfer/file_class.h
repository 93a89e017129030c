// Which files are converted as text and which are copied as they are.
#ifndef DORVANE_TRANSFER_FILE_CLASS_H_
#define DORVANE_TRANSFER_FILE_CLASS_H_

extern const char* const kTextExtensions[];
extern const char* const kBinaryExtensions[];

// Whether the file at `path` is converted.
bool IsTextFile(const char* path);

// Whether the file at `path` is copied unchanged.
bool IsBinaryFile(const char* path);

#endif  // DORVANE_TRANSFER_FILE_CLASS_H_
