// The record of the last run over a pair of roots: for every pair of a file
// class that run saw, what each side held and whether the pair ended it in
// step. The next run tells from it which side changed since. One file of
// the tool's own format, read with one sequential read and checked whole
// before anything of it is used (record_format.h).
#ifndef DORVANE_STATE_RECORD_H_
#define DORVANE_STATE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "platform/platform.h"

// What one side of a pair held.
struct SideState {
  bool present;  // false: the side had no file
  uint64_t size;
  FileTime write;  // with the volume's time shift taken out (TrueWriteTime)
  FileId id;       // {0, 0} where the system told none
};

// One pair, by the paths of its two sides relative to their roots, as the
// walk composed them: the names on each side as that side spells them (a
// side without a file has the other side's spelling).
struct RecordEntry {
  const char* eucPath;
  const char* sjisPath;
  SideState euc;
  SideState sjis;
  bool inStep;  // transferred, or found equal
};

// The entry that records a directory the run could not list, at its
// relative path ending in the separator: no side, not in step. The entries
// the last run had below it are to be kept as they were (Record::Under).
RecordEntry UnseenEntry(const char* eucPath, const char* sjisPath);

// Why a record's bytes are not used.
enum class RecordProblem {
  kNone,
  kDamaged,      // cut short, a byte changed, or not a record at all
  kNewerFormat,  // written by a later version of the tool
  kOtherRoots,   // a record of another pair of roots under the same name
  kOutOfMemory,
};

// The words a refusal line gives for a problem other than kNone.
const char* RecordProblemCause(RecordProblem problem);

// A record read back, for the lookups of one run.
class Record {
 public:
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record();

  // Decodes a whole record file, checked against the roots it must be of.
  // On any problem the record stays empty.
  RecordProblem Load(const char* bytes, size_t size, const char* eucRoot, const char* sjisRoot);

  // The entry of the pair at these relative paths, or null. Paths match as
  // the walk pairs names (NamesMatch, the separator being no letter), so a
  // pair found in another case finds its entry; among entries of one case
  // group the one spelt exactly wins, then one spelt exactly on the SJIS
  // side, then the only one. On the walk's thread: on Windows NameHash
  // keeps its key in one buffer.
  const RecordEntry* Find(const char* eucPath, const char* sjisPath) const;

  // Whether the last run could not see `eucPath`: a directory above it is
  // recorded as unseen (UnseenEntry), as one it could not list. Such a pair
  // was never settled, rather than made since on both sides.
  bool Unseen(const char* eucPath) const;

  // The entries whose EUC paths lie below `directory`, a relative path
  // ending in the separator and spelt as the record spells it: `*count` of
  // them from the one returned, in the order of their paths. For a
  // directory gone on one side, and one a run could not list, whose
  // entries it keeps as they were.
  const RecordEntry* Under(const char* directory, int* count) const;

  int count() const { return count_; }

  // The file classes the last run went by (FileClasses::Describe); empty
  // where its record does not say.
  const std::string& classes() const { return classes_; }

 private:
  void Clear();
  bool Index();

  RecordEntry* entries_ = nullptr;
  char* paths_ = nullptr;
  int count_ = 0;
  // An entry's hash above its index + 1, 0 for a free slot: one look at
  // the table tells a slot of another hash.
  uint64_t* slots_ = nullptr;
  uint32_t mask_ = 0;
  std::string classes_;
};

// The entries of the record a run writes, gathered from every thread that
// carries out pairs, and the bytes of the file they make.
class NewRecord {
 public:
  NewRecord() = default;
  NewRecord(const NewRecord&) = delete;
  NewRecord& operator=(const NewRecord&) = delete;
  ~NewRecord();

  // False when the system has no lock for the threads to share. Room is
  // made at once for `expected` entries, as many as the last run's.
  bool Start(int expected = 0);

  // Records `entry`: where it is `recorded` (the last run's entry of the
  // pair, or null) unchanged, by pointing at that one, which must live as
  // long as this; else by copying it in. False when there is no memory:
  // the run then writes no record.
  bool Add(const RecordEntry& entry, const RecordEntry* recorded);

  // Whether the record would differ from `last`: an entry added or
  // changed, or one of `last` not added again.
  bool Differs(const Record& last) const;

  // The file classes this run goes by, to be written with the entries.
  void SetClasses(const std::string& classes) { classes_ = classes; }

  // The whole file, its entries in the order of their paths' bytes, so the
  // same pairs give the same bytes and a run that changed nothing can tell
  // it by comparing them; malloc'd into `*bytes`. False when there is no
  // memory, or an Add failed.
  bool Encode(const char* eucRoot, const char* sjisRoot, char** bytes, size_t* size);

  int count() const { return count_; }

 private:
  struct Stored;
  bool Grow();

  struct Semaphore* lock_ = nullptr;
  Stored* entries_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  int kept_ = 0;  // entries that point at the last run's
  std::string classes_;
  bool changed_ = false;
  bool failed_ = false;
};

// The CRC-32 of ZIP and PNG, which the record's header holds; `crc` that
// of the bytes before, to go on from.
uint32_t Crc32(const char* data, size_t size, uint32_t crc = 0);

#endif  // DORVANE_STATE_RECORD_H_
