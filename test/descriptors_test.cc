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

// A tree deeper than the limit lets the walk hold open beside the files to
// send: the walk stops where it would take the transfers' descriptors, with
// one line for the directory it did not open, on either side, and every
// file is sent.
TEST(DeepTreeTest, TheWalkLeavesTheTransfersTheirDescriptors) {
  TempDir dir;
  Trees trees(dir.path());
  std::string deep = "a";
  for (int i = 0; i < 300; ++i) deep += "/d";
  MakeDirs(trees.euc(deep));
  MakeDirs(trees.sjis(deep));
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    std::string name = "f" + std::to_string(i) + ".c";
    WriteFile(trees.euc(name), kEucText);
    expected.push_back(TransferLine(trees.euc(name), "=>", trees.sjis(name), ""));
  }
  RunResult run = RunCommand({"sh", "-c", "ulimit -n 400 && exec \"$@\"", "sh", DORVANE_BINARY,
                              trees.euc(), trees.sjis()});
  EXPECT_EQ(2, run.status);
  std::vector<std::string> lines = SortedLines(run.out), failed, sent;
  for (const std::string& line : lines)
    (line.rfind("fale : ", 0) == 0 ? failed : sent).push_back(line);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, sent);
  ASSERT_EQ(1u, failed.size()) << run.out;
  // Which side's directory meets the limit first depends on how many
  // descriptors the transfers hold at that moment.
  bool euc = failed[0].rfind("fale : read directry \"" + trees.euc("a/d/d/"), 0) == 0;
  bool sjis = failed[0].rfind("fale : read directry \"" + trees.sjis("a/d/d/"), 0) == 0;
  EXPECT_TRUE(euc || sjis) << failed[0];
}

}  // namespace
