#include "state/decision.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace {

// 2020-09-13 12:26:40.5 UTC, and a day, an hour and a second.
const FileTime kThen = 132444736005000000ull;
const FileTime kDay = 864000000000ull;
const TimeShift kHour = 36000000000ll;
const FileTime kSecond = 10000000;

const SideState kRecorded{true, 100, kThen, FileId{2049, 7}};

// What a side holds now, against what the record says it held.
enum Now {
  kSame,
  kEdited,      // another size
  kTouched,     // a later time, the same size
  kRestored,    // an older time, as `cp -p` from a backup gives
  kResaved,     // the same size and time in another file: an editor's new file
  kRemounted,   // the same file on a volume of another number
  kRoundedOff,  // the same time as a 2 s clock keeps it
  kHourAhead,   // the same time read an hour ahead, as FAT read in summer time
  kGone,
  kDirectory,
};

SideNow Holding(Now now) {
  SideState s = kRecorded;
  switch (now) {
    case kSame:
      break;
    case kEdited:
      s.size = 101;
      break;
    case kTouched:
      s.write += kSecond;
      break;
    case kRestored:
      s.write -= kDay;
      break;
    case kResaved:
      s.id.index = 8;
      break;
    case kRemounted:
      s.id = FileId{2050, 1234};
      break;
    case kRoundedOff:
      s.write -= kSecond / 2;
      break;
    case kHourAhead:
      s.write += kHour;
      break;
    case kGone:
      return SideNow{Holds::kNothing, SideState{}};
    case kDirectory:
      return SideNow{Holds::kOther, SideState{}};
  }
  return SideNow{Holds::kFile, s};
}

enum Recorded { kNoEntry, kInStep, kOutOfStep, kNoRecord };

