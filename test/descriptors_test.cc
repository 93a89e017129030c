// Under a low limit on open descriptors the tool holds no more than it can
// afford: what it reads ahead waits for a spare one, and no file fails for
// the tool's own shortage, nor with another reason than its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

struct LimitCase {
  const char* name;
  int limit;  // ulimit -n
  bool oneCpu;
};

class DescriptorLimitTest : public TreesTest<testing::TestWithParam<LimitCase>> {};

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimitTest,
                         testing::Values(LimitCase{"NoneSpareOneCpu", 100, true},
                                         LimitCase{"SomeSpareOneCpu", 140, true},
                                         LimitCase{"SomeSpareEveryCpu", 180, false}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(DescriptorLimitTest, EveryFileStillGoesOver) {
  const int kFiles = 300;
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "d/f" + std::to_string(i) + ".c";
    WriteFile(euc(name), kEucText);
    expected.push_back(TransferLine(euc(name), "=>", sjis(name), ""));
  }
  expected.push_back("create directry \"" + sjis("d/") + "\"");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> argv;
  if (GetParam().oneCpu) argv = {"taskset", "-c", OneCpu()};
  std::vector<std::string> shell = {
      "sh", "-c", "ulimit -n " + std::to_string(GetParam().limit) + " && exec \"$@\"", "sh"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  shell.insert(shell.end(), {DORVANE_BINARY, euc(), sjis()});
  RunResult run = RunCommand(shell);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(expected, SortedLines(run.out));
  EXPECT_EQ(ToSjis(euc("d/f0.c")), ReadFile(sjis("d/f0.c")));
  EXPECT_EQ(ToSjis(euc("d/f299.c")), ReadFile(sjis("d/f299.c")));
}

}  // namespace
