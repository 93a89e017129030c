// The SJIS side on a FAT stick that keeps local times: an image made with
// mtools, mounted through fusefat, which reads the stick's times in the
// local time its TZ names. Written in Japan and read where local time is
// UTC, every copy reads nine hours newer; the run must see the shift, send
// nothing because of it, and let a later edit on the EUC side win.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const time_t kNineHours = 9 * 3600;

class FatTimesTest : public TreesTest<> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a FAT image through FUSE needs root here";
    ASSERT_EQ(0, Shell("command -v mformat && command -v fusefat && command -v fusermount"))
        << "install mtools and fusefat (test.sh does)";
    std::string image = dir_ / "fat.img";
    WriteFile(image, "");
    ASSERT_EQ(0, truncate(image.c_str(), 16 << 20));
    ASSERT_EQ(0, Shell("mformat -i \"$1\" ::", image));
    MakeDirs(stick_);
    if (!Mount("UTC")) GTEST_SKIP() << "FUSE cannot mount here (no /dev/fuse?)";
    trees_ = Trees(dir_.path(), stick_ + "/sjis");
  }
  void TearDown() override {
    if (mounted_) Shell("fusermount -u \"$1\"", stick_);
  }

  // fusefat stays in the background once the volume is mounted: started
  // through system(), it holds open no pipe a later command's output is
  // read from.
  bool Mount(const char* zone, const std::string& options = "") {
    std::string command = std::string("TZ=") + zone + " fusefat -o rw+" + options + " '" +
                          (dir_ / "fat.img") + "' '" + stick_ + "' >/dev/null 2>&1";
    mounted_ = std::system(command.c_str()) == 0;
    return mounted_;
  }
  // fusermount returns before fusefat has written the image out and
  // ended: the next mount waits for that, or it would read the image as it
  // was, or write it beside the old one.
  void Remount(const char* zone, const std::string& options = "") {
    ASSERT_EQ(0, Shell("fusermount -u \"$1\"", stick_));
    mounted_ = false;
    ASSERT_EQ(0,
              Shell("for i in $(seq 100); do fuser -s \"$1\" || exit 0; sleep 0.05; done; exit 1",
                    dir_ / "fat.img"));
    ASSERT_TRUE(Mount(zone, options));
  }

  static int Shell(const std::string& script, const std::string& a = "", const std::string& b = "",
                   const std::string& c = "") {
    return RunCommand({"sh", "-c", script, "sh", a, b, c}).status;
  }

  // The files of a pair synced in Japan, the stick's written in place while
  // it is mounted where TZ is UTC. fusefat stores a time's UTC fields and
  // reads the fields in its TZ, so there the stick keeps what it is given:
  // Japan's wall-clock time, nine hours on, is what a machine there writes.
  // (Its rename gives a file the rename's time, so a copy the tool made
  // there could not be the synced state.)
  void AddSynced(const std::string& name, const std::string& euc, time_t time) {
    WriteFile(this->euc(name), euc);
    SetTimes(this->euc(name), time, 500000000);
    std::string copy = name.find(".png") != std::string::npos ? euc : ToSjis(this->euc(name));
    WriteFile(sjis(name), copy);
    SetTimes(sjis(name), time + kNineHours, 500000000);
  }

  std::string stick_ = dir_ / "stick";
  bool mounted_ = false;
};

TEST_F(FatTimesTest, AStickReadNineHoursAheadSendsNothingAndALaterEditOnTheOtherSideWins) {
  // Mid-month times: fusefat reckons months one off, but the same way both
  // ways.
  const time_t kSynced = 1715774401;  // 2024-05-15 12:00:01 UTC
  const char* const kNames[] = {"a.c", "b.txt", "c.png", "sub/d.h"};
  for (int i = 0; i < 4; ++i) AddSynced(kNames[i], kEucText, kSynced + 60 * i);
  // In Japan the pairs are equal: FAT keeps 2 s steps.
  Remount("Asia/Tokyo");
  ASSERT_EQ(kSynced - 1, WriteTime(sjis("a.c")).tv_sec);
  EXPECT_EQ("", Sync().out);

  // The same stick where local time is UTC.
  Remount("UTC");
  ASSERT_EQ(kSynced - 1 + kNineHours, WriteTime(sjis("a.c")).tv_sec);
  const std::string shift = "time shift \"" + sjis() +
                            "\" +9:00 : its volume keeps local times; times are compared with the "
                            "shift taken out\n";
  RunResult preview = RunDorvane({"-n", euc(), sjis()});
  EXPECT_EQ(0, preview.status);
  EXPECT_EQ(shift, preview.out);
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(shift, run.out);
  EXPECT_EQ(kEucText, ReadFile(euc("b.txt")));
  EXPECT_EQ(kSynced + 60, WriteTime(euc("b.txt")).tv_sec);

  // An hour after the copy, eight before the stick's time as it reads here.
  WriteFile(euc("a.c"), "int edited;\n");
  SetTimes(euc("a.c"), kSynced + 3600 + 427);
  run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(shift + TransferLine(euc("a.c"), "=>", sjis("a.c")), run.out);
  EXPECT_EQ("int edited;\n", ReadFile(sjis("a.c")));
  EXPECT_EQ(ToSjis(euc("sub/d.h")), ReadFile(sjis("sub/d.h")));
}