struct Case {
  const char* what;
  Recorded recorded;
  Now euc;
  Now sjis;
  Way today;  // as the rules without a record give it
  Outcome expected;
  bool deleteGone = false;
  // The run's shift, and which volume keeps local times.
  TimeShift shift = 0;
  bool eucLocal = false;
  bool sjisLocal = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class DecideFromRecordTest : public testing::TestWithParam<Case> {};

TEST_P(DecideFromRecordTest, DecidesAsTheTableSays) {
  const Case& c = GetParam();
  RecordEntry entry{"a.c", "a.c", kRecorded, kRecorded, c.recorded == kInStep};
  SideNow euc = Holding(c.euc), sjis = Holding(c.sjis);
  SideShifts shifts = SplitShift(c.shift, c.eucLocal, c.sjisLocal);
  euc.state.write = TrueWriteTime(euc.state.write, shifts.euc);
  sjis.state.write = TrueWriteTime(sjis.state.write, shifts.sjis);
  // A volume that keeps local times makes its numbers up at each mount.
  DecisionContext context{c.recorded != kNoRecord, c.deleteGone, !c.eucLocal, !c.sjisLocal};
  const RecordEntry* recorded =
      c.recorded == kInStep || c.recorded == kOutOfStep ? &entry : nullptr;
  EXPECT_EQ(static_cast<int>(c.expected),
            static_cast<int>(DecideFromRecord(recorded, euc, sjis, context, c.today)))
      << c.what;
}

const Case kCases[] = {
    // Neither changed: the record's business, whatever the times say.
    {"unchanged both", kInStep, kSame, kSame, Way::kToEuc, Outcome::kNothing},
    {"unchanged, clock of 2 s", kInStep, kRoundedOff, kSame, Way::kToSjis, Outcome::kNothing},
    {"unchanged, other volume", kInStep, kSame, kRemounted, Way::kNone, Outcome::kNothing},
    // One changed: it goes, even where it is the older.
    {"EUC edited", kInStep, kEdited, kSame, Way::kToSjis, Outcome::kToSjis},
    {"SJIS edited", kInStep, kSame, kEdited, Way::kToEuc, Outcome::kToEuc},
    {"EUC restored", kInStep, kRestored, kSame, Way::kToEuc, Outcome::kToSjis},
    {"SJIS restored", kInStep, kSame, kRestored, Way::kToSjis, Outcome::kToEuc},
    {"EUC touched", kInStep, kTouched, kSame, Way::kToSjis, Outcome::kToSjis},
    {"EUC saved through a new file", kInStep, kResaved, kSame, Way::kNone, Outcome::kToSjis},
    {"SJIS saved through a new file", kInStep, kSame, kResaved, Way::kNone, Outcome::kToEuc},
    // Both changed: the newer goes, the other kept aside.
    {"both edited, EUC newer", kInStep, kEdited, kTouched, Way::kToSjis, Outcome::kConflictToSjis},
    {"both edited, SJIS newer", kInStep, kTouched, kEdited, Way::kToEuc, Outcome::kConflictToEuc},
    {"both edited, equal times", kInStep, kEdited, kEdited, Way::kNone, Outcome::kConflictToSjis},
    {"both restored", kInStep, kRestored, kResaved, Way::kToEuc, Outcome::kConflictToEuc},
    // Gone on one side: copied back, or with --delete the other removed.
    {"EUC gone", kInStep, kGone, kSame, Way::kToEuc, Outcome::kToEuc},
    {"SJIS gone", kInStep, kSame, kGone, Way::kToSjis, Outcome::kToSjis},
    {"EUC gone, --delete", kInStep, kGone, kSame, Way::kToEuc, Outcome::kDeleteOnSjis, true},
    {"SJIS gone, --delete", kInStep, kSame, kGone, Way::kToSjis, Outcome::kDeleteOnEuc, true},
    {"EUC gone, SJIS on 2 s, --delete", kInStep, kGone, kRoundedOff, Way::kToEuc,
     Outcome::kDeleteOnSjis, true},
    // An edit beats a deletion.
    {"EUC gone, SJIS edited, --delete", kInStep, kGone, kEdited, Way::kToEuc, Outcome::kToEuc,
     true},
    {"SJIS gone, EUC restored, --delete", kInStep, kRestored, kGone, Way::kToSjis, Outcome::kToSjis,
     true},
    {"SJIS gone, EUC saved anew, --delete", kInStep, kResaved, kGone, Way::kToSjis,
     Outcome::kToSjis, true},
    {"both gone", kInStep, kGone, kGone, Way::kNone, Outcome::kDropRecord},
    {"both gone, --delete", kInStep, kGone, kGone, Way::kNone, Outcome::kDropRecord, true},
    // Made on both sides since the last run: maybe two edits.
    {"new on both, EUC newer", kNoEntry, kEdited, kSame, Way::kToSjis, Outcome::kConflictToSjis},
    {"new on both, SJIS newer", kNoEntry, kSame, kEdited, Way::kToEuc, Outcome::kConflictToEuc},
    {"new on EUC alone", kNoEntry, kSame, kGone, Way::kToSjis, Outcome::kToday},
    {"new on SJIS alone, --delete", kNoEntry, kGone, kSame, Way::kToEuc, Outcome::kToday, true},
    // No record of the roots, or a pair never settled: the rules without one.
    {"first run, both edited", kNoRecord, kEdited, kTouched, Way::kToSjis, Outcome::kToday},
    {"first run, EUC gone, --delete", kNoRecord, kGone, kSame, Way::kToEuc, Outcome::kToday, true},
    {"out of step, both edited", kOutOfStep, kEdited, kTouched, Way::kToEuc, Outcome::kToday},
    {"out of step, EUC gone, --delete", kOutOfStep, kGone, kSame, Way::kToEuc, Outcome::kToday,
     true},
    // What holds no file, or cannot be examined, is as without a record.
    {"EUC now a directory", kInStep, kDirectory, kSame, Way::kToEuc, Outcome::kToday},
    {"SJIS now a directory, --delete", kInStep, kSame, kDirectory, Way::kToSjis, Outcome::kToday,
     true},
    {"unexamined", kInStep, kEdited, kSame, Way::kUnexamined, Outcome::kToday},
    // FAT read an hour later: the shift taken out, nothing changed.
    {"SJIS on FAT an hour ahead", kInStep, kSame, kHourAhead, Way::kToEuc, Outcome::kNothing, false,
     kHour, false, true},
    {"EUC on FAT an hour ahead", kInStep, kHourAhead, kSame, Way::kToSjis, Outcome::kNothing, false,
     -kHour, true, false},
    {"SJIS on FAT edited an hour ahead", kInStep, kSame, kEdited, Way::kToEuc, Outcome::kToEuc,
     false, kHour, false, true},
    {"SJIS an hour ahead on no FAT", kInStep, kSame, kHourAhead, Way::kToEuc, Outcome::kToEuc},
    // FAT's numbers are made up at each mount: not an edit.
    {"SJIS on FAT renumbered", kInStep, kSame, kResaved, Way::kNone, Outcome::kNothing, false, 0,
     false, true},
    {"SJIS on FAT renumbered, EUC edited", kInStep, kEdited, kResaved, Way::kToSjis,
     Outcome::kToSjis, false, 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Table, DecideFromRecordTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return CaseName(info.index, info.param.what);
                         });

}  // namespace
