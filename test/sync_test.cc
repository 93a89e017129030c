// The tool end to end on small trees: what it prints, what lands on disk.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class SyncTest : public testing::Test {
 protected:
  std::string euc(const std::string& relative = "") const { return dir_ / ("euc/" + relative); }
  std::string sjis(const std::string& relative = "") const { return dir_ / ("sjis/" + relative); }
  RunResult Sync() { return RunDorvane({euc(), sjis()}); }

  void SetUp() override {
    MakeDirs(euc());
    MakeDirs(sjis());
  }

  TempDir dir_;
};

TEST_F(SyncTest, EucOnlyTextIsConvertedAndSecondRunPrintsNothing) {
  WriteFile(euc("main.c"), kEucText);
  SetTimes(euc("main.c"), 1600000000, 123456700);

  RunResult first = Sync();
  EXPECT_EQ(0, first.status);
  EXPECT_EQ("\"" + euc("main.c") + "\" => \"" + sjis("main.c") + "\"\n", first.out);
  EXPECT_EQ(ToSjis(euc("main.c")), ReadFile(sjis("main.c")));
  EXPECT_EQ(1600000000, WriteTime(sjis("main.c")).tv_sec);
  EXPECT_EQ(123456700, WriteTime(sjis("main.c")).tv_nsec);

  RunResult second = Sync();
  EXPECT_EQ(0, second.status);
  EXPECT_EQ("", second.out);
}

}  // namespace
