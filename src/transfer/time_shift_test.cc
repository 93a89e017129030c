// The shift of a volume that keeps local times: when the pairs' times show
// one, and what a run then does and prints, on trees in memory.
#include "transfer/time_shift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "memory_file_system.h"
#include "sync.h"

namespace {

const int64_t kSecond = 10000000;
const int64_t kMinute = 60 * kSecond;
const int64_t kHour = 60 * kMinute;
// An odd second and a fraction, as a Linux file's time is: FAT keeps it
// rounded down to 2 s.
const FileTime kBase = 133600000000000000ull + 13 * kSecond + 4321;
const FileTime kNowTime = kBase + 400 * 24 * kHour;

// The time a FAT copy of `time`, read `shift` off, shows.
FileTime OnFat(FileTime time, int64_t shift) { return Shifted(time - time % (2 * kSecond), shift); }

struct TallyCase {
  const char* name;
  std::vector<int64_t> differences;  // each pair's SJIS time less its EUC time
  int64_t shift;
  int localQuarters = 0;  // the local zone's offset from UTC
};

// Each pair's EUC time a minute after the last, so that only the
// differences count.
TimeShift ShiftOf(const TallyCase& c) {
  ShiftTally tally(c.localQuarters);
  FileTime euc = kBase;
  for (int64_t difference : c.differences) {
    tally.Add(euc, OnFat(euc, difference));
    euc += kMinute;
  }
  return tally.Shift();
}

class ShiftTallyTest : public testing::TestWithParam<TallyCase> {};

TEST_P(ShiftTallyTest, TakesOnlyAShiftAClockExplainsThatMostPairsShow) {
  EXPECT_EQ(GetParam().shift, ShiftOf(GetParam()));
}

const int64_t k9h = 9 * kHour;
const int64_t kOdd = 3 * kMinute + 7 * kSecond;  // an edit, no shift

INSTANTIATE_TEST_SUITE_P(
    Pairs, ShiftTallyTest,
    testing::Values(
        TallyCase{"AllNineHoursAhead", {k9h, k9h, k9h, k9h}, k9h},
        TallyCase{"AnHourBehind", {-kHour, -kHour, -kHour}, -kHour},
        TallyCase{"ADayBehindWhereNothingSaysOtherwise",
                  {-24 * kHour, -24 * kHour, -24 * kHour},
                  -24 * kHour},
        // Half hours and quarters only where the local zone is one, and the
        // summer hour either side of it.
        TallyCase{"IndiasHalfHourLocally",
                  {5 * kHour + 30 * kMinute, 5 * kHour + 30 * kMinute, 5 * kHour + 30 * kMinute},
                  5 * kHour + 30 * kMinute,
                  22},
        TallyCase{"ItsSummerHourLocally",
                  {-4 * kHour - 30 * kMinute, -4 * kHour - 30 * kMinute, -4 * kHour - 30 * kMinute},
                  -4 * kHour - 30 * kMinute,
                  22},
        TallyCase{"NepalsQuarterElsewhere",
                  {5 * kHour + 45 * kMinute, 5 * kHour + 45 * kMinute, 5 * kHour + 45 * kMinute},
                  0},
        TallyCase{"MinutesAreNoShift", {7 * kMinute, 7 * kMinute, 7 * kMinute}, 0},
        // Two pairs may be whole hours apart by chance.
        TallyCase{"TooFewPairs", {k9h, k9h}, 0},
        TallyCase{"MoreThanHalfOfAllPairs", {k9h, k9h, k9h, kOdd, -5 * kHour - 17 * kSecond}, k9h},
        // Pairs of equal times say there is no shift; edited pairs count
        // too, so that planted pairs must outnumber all the others.
        TallyCase{
            "PlantedDayAmongEqualPairs", {-24 * kHour, -24 * kHour, -24 * kHour, 0, 0, 0, 0}, 0},
        TallyCase{"PlantedDayAmongEdits",
                  {-24 * kHour, -24 * kHour, -24 * kHour, kOdd, kOdd + kSecond, 2 * kOdd, 3 * kOdd},
                  0},
        TallyCase{"EqualPairsAreNoShift", {0, 0, 0, 0, 0, k9h, k9h, k9h}, 0},
        TallyCase{"HalfIsNotMost", {kHour, kHour, kHour, 7 * kSecond, 8 * kSecond, 9 * kSecond}, 0},
        TallyCase{
            "TwoShiftsNeitherMost", {kHour, kHour, kHour, 2 * kHour, 2 * kHour, 2 * kHour}, 0},
        // Beyond FAT's step the difference is an edit, not a shift.
        TallyCase{
            "FourSecondsOff", {kHour + 4 * kSecond, kHour + 4 * kSecond, kHour + 4 * kSecond}, 0},
        // No two places' local times are more than 26 hours apart.
        TallyCase{"ThirtyHoursIsNoShift", {30 * kHour, 30 * kHour, 30 * kHour}, 0},
        TallyCase{"NothingDiffers", {0, 0, 0}, 0}),
    [](const testing::TestParamInfo<TallyCase>& info) { return std::string(info.param.name); });

struct DoubtCase {
  const char* name;
  int64_t difference;  // the pair's SJIS time less its EUC time
  int64_t shift;       // the one taken
  bool inDoubt;
};

class InDoubtTest : public testing::TestWithParam<DoubtCase> {};

// Whatever shift was taken, a pair whose times differ by another a clock
// explains, none included, cannot be told newer by its times.
TEST_P(InDoubtTest, APairApartByAnotherShiftAClockExplainsIsInDoubt) {
  const DoubtCase& c = GetParam();
  Reckoning reckoning{c.shift, true, 0};
  EXPECT_EQ(c.inDoubt, InDoubt(reckoning, kBase, OnFat(kBase, c.difference)));
  reckoning.local = false;
  EXPECT_FALSE(InDoubt(reckoning, kBase, OnFat(kBase, c.difference)));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, InDoubtTest,
    testing::Values(DoubtCase{"TheShiftTaken", k9h, k9h, false},
                    DoubtCase{"AnEdit", k9h + kOdd, k9h, false},
                    DoubtCase{"AnotherShift", -kHour, k9h, true},
                    DoubtCase{"NoShiftWhereOneWasTaken", 0, k9h, true},
                    DoubtCase{"AShiftWhereNoneWasTaken", k9h, 0, true},
                    DoubtCase{"APlantedDay", -24 * kHour, 0, true},
                    DoubtCase{"BeyondTheZones", 30 * kHour, 0, false},
                    DoubtCase{"AHalfHourElsewhere", 5 * kHour + 30 * kMinute, 0, false}),
    [](const testing::TestParamInfo<DoubtCase>& info) { return std::string(info.param.name); });

// A run over /euc and /sjis in memory, the SJIS side (or the EUC one) on a
// volume that keeps local times.
class TimeShiftRunTest : public testing::Test {
 protected:
  TimeShiftRunTest() {
    fs.AddDirectory("/euc");
    fs.AddDirectory("/sjis");
    fs.SetNow(kNowTime);
  }

