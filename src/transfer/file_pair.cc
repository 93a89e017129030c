#include "transfer/file_pair.h"

#include "transfer/file_times.h"
#include "transfer/transfer.h"
#include "tree/tree_reconciler.h"

namespace {

bool IsDirectoryPath(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The side that goes over when both files have times: the newer one, or
// none when they are equal.
int Order(const FileTimes& euc, bool eucRead, const FileTimes& sjis, bool sjisRead) {
  if (eucRead && sjisRead) return CompareWriteTimes(euc, sjis);
  return eucRead || !sjisRead ? 1 : -1;
}

// The newer side wins; equal times mean nothing is done. A side whose times
// cannot be read, a link that points nowhere for one, and a directory facing
// a file are the destination, whatever the times, so the transfer says what
// is wrong with it.
void TransferNewer(const char* eucPath, const char* sjisPath, bool preview) {
  FileTimes euc, sjis;
  bool eucRead = ReadFileTimes(eucPath, &euc) != 0 && !IsDirectoryPath(eucPath);
  bool sjisRead = ReadFileTimes(sjisPath, &sjis) != 0 && !IsDirectoryPath(sjisPath);
  int order = Order(euc, eucRead, sjis, sjisRead);
  if (order > 0) TransferEucToSjis(eucPath, sjisPath, preview);
  if (order < 0) TransferSjisToEuc(eucPath, sjisPath, preview);
}

void Handle(const char* eucPath, const char* sjisPath, int kind, bool preview) {
  switch (kind) {
    case PAIR_EUC_ONLY:
      TransferEucToSjis(eucPath, sjisPath, preview);
      break;
    case PAIR_SJIS_ONLY:
      TransferSjisToEuc(eucPath, sjisPath, preview);
      break;
    case PAIR_BOTH:
      TransferNewer(eucPath, sjisPath, preview);
      break;
  }
}

}  // namespace

int HandleFilePair(const char* eucPath, const char* sjisPath, int kind) {
  Handle(eucPath, sjisPath, kind, false);
  return 1;
}

int PreviewFilePair(const char* eucPath, const char* sjisPath, int kind) {
  Handle(eucPath, sjisPath, kind, true);
  return 1;
}
