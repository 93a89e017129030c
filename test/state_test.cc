// The record of the last run, from the outside: where it lives, who may
// use it, and what a run does when another holds it or it is damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

class StateTest : public TreesTest<> {
 protected:
  std::string Records() const { return dir_ / "state/dorvane/"; }

  // The record of the two trees, by its lock, which the first run leaves.
  std::string Record() const {
    const std::string lock = ".record.lock";
    for (const std::string& name : ListTree(Records())) {
      if (name.size() > lock.size() &&
          name.compare(name.size() - lock.size(), lock.size(), lock) == 0)
        return Records() + name.substr(0, name.size() - 5);
    }
    return "";
  }

  // Each test's runs keep their records apart from every other test's.
  void SetUp() override {
    MakeDirs(dir_ / "state");
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    WriteFile(euc("a.txt"), kEucText);
    SetTimes(euc("a.txt"), kNew);
  }
  void TearDown() override { unsetenv("XDG_STATE_HOME"); }

  // A run that leaves the record's lock, and a.txt to transfer again.
  void RunOnce() {
    ASSERT_EQ(ADone(), Sync().out);
    ASSERT_EQ(0, unlink(sjis("a.txt").c_str()));
  }

  std::string ADone() const { return TransferLine(euc("a.txt"), "=>", sjis("a.txt")); }
};

TEST_F(StateTest, TheRecordLivesInAPrivateDirectoryOfTheXdgStateHome) {
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(ADone(), run.out);
  ASSERT_NE("", Record());
  EXPECT_EQ(0700u, Mode(Records()) & 07777);
  EXPECT_EQ(0600u, Mode(Record() + ".lock") & 07777);
  // Named from the roots as resolved: typed otherwise, the same.
  RunResult again = RunDorvane({dir_.path() + "/./euc", dir_.path() + "//sjis/"});
  EXPECT_EQ(0, again.status);
  // The record and its lock.
  EXPECT_EQ(2u, ListTree(Records()).size());
}

// A preview makes nothing on disk, outside the trees either.
TEST_F(StateTest, APreviewMakesNoRecordsDirectory) {
  EXPECT_EQ(ADone(), RunDorvane({"-n", euc(), sjis()}).out);
  EXPECT_FALSE(Exists(Records()));
  EXPECT_FALSE(Exists(sjis("a.txt")));
}

TEST_F(StateTest, NoStateKeepsNothingAndStateKeepsItWhereItSays) {
  RunResult run = RunDorvane({"--no-state", euc(), sjis()});
  EXPECT_EQ(ADone(), run.out);
  EXPECT_FALSE(Exists(Records()));
  std::string elsewhere = dir_ / "records";
  RunResult there = RunDorvane({"--state=" + elsewhere, euc(), sjis()});
  EXPECT_EQ(0, there.status);
  EXPECT_EQ("", there.out);
  EXPECT_EQ(0700u, Mode(elsewhere) & 07777);
  EXPECT_EQ(2u, ListTree(elsewhere).size());
  EXPECT_FALSE(Exists(Records()));
}

// The second run changes nothing, says why in one line, and fails.
TEST_F(StateTest, ASecondRunOverTheSameRootsStopsWhileTheFirstHoldsTheRecord) {
  RunOnce();
  ASSERT_NE("", Record());
  int held = open((Record() + ".lock").c_str(), O_RDWR);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
  RunResult second = Sync();
  EXPECT_EQ(2, second.status);
  EXPECT_EQ("fale : record \"" + Record() + "\" : another run holds it\n", second.out);
  EXPECT_FALSE(Exists(sjis("a.txt")));
  // A preview too, which would foretell what the other run may be changing.
  EXPECT_EQ(2, RunDorvane({"-n", euc(), sjis()}).status);
  // Without the record the run does not wait for it.
  EXPECT_EQ(ADone(), RunDorvane({"--no-state", euc(), sjis()}).out);
  close(held);
  EXPECT_EQ(0, Sync().status);
}

TEST_F(StateTest, ADamagedRecordIsSaidOnceAndTheRunGoesOn) {
  RunOnce();
  ASSERT_NE("", Record());
  WriteFile(Record(), "not a record");
  chmod(Record().c_str(), 0600);
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("record \"" + Record() + "\" not used : damaged; this run is a first run\n" + ADone(),
            run.out);
}

// A conflict copy stays on its side, whatever class its file was of.
TEST_F(StateTest, AConflictCopyIsNeverTransferred) {
  WriteFile(euc("a.txt.conflict-20270103-131500"), kEucText);
  WriteFile(sjis("b.c.conflict-20270103-131500-2"), kSjisText);
  EXPECT_EQ(ADone(), Sync().out);
  EXPECT_FALSE(Exists(sjis("a.txt.conflict-20270103-131500")));
  EXPECT_FALSE(Exists(euc("b.c.conflict-20270103-131500-2")));
}

// A failed read is never a missing record nor a part of one: the run says
// so and goes on as a first run. A lock that cannot be had keeps no record.
TEST_F(StateTest, AFailingCallOnTheRecordIsSaidAndTheRunGoesOn) {
  RunOnce();
  ASSERT_NE("", Record());
  WriteFile(Record(), "whatever");
  chmod(Record().c_str(), 0600);
  struct Fault {
    const char* call;
    std::string path;
    std::string line;
    const char* at = "1";  // the lock's name holds the record's: it is opened first
  };
  const Fault kFaults[] = {
      {"read", Record(),
       "record \"" + Record() + "\" not used : input/output error; this run is a first run\n"},
      {"openat", Record(),
       "record \"" + Record() + "\" not used : input/output error; this run is a first run\n", "2"},
      {"openat", Record() + ".lock",
       "fale : record directry \"" + Records() +
           "\" not used : input/output error; this run keeps no record\n"},
  };
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(std::string(fault.call) + " " + fault.path);
    RunResult run = RunCommand(
        {"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
         std::string("DORVANE_FAIL_CALL=") + fault.call, "DORVANE_FAIL_PATH=" + fault.path,
         std::string("DORVANE_FAIL_AT=") + fault.at, DORVANE_BINARY, "-n", euc(), sjis()});
    EXPECT_EQ(fault.line + ADone(), run.out);
    EXPECT_EQ(fault.line.rfind("fale", 0) == 0 ? 2 : 0, run.status);
  }
  EXPECT_EQ("whatever", ReadFile(Record()));
}

// As root, with another user's home, nothing of root's goes there.
TEST_F(StateTest, ADirectoryOfAnotherUsersKeepsNoRecordAndTheRunGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a directory away";
  MakeDirs(Records());
  chmod(Records().c_str(), 0700);
  ASSERT_EQ(0, chown(Records().c_str(), 12345, 12345));
  RunResult run = Sync();
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("fale : record directry \"" + Records() +
                "\" not used : owned by another user; this run keeps no record\n" + ADone(),
            run.out);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(Records()));
}

}  // namespace
