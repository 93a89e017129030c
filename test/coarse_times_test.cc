// One side on a file system that keeps write times in whole seconds: ext4
// made with 128-byte inodes, loop-mounted. Its copies cannot take the other
// side's exact times, and yet a second run must find nothing to do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "harness.h"

namespace {

class CoarseTimesTest : public TreesTest<> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop-mounting an ext4 image needs root";
    std::string image = dir_ / "ext4.img";
    MakeDirs(coarse_);
    WriteFile(image, "");
    if (truncate(image.c_str(), 16 << 20) != 0) GTEST_SKIP() << "no room for an ext4 image";
    if (Shell("mkfs.ext4 -q -F -I 128 \"$1\" 2>/dev/null", image) != 0)
      GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) cannot make an ext4 image here";
    if (Shell("mount -o loop \"$1\" \"$2\"", image, coarse_) != 0)
      GTEST_SKIP() << "an ext4 image cannot be loop-mounted here";
    mounted_ = true;
    trees_ = Trees(dir_.path(), coarse_ + "/sjis");
    WriteFile(sjis("probe"), "");
    SetTimes(sjis("probe"), 1600000000, 500000000);
    ASSERT_EQ(0, WriteTime(sjis("probe")).tv_nsec) << "the ext4 image keeps fractions of seconds";
    unlink(sjis("probe").c_str());
  }
  void TearDown() override {
    if (mounted_) Shell("umount \"$1\"", coarse_);
  }

  static int Shell(const std::string& script, const std::string& a, const std::string& b = "") {
    return RunCommand({"sh", "-c", script, "sh", a, b}).status;
  }
  std::string coarse_ = dir_ / "ext4";
  bool mounted_ = false;
};

TEST_F(CoarseTimesTest, ASecondRunPrintsNothingAndAnEditOnEitherSideMoves) {
  // Fractions of a second that the SJIS side drops, on even and odd seconds.
  WriteFile(euc("a.c"), kEucText);
  SetTimes(euc("a.c"), 1600000000, 500000000);
  WriteFile(euc("b.gif"), "GIF89a");
  SetTimes(euc("b.gif"), 1600000001, 999999900);
  WriteFile(euc("now.txt"), kEucText);  // written just now, to the nanosecond
  WriteFile(euc("d.c"), kEucText);
  SetTimes(euc("d.c"), 1600000010, 700000000);
  WriteFile(sjis("d.c"), "old");
  SetTimes(sjis("d.c"), 1500000000);
  WriteFile(sjis("e.txt"), kSjisText);
  SetTimes(sjis("e.txt"), 1600000020);

  RunResult first = Sync();
  EXPECT_EQ(0, first.status);
  EXPECT_EQ(SortedLines(TransferLine(euc("a.c"), "=>", sjis("a.c")) +
                        TransferLine(euc("b.gif"), "=>", sjis("b.gif")) +
                        TransferLine(euc("d.c"), "=>", sjis("d.c")) +
                        TransferLine(euc("e.txt"), "<=", sjis("e.txt")) +
                        TransferLine(euc("now.txt"), "=>", sjis("now.txt"))),
            SortedLines(first.out));
  EXPECT_EQ(1600000001, WriteTime(sjis("b.gif")).tv_sec);
  EXPECT_EQ(0, WriteTime(sjis("b.gif")).tv_nsec);

  for (int run = 0; run < 2; ++run) EXPECT_EQ("", Sync().out) << "run " << run + 2;

  // An edit a few seconds later on the exact side, then on the coarse one.
  WriteFile(euc("a.c"), kEucText + std::string("/* edited */\n"));
  SetTimes(euc("a.c"), 1600000003, 100000000);
  EXPECT_EQ(TransferLine(euc("a.c"), "=>", sjis("a.c")), Sync().out);
  EXPECT_EQ(ToSjis(euc("a.c")), ReadFile(sjis("a.c")));
  WriteFile(sjis("b.gif"), "GIF89a edited");
  SetTimes(sjis("b.gif"), 1600000004);
  EXPECT_EQ(TransferLine(euc("b.gif"), "<=", sjis("b.gif")), Sync().out);
  EXPECT_EQ("GIF89a edited", ReadFile(euc("b.gif")));
  EXPECT_EQ("", Sync().out);
}

// The source on the coarse clock: a converter stand-in rewrites it in place
// while it converts, keeping its size. Written within the clock's step of the
// start, the rewrite could leave its time as it was, and the copy, two
// versions mixed, would look in step for ever: such a source waits for a
// later run. Written earlier, any rewrite moves its time.
TEST_F(CoarseTimesTest, ASourceRewrittenDuringItsCopyIsNeverCommittedTorn) {
  // The first rewrites within the tick of the source's time, which the
  // clock does not see; the second a tick or more later.
  // The converter reads the text on its standard input, so it is handed the
  // source's path here.
  const std::string kRewrite = "src='" + sjis("a.txt") +
                               "'\n"
                               "t=$(stat -c %Y \"$src\")\n"
                               "printf 'NEW' | dd of=\"$src\" conv=notrunc status=none\n";
  std::string sameTick = dir_ / "same-tick", later = dir_ / "later";
  WriteScript(sameTick, "nkf", kRewrite + "touch -m -d @$t \"$src\"\nexec /usr/bin/nkf \"$@\"\n");
  WriteScript(later, "nkf", kRewrite + "exec /usr/bin/nkf \"$@\"\n");
  WriteFile(sjis("a.txt"), "OLD half\r\n");
  time_t now = time(nullptr);
  // A whole second within a step of the run's start, whichever way the
  // clock's fraction falls: a second ahead reads as a clock a little ahead.
  SetTimes(sjis("a.txt"), now + 1);
  RunResult fresh = RunDorvane({euc(), sjis()}, sameTick);
  EXPECT_EQ(2, fresh.status);
  EXPECT_EQ(
      FailLine(euc("a.txt"), "<=", sjis("a.txt"), "still being written; a later run takes it"),
      fresh.out);
  EXPECT_FALSE(Exists(euc("a.txt")));

  SetTimes(sjis("a.txt"), now - 60);
  RunResult rewritten = RunDorvane({euc(), sjis()}, later);
  EXPECT_EQ(FailLine(euc("a.txt"), "<=", sjis("a.txt"),
                     "changed during the transfer; the next run takes it as it is then"),
            rewritten.out);
  EXPECT_FALSE(Exists(euc("a.txt")));

  SetTimes(sjis("a.txt"), now - 60);
  EXPECT_EQ(TransferLine(euc("a.txt"), "<=", sjis("a.txt")), Sync().out);
  EXPECT_EQ("NEW half\n", ReadFile(euc("a.txt")));
  EXPECT_EQ("", Sync().out);
}

}  // namespace
