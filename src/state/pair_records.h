// The record's part in the walk and the transfers of one run: the way a
// pair goes where the record knows it, the conflict copy and the deletion
// it asks for, and what each pair ended as.
#ifndef DORVANE_STATE_PAIR_RECORDS_H_
#define DORVANE_STATE_PAIR_RECORDS_H_

#include "platform/file_system.h"
#include "state/decision.h"
#include "state/run_record.h"
#include "transfer/time_shift.h"
#include "tree/pair.h"

class PairRecords {
 public:
  PairRecords(FileSystem& fs, RunRecord& record, const Dir& eucRoot, const Dir& sjisRoot,
              TimeShift shift, bool deleteGone, bool preview);

  // On the walk's thread, after DecidePair: sets the pair's outcome and
  // the way the record gives, and carries out a deletion it asks for.
  void Decide(FilePair* pair);

  // Whether a file whose partner is gone may be removed: --delete, with a
  // record to tell it by.
  bool DeletesGone() const { return context_.deleteGone && context_.recordExists; }

  // After DecidePair, without changing anything: whether Decide would
  // remove the pair's one file.
  bool Removes(FilePair* pair);

  // Whether both sides of a conflict mean the same: the source's bytes,
  // converted where it is text, are the destination's. A file that cannot
  // be read is taken to differ.
  bool SameMeaning(const FilePair& pair);

  // Before a conflict's transfer: keeps the destination beside itself as a
  // conflict copy, with its line. False, with its failure line, where it
  // could not: the pair is then left alone both ways.
  bool KeepLoser(const FilePair& pair);

  // Records what the pair ended as: `transferred`, found `same` as the
  // other side, or as it stands. From any thread.
  void Settle(const FilePair& pair, bool transferred, bool same = false);

  // On the walk's thread: a directory pair the walk could not see into, or
  // one left out, keeps what the last run recorded below it, and is
  // recorded as unseen; a file pair left out keeps its entry.
  void LeaveUnseen(const char* eucDir, const char* sjisDir);

 private:
  Outcome OutcomeOf(FilePair* pair);
  void Remove(FilePair* pair, bool onSjis);

  FileSystem& fs_;
  RunRecord& record_;
  const char* eucRoot_;
  const char* sjisRoot_;
  SideShifts shifts_;
  DecisionContext context_;
  bool preview_;
};

#endif  // DORVANE_STATE_PAIR_RECORDS_H_
