// Which files are converted as text and which are copied as they are.
#ifndef DORVANE_TRANSFER_FILE_CLASS_H_
#define DORVANE_TRANSFER_FILE_CLASS_H_

extern const char* const kTextExtensions[];
extern const char* const kBinaryExtensions[];

// 1 when the file at `path` is converted, else 0.
int IsTextFile(const char* path);

// 1 when the file at `path` is copied unchanged, else 0.
int IsBinaryFile(const char* path);

#endif  // DORVANE_TRANSFER_FILE_CLASS_H_
