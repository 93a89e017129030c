/*
 * Checks how an entry's presence, examined flag and kind decide what a side holds, and that a
 * record entry built from a file and a directory marks only the file present.
 */
#include "state/pair_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const FileTime kWritten = 132444736000000000ull;
const TimeShift kHour = 36000000000ll;

Entry Examined(EntryKind kind) {
  Entry entry{};
  strcpy(entry.name, "a.c");
  entry.presence = Presence::kPresent;
  entry.examined = true;
  entry.facts.kind = kind;
  entry.facts.size = 5;
  // Set an hour late, so a shift of kHour must give back exactly kWritten.
  entry.facts.times.write = kWritten + kHour;
  entry.facts.id = FileId{2049, 7};
  return entry;
}

TEST(PairStateTest, AFileIsRecordedWithItsShiftTakenOutAndNothingElseIsAFile) {
  for (EntryKind kind : {EntryKind::kFile, EntryKind::kLink}) {
    SideNow now = SideNowOf(Examined(kind), kHour);
    EXPECT_EQ(Holds::kFile, now.holds);
    EXPECT_TRUE(now.state.present);
    EXPECT_EQ(5u, now.state.size);
    EXPECT_EQ(kWritten, now.state.write);
    EXPECT_EQ(7u, now.state.id.index);
  }
  for (EntryKind kind : {EntryKind::kDirectory, EntryKind::kLinkToNothing, EntryKind::kOther})
    EXPECT_EQ(Holds::kOther, SideNowOf(Examined(kind), 0).holds);
  // Still flagged examined and of kind kFile, so its presence alone must turn it away.
  Entry unexamined = Examined(EntryKind::kFile);
  unexamined.presence = Presence::kUnexamined;
  EXPECT_EQ(Holds::kOther, SideNowOf(unexamined, 0).holds);
  // Here the presence passes and the examined flag alone fails.
  Entry listedOnly = Examined(EntryKind::kFile);
  listedOnly.examined = false;
  EXPECT_EQ(Holds::kOther, SideNowOf(listedOnly, 0).holds);
  Entry absent{};
  absent.presence = Presence::kAbsent;
  EXPECT_EQ(Holds::kNothing, SideNowOf(absent, 0).holds);
  SideNow directory = SideNowOf(Examined(EntryKind::kDirectory), 0);
  // The directory's side is recorded as empty, yet its path "A.c" is kept.
  RecordEntry recorded =
      EntryFor("a.c", "A.c", SideNowOf(Examined(EntryKind::kFile), 0), directory, false);
  EXPECT_TRUE(recorded.euc.present);
  EXPECT_FALSE(recorded.sjis.present);
  EXPECT_STREQ("A.c", recorded.sjisPath);
}

}  // namespace
