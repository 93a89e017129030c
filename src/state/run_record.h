// The record's part in one run: found from the two roots, held by this run
// alone from before anything changes to its end, read and checked first,
// and written at the end where anything changed.
#ifndef DORVANE_STATE_RUN_RECORD_H_
#define DORVANE_STATE_RUN_RECORD_H_

#include "platform/state_store.h"
#include "state/record.h"
#include "transfer/file_class.h"

class RunRecord {
 public:
  RunRecord() = default;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  ~RunRecord();

  // Opens the record of the roots (as NormalizeRoot gave them) in
  // `directory`, or in the default one when it is null, and reads it. A
  // record that is not used gets its line, and the run goes as a first
  // run; a directory that is not used gets a failure line, and the run
  // keeps no record. False, with its failure line, when another run holds
  // the record: the run then stops before changing anything. A `preview`
  // reads the record and holds it, and makes nothing: no directory, no
  // lock, no record.
  bool Begin(const char* directory, const char* eucRoot, const char* sjisRoot, bool preview);

  // After Begin: the file classes this run goes by, which its record keeps.
  void GoBy(const FileClasses& classes);

  // Whether the last run took a file of this name for one of a class, as
  // the classes its record keeps say (the built-in lists where it says
  // none): a pair it lacks that was not is no pair made since.
  bool WasOfAClass(const char* name) const { return lastClasses_.Of(name) != FileClass::kNeither; }

  // The last run's record; empty when there is none.
  const Record& last() const { return last_; }

  // Whether a record of the roots was read: not a first run.
  bool exists() const { return exists_; }

  // What this run records, from every thread; null when it keeps none, as
  // a preview does.
  NewRecord* next() { return store_ && !preview_ ? &next_ : nullptr; }

  // Writes what next() holds where it differs from the record read (an
  // entry added with its recorded one unchanged does not), whole or not at
  // all; a failure line says why it could not.
  void Finish();

  // The part of a pair's path (its side's root path, as FileSystem::PathOf
  // gives it, then the rest) that the record keys on.
  static const char* Relative(const char* path, const char* rootPath);

 private:
  bool Open(const char* directory, const char* eucRoot, const char* sjisRoot);
  void Read();

  StateStore* store_ = nullptr;
  Record last_;
  FileClasses lastClasses_;
  NewRecord next_;
  bool exists_ = false;
  bool preview_ = false;
  char eucRoot_[kMaxPathBytes];
  char sjisRoot_[kMaxPathBytes];
};

#endif  // DORVANE_STATE_RUN_RECORD_H_
