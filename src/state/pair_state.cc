/*
 * Reduces a listed entry to what its side holds now, then joins two such sides and their paths
 * into one record entry.
 */
#include "state/pair_state.h"

SideNow SideNowOf(const Entry& entry, TimeShift sideShift) {
  if (entry.presence == Presence::kAbsent) return SideNow{Holds::kNothing, SideState{}};
  const FileFacts& facts = entry.facts;
  bool file = facts.kind == EntryKind::kFile || facts.kind == EntryKind::kLink;
  // An entry present but never examined lands here too, so it does not pass for a missing file.
  if (entry.presence != Presence::kPresent || !entry.examined || !file)
    return SideNow{Holds::kOther, SideState{}};
  return SideNow{Holds::kFile, SideState{true, facts.size,
                                         TrueWriteTime(facts.times.write, sideShift), facts.id}};
}

RecordEntry EntryFor(const char* eucPath, const char* sjisPath, const SideNow& euc,
                     const SideNow& sjis, bool inStep) {
  // Only a file is recorded; what is no file is as good as none.
  SideState none{};
  // The paths are stored as pointers, not copied, so they must outlive the entry.
  return RecordEntry{eucPath, sjisPath, euc.holds == Holds::kFile ? euc.state : none,
                     sjis.holds == Holds::kFile ? sjis.state : none, inStep};
}
