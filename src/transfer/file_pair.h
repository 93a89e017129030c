// The per-file policy: which way a file pair goes, if at all.
#ifndef DORVANE_TRANSFER_FILE_PAIR_H_
#define DORVANE_TRANSFER_FILE_PAIR_H_

// The handler the walk calls for every file pair. Returns 1.
int HandleFilePair(const char* eucPath, const char* sjisPath, int kind);

// The same decisions, carried out by nobody: prints what HandleFilePair
// would, changing nothing. Returns 1.
int PreviewFilePair(const char* eucPath, const char* sjisPath, int kind);

// True for a pair on both sides whose write times count as equal: there is
// nothing to do, and nothing worth handing to another thread.
bool IsPairInStep(const char* eucPath, const char* sjisPath, int kind);

#endif  // DORVANE_TRANSFER_FILE_PAIR_H_