  // Files copied at one time, each a minute after the last; the local side
  // reads them `shift` ahead.
  void AddSyncedPairs(int count, int64_t shift, bool sjisLocal = true) {
    for (int i = 0; i < count; ++i) {
      std::string name = "f" + std::to_string(i) + ".png";
      FileTime time = kBase + i * kMinute;
      fs.AddFile("/euc/" + name, "bytes " + name, sjisLocal ? time : OnFat(time, shift));
      fs.AddFile("/sjis/" + name, "bytes " + name, sjisLocal ? OnFat(time, shift) : time);
    }
  }

  std::string Run(bool preview = false, const NameFilter* excluded = nullptr) {
    Dir* euc = nullptr;
    Dir* sjis = nullptr;
    EXPECT_TRUE(faults.OpenRoot("/euc/", &euc).ok());
    EXPECT_TRUE(faults.OpenRoot("/sjis/", &sjis).ok());
    if (!euc || !sjis) return "";
    testing::internal::CaptureStdout();
    Synchronize(&faults, euc, sjis, preview, 1, excluded);
    std::string out = testing::internal::GetCapturedStdout();
    euc->Release();
    sjis->Release();
    return out;
  }

  MemoryFileSystem fs;
  // Counts the calls the survey makes.
  FaultFileSystem faults{&fs};
};

const char kSjisNineAhead[] =
    "time shift \"/sjis/\" +9:00 : its volume keeps local times; times are compared with the "
    "shift taken out\n";

TEST_F(TimeShiftRunTest, AShiftedVolumeSendsNothingAndSaysSoOnce) {
  fs.SetKeepsLocalTimes("/sjis", true);
  AddSyncedPairs(5, k9h);
  std::vector<std::string> before = fs.Everything();
  EXPECT_EQ(kSjisNineAhead, Run(true));
  EXPECT_EQ(kSjisNineAhead, Run());
  EXPECT_EQ(before, fs.Everything());
}

// Without a volume that keeps local times, the same times are edits: the
// newer side wins, as on any other volume.
TEST_F(TimeShiftRunTest, AVolumeThatKeepsItsTimesIsTakenAsItIs) {
  AddSyncedPairs(3, k9h);
  EXPECT_EQ(
      "\"/euc/f2.png\" <= \"/sjis/f2.png\"\n\"/euc/f1.png\" <= \"/sjis/f1.png\"\n"
      "\"/euc/f0.png\" <= \"/sjis/f0.png\"\n",
      Run());
}

TEST_F(TimeShiftRunTest, TheLineNamesTheLocalSideAndItsOwnShift) {
  fs.SetKeepsLocalTimes("/euc", true);
  AddSyncedPairs(4, -2 * kHour, false);
  EXPECT_EQ(
      "time shift \"/euc/\" -2:00 : its volume keeps local times; times are compared with the "
      "shift taken out\n",
      Run());
}

const char kInDoubt[] =
    " : times differ by whole hours, as a volume read in another time zone shows; left as it is\n";

// Pairs planted by whoever may write one tree, with times chosen to make
// up a shift or to hide the real one, among the pairs already there: no
// shift is taken that most pairs do not show, and no pair apart by one a
// clock explains is sent on its times; the others are decided by their own.
struct PlantedCase {
  const char* name;
  int synced;              // pairs copied at one time, the SJIS side read this far ahead:
  int64_t shift;           //
  int planted;             // pairs whose SJIS side is this far ahead,
  int64_t plantedBy;       //
  int64_t plantedStep;     // and this much more for each after the first
  int64_t editedEucAfter;  // the EUC side of one more synced pair edited this long after
  std::string lines;       // what a run prints, "%s" standing for kInDoubt
};

std::vector<std::string> SortedLines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string WithDoubt(std::string lines) {
  for (size_t at; (at = lines.find("%s")) != std::string::npos;) lines.replace(at, 2, kInDoubt);
  return lines;
}

class PlantedPairsTest : public TimeShiftRunTest,
                         public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedPairsTest, NeitherMakeUpNorHideAShift) {
  const PlantedCase& c = GetParam();
  fs.SetKeepsLocalTimes("/sjis", true);
  AddSyncedPairs(c.synced + 1, c.shift);
  FileTime edited = kBase + c.synced * kMinute + c.editedEucAfter;
  fs.EditFile("/euc/f" + std::to_string(c.synced) + ".png", "edited", edited);
  for (int i = 0; i < c.planted; ++i) {
    std::string name = "p" + std::to_string(i) + ".png";
    FileTime time = kBase + (10 + i) * kMinute;
    fs.AddFile("/euc/" + name, "victim's", time);
    fs.AddFile("/sjis/" + name, "planted", OnFat(time, c.plantedBy + i * c.plantedStep));
  }
  EXPECT_EQ(SortedLines(WithDoubt(c.lines)), SortedLines(Run()));
  // The edit goes to the stick, and no stale copy comes back.
  EXPECT_EQ("edited", fs.ReadBytes("/sjis/f" + std::to_string(c.synced) + ".png"));
  for (int i = 0; i < c.synced; ++i)
    EXPECT_EQ("bytes f" + std::to_string(i) + ".png",
              fs.ReadBytes("/euc/f" + std::to_string(i) + ".png"));
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, PlantedPairsTest,
    testing::Values(
        // Three pairs a day behind make up no shift against pairs that agree.
        PlantedCase{"ADayBehindMakesNoShift", 3, 0, 3, -24 * kHour, 0, 2 * kHour + 7 * kMinute,
                    "fale : \"/euc/p2.png\" => \"/sjis/p2.png\"%s"
                    "fale : \"/euc/p1.png\" => \"/sjis/p1.png\"%s"
                    "fale : \"/euc/p0.png\" => \"/sjis/p0.png\"%s"
                    "\"/euc/f3.png\" => \"/sjis/f3.png\"\n"},
        // Six pairs with odd gaps outnumber five shifted ones: no shift is
        // taken, and none of the five goes back on its times.
        PlantedCase{"OddGapsHideNoStaleCopy", 4, 9 * kHour, 6, 5 * kMinute, kOdd,
                    11 * kHour + 7 * kMinute,
                    "fale : \"/euc/f3.png\" <= \"/sjis/f3.png\"%s"
                    "fale : \"/euc/f2.png\" <= \"/sjis/f2.png\"%s"
                    "fale : \"/euc/f1.png\" <= \"/sjis/f1.png\"%s"
                    "fale : \"/euc/f0.png\" <= \"/sjis/f0.png\"%s"
                    "\"/euc/p5.png\" <= \"/sjis/p5.png\"\n\"/euc/p4.png\" <= \"/sjis/p4.png\"\n"
                    "\"/euc/p3.png\" <= \"/sjis/p3.png\"\n\"/euc/p2.png\" <= \"/sjis/p2.png\"\n"
                    "\"/euc/p1.png\" <= \"/sjis/p1.png\"\n\"/euc/p0.png\" <= \"/sjis/p0.png\"\n"
                    "\"/euc/f4.png\" => \"/sjis/f4.png\"\n"}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// Pairs a shift does not explain are decided by their own times; those it
// might explain are left as they are.
TEST_F(TimeShiftRunTest, MixedDifferencesShowNoShift) {
  fs.SetKeepsLocalTimes("/sjis", true);
  AddSyncedPairs(3, k9h);
  for (const char* name : {"g0.png", "g1.png", "g2.png"}) {
    fs.AddFile(std::string("/euc/") + name, "old", kBase);
    fs.AddFile(std::string("/sjis/") + name, "new", kBase + 5 * kMinute);
  }
  std::string out = Run(true);
  EXPECT_EQ(std::string::npos, out.find("time shift")) << out;
  EXPECT_NE(std::string::npos, out.find("\"/euc/g1.png\" <= \"/sjis/g1.png\"\n")) << out;
  EXPECT_NE(std::string::npos,
            out.find("fale : \"/euc/f1.png\" <= \"/sjis/f1.png\"" + std::string(kInDoubt)))
      << out;
}

// The survey sees no more of the trees than the walk: a directory left out
// is not listed, and its pairs show no shift.
TEST_F(TimeShiftRunTest, NamesLeftOutShowNoShift) {
  fs.SetKeepsLocalTimes("/sjis", true);
  for (int i = 0; i < 5; ++i) {
    std::string name = "old/f" + std::to_string(i) + ".png";
    fs.AddFile("/euc/" + name, "x", kBase + i * kMinute);
    fs.AddFile("/sjis/" + name, "x", OnFat(kBase + i * kMinute, k9h));
  }
  fs.AddFile("/euc/a.png", "old", kBase);
  fs.AddFile("/sjis/a.png", "new", kBase + 5 * kMinute);
  NameFilter excluded;
  ASSERT_EQ(nullptr, excluded.Add("OLD"));
  faults.ResetCalls();
  EXPECT_EQ("\"/euc/a.png\" <= \"/sjis/a.png\"\n", Run(true, &excluded));
  EXPECT_EQ(0, faults.Calls(FaultFileSystem::Call::kList, "/euc/old"));
  EXPECT_EQ(0, faults.Calls(FaultFileSystem::Call::kList, "/sjis/old"));
  EXPECT_NE(std::string::npos, Run(true).find("time shift"));
}

// An edit made on the other side after the copy is newer than the copy,
// though the copy's time reads later: it goes to the volume with its time
// in the volume's reckoning, and the next run finds the pair equal.
TEST_F(TimeShiftRunTest, ALaterEditOnTheOtherSideWinsAndStaysEqual) {
  fs.SetKeepsLocalTimes("/sjis", true);
  AddSyncedPairs(5, k9h);
  FileTime edit = kBase + kHour + 7 * kMinute + 3 * kSecond;
  fs.EditFile("/euc/f0.png", "edited", edit);
  std::string expected = std::string(kSjisNineAhead) + "\"/euc/f0.png\" => \"/sjis/f0.png\"\n";
  EXPECT_EQ(expected, Run(true));
  EXPECT_EQ("bytes f0.png", fs.ReadBytes("/sjis/f0.png"));
  EXPECT_EQ(expected, Run());
  EXPECT_EQ("edited", fs.ReadBytes("/sjis/f0.png"));
  EXPECT_EQ(edit + k9h, fs.FactsOf("/sjis/f0.png").times.write);
  EXPECT_EQ(kSjisNineAhead, Run());
}

// And an edit on the volume after the copy comes back with the shift taken
// out of its time.
TEST_F(TimeShiftRunTest, ALaterEditOnTheVolumeComesBackInTheOtherSidesReckoning) {
  fs.SetKeepsLocalTimes("/sjis", true);
  AddSyncedPairs(5, k9h);
  FileTime edit = kBase + k9h + 2 * kHour;
  fs.EditFile("/sjis/f3.png", "edited", edit);
  EXPECT_EQ(std::string(kSjisNineAhead) + "\"/euc/f3.png\" <= \"/sjis/f3.png\"\n", Run());
  EXPECT_EQ("edited", fs.ReadBytes("/euc/f3.png"));
  EXPECT_EQ(edit - k9h, fs.FactsOf("/euc/f3.png").times.write);
  EXPECT_EQ(kSjisNineAhead, Run());
}

}  // namespace