// Three pairs planted a day apart on the stick, among pairs synced where it
// is read, make up no shift: the pairs a clock could explain are left as
// they are, each with its line, and a later edit on the EUC side still
// goes to the stick.
TEST_F(FatTimesTest, PlantedPairsADayApartMakeUpNoShift) {
  const time_t kSynced = 1715774401;  // 2024-05-15 12:00:01 UTC
  const char* const kSyncedNames[] = {"a.c", "b.c", "c.c", "d.c"};
  for (int i = 0; i < 4; ++i) {
    std::string name = kSyncedNames[i];
    WriteFile(euc(name), kEucText);
    SetTimes(euc(name), kSynced + 60 * i);
    WriteFile(sjis(name), ToSjis(euc(name)));
    SetTimes(sjis(name), kSynced + 60 * i);
  }
  const char* const kPlanted[] = {"p.c", "q.c", "r.c"};
  for (int i = 0; i < 3; ++i) {
    std::string name = kPlanted[i];
    WriteFile(euc(name), kEucText);
    SetTimes(euc(name), kSynced + 600 + 60 * i);
    WriteFile(sjis(name), "int planted;\r\n");
    SetTimes(sjis(name), kSynced + 600 + 60 * i - 24 * 3600);
  }
  WriteFile(euc("a.c"), "int edited;\n");
  SetTimes(euc("a.c"), kSynced + 2 * 3600 + 427);
  RunResult run = Sync();
  EXPECT_EQ(2, run.status);
  std::string lines = TransferLine(euc("a.c"), "=>", sjis("a.c"));
  for (const char* name : kPlanted)
    lines += FailLine(euc(name), "=>", sjis(name),
                      "times differ by whole hours, as a volume read in another time zone "
                      "shows; left as it is");
  EXPECT_EQ(SortedLines(lines), SortedLines(run.out));
  EXPECT_EQ("int edited;\n", ReadFile(sjis("a.c")));
  EXPECT_EQ(kEucText, ReadFile(euc("b.c")));
  EXPECT_EQ("int planted;\r\n", ReadFile(sjis("p.c")));
}

// A FAT through FUSE has no permission bits, no owners, no hard links and
// no rename that keeps or swaps a name: new files and directories still
// arrive, a file only its owner may read among them.
TEST_F(FatTimesTest, NewFilesAndDirectoriesArriveOnAVolumeWithoutModesOrLinks) {
  WriteFile(euc("new.c"), kEucText);
  chmod(euc("new.c").c_str(), 0600);
  ASSERT_EQ(0, chown(euc("new.c").c_str(), 65534, 65534));
  WriteFile(euc("fresh/inner.png"), "PNG");
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(SortedLines("create directry \"" + sjis("fresh/") + "\"\n" +
                        TransferLine(euc("new.c"), "=>", sjis("new.c")) +
                        TransferLine(euc("fresh/inner.png"), "=>", sjis("fresh/inner.png"))),
            SortedLines(run.out));
  EXPECT_EQ(ToSjis(euc("new.c")), ReadFile(sjis("new.c")));
  EXPECT_EQ("PNG", ReadFile(sjis("fresh/inner.png")));
  EXPECT_EQ((std::vector<std::string>{"fresh/", "fresh/inner.png", "new.c"}), ListTree(sjis()));
}

// A private file, 0600 in a 0700 directory, is not copied to a stick mounted
// so that every user may read every file on it: the line says how to mount
// it for its user alone, and a stick so mounted gets the copy. A file
// everyone may read goes to either.
struct MountCase {
  const char* name;
  const char* options;  // fusefat's, after rw+
  bool privateCopied;
};

class FatMountTest : public FatTimesTest, public testing::WithParamInterface<MountCase> {};

