// The name of the record of a pair of roots, from the roots as the system
// resolved them (ResolveRootPath): so the same roots typed otherwise find
// the same record.
#ifndef DORVANE_STATE_RECORD_NAME_H_
#define DORVANE_STATE_RECORD_NAME_H_

// "euc+sjis-1a2b3c4d.record": the last name of each root, for a user who
// looks at the directory (bytes other than ASCII letters, digits, '.',
// '-' and '_' as '_', each cut to 40), and the CRC-32 of both whole paths,
// which tells apart the roots whose last names agree. Into `out` of `size`
// bytes; false when it would not fit.
bool ComposeRecordName(const char* eucRoot, const char* sjisRoot, char* out, int size);

#endif  // DORVANE_STATE_RECORD_NAME_H_
