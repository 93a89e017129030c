// Brings one side's file up to date from the other side's.
#ifndef DORVANE_TRANSFER_TRANSFER_H_
#define DORVANE_TRANSFER_TRANSFER_H_

// Each returns 0 when the conversion or copy failed, 1 otherwise, also when
// the file is left alone. The destination is replaced whole or not at all.
int TransferEucToSjis(const char* eucPath, const char* sjisPath);
int TransferSjisToEuc(const char* eucPath, const char* sjisPath);

#endif  // DORVANE_TRANSFER_TRANSFER_H_