INSTANTIATE_TEST_SUITE_P(
    Mounts, FatMountTest,
    testing::Values(MountCase{"ForEveryone", ",allow_other,umask=022", false},
                    MountCase{"ForItsUserAlone", ",allow_other,umask=077,uid=1", true},
                    MountCase{"ForRootAlone", "", true}),
    [](const testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

TEST_P(FatMountTest, APrivateFileGoesOnlyToAStickNotEveryoneMayRead) {
  Remount("UTC", GetParam().options);
  WriteFile(euc("shut/secret.c"), kEucText);
  chmod(euc("shut/secret.c").c_str(), 0600);
  chmod(euc("shut").c_str(), 0700);
  WriteFile(euc("open.c"), kEucText);
  // A preview foresees the run's lines, its directory not yet made there.
  RunResult first = RunDorvane({"-n", euc(), sjis()});
  EXPECT_EQ(std::vector<std::string>{}, ListTree(sjis()));
  RunResult run = Sync();
  EXPECT_EQ(run.out, first.out);
  EXPECT_EQ(run.status, first.status);
  std::string secret =
      GetParam().privateCopied
          ? TransferLine(euc("shut/secret.c"), "=>", sjis("shut/secret.c"))
          : FailLine(euc("shut/secret.c"), "=>", sjis("shut/secret.c"),
                     "the volume gives every file to everyone: mount it for its user alone "
                     "(uid=, umask=077)");
  EXPECT_EQ(GetParam().privateCopied ? 0 : 2, run.status);
  EXPECT_EQ(SortedLines("create directry \"" + sjis("shut/") + "\"\n" + secret +
                        TransferLine(euc("open.c"), "=>", sjis("open.c"))),
            SortedLines(run.out));
  EXPECT_EQ(GetParam().privateCopied, Exists(sjis("shut/secret.c")));
  EXPECT_EQ(ToSjis(euc("open.c")), ReadFile(sjis("open.c")));
  // And with its directory there.
  std::vector<std::string> sjisBefore = ListTree(sjis());
  RunResult preview = RunDorvane({"-n", euc(), sjis()});
  EXPECT_EQ(sjisBefore, ListTree(sjis()));
  RunResult next = Sync();
  EXPECT_EQ(GetParam().privateCopied ? "" : secret, next.out);
  EXPECT_EQ(next.out, preview.out);
  EXPECT_EQ(next.status, preview.status);
}

// FAT has no rename that keeps or swaps a name, and no links: a file saved
// at the destination at the last moment, before the commit's first move,
// as the file replaced is moved aside (of its size, which is all a rename
// there leaves to compare but its bytes), or just before the new copy
// takes its name, is neither replaced nor lost, and no file of the tool's
// stays beside it.
struct LastSave {
  const char* name;
  bool replacing;  // the destination was there, older
  // The save comes just before the nth of these calls on a path that holds
  // `part` (of the SJIS root).
  const char* calls;
  const char* part;
  int nth;
  const char* saved;  // what the save writes
};

class FatLastSaveTest : public FatTimesTest, public testing::WithParamInterface<LastSave> {};

INSTANTIATE_TEST_SUITE_P(
    Moments, FatLastSaveTest,
    testing::Values(
        LastSave{"ReplacedBeforeTheFirstMove", true, "renameat2", "a.c", 1, "int saved;"},
        LastSave{"ReplacedAlikeAsItIsMovedAside", true, "renameat", ".dorvane-", 1, "int new;"},
        // The first open reads the file replaced.
        LastSave{"ReplacedAsTheCopyTakesTheName", true, "openat", "a.c", 2, "int saved;"},
        LastSave{"NewAsTheCopyTakesTheName", false, "openat", "a.c", 1, "int saved;"}),
    [](const testing::TestParamInfo<LastSave>& info) { return std::string(info.param.name); });

TEST_P(FatLastSaveTest, NoEditIsLost) {
  const LastSave& c = GetParam();
  WriteFile(euc("a.c"), kEucText);
  SetTimes(euc("a.c"), kNew);
  if (c.replacing) {
    WriteFile(sjis("a.c"), "int old;\r\n");
    SetTimes(sjis("a.c"), kOld);
  }
  std::string struck = dir_ / "struck";
  RunResult run = RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                              std::string("DORVANE_STRIKE_CALL=") + c.calls,
                              "DORVANE_STRIKE_PATH=" + sjis(c.part),
                              "DORVANE_STRIKE_AT=" + std::to_string(c.nth),
                              "DORVANE_STRIKE_RUN=printf \"" + std::string(c.saved) +
                                  "\\r\\n\" >\"" + sjis("a.c") + "\" && : >" + struck,
                              "taskset", "-c", OneCpu(), DORVANE_BINARY, euc(), sjis()});
  ASSERT_TRUE(Exists(struck)) << "no strike";
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(
      FailLine(euc("a.c"), "=>", sjis("a.c"),
               c.replacing ? "changed during the transfer; the next run takes it as it is then"
                           : "a file appeared at the destination; it is left as it is"),
      run.out);
  EXPECT_EQ(std::string(c.saved) + "\r\n", ReadFile(sjis("a.c")));
  EXPECT_EQ(std::vector<std::string>{"a.c"}, ListTree(sjis()));
}

}  // namespace
