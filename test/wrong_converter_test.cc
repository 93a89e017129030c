// A converter earlier on PATH that writes anything but the right text gets
// none of it committed: each such transfer says so, changes nothing and is
// tried again on the next run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const char kDiffers[] = "the converter's output differs from the expected text";

struct WrongConverter {
  const char* name;
  const char* script;
};

std::ostream& operator<<(std::ostream& out, const WrongConverter& c) { return out << c.name; }

// Each keeps to the length of the right output, or ends well, or both.
const WrongConverter kWrongConverters[] = {
    // 漢 becomes 字 in either encoding: same length, still valid text.
    {"SwapsAKanji",
     "LC_ALL=C /usr/bin/nkf \"$@\" | LC_ALL=C sed 's/\\x8a\\xbf/\\x8e\\x9a/; "
     "s/\\xb4\\xc1/\\xbb\\xfa/'\n"},
    {"CopiesItsInputThrough", "exec cat\n"},
    {"PrintsItsUsageAndExitsZero",
     "echo 'Usage:  nkf -[flags] [--] [in file] .. [out file for -O flag]'\nexit 0\n"},
    {"WritesNothing", "cat >/dev/null\n"},
    {"AddsALineEnd", "/usr/bin/nkf \"$@\"\necho\n"},
};

class WrongConverterTest : public TreesTest<testing::TestWithParam<WrongConverter>> {
 protected:
  std::string Line(const std::string& name, const char* arrow) const {
    return FailLine(euc(name), arrow, sjis(name), kDiffers, "");
  }
  // Every file with its bytes and write time.
  std::vector<std::string> State() const {
    std::vector<std::string> state;
    for (const std::string& side : {std::string("euc"), std::string("sjis")}) {
      for (const std::string& entry : ListTree(dir_ / side)) {
        std::string path = dir_ / (side + "/" + entry);
        state.push_back(side + "/" + entry + " " + std::to_string(WriteTime(path).tv_sec) + " " +
                        ReadFile(path));
      }
    }
    return state;
  }
};

INSTANTIATE_TEST_SUITE_P(Stand_ins, WrongConverterTest, testing::ValuesIn(kWrongConverters),
                         [](const testing::TestParamInfo<WrongConverter>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(WrongConverterTest, NothingOfItsOutputIsCommitted) {
  const std::string kanjiEuc = "/* \xb4\xc1\xbb\xfa */\n";
  const std::string kanjiSjis = "/* \x8a\xbf\x8e\x9a */\r\n";
  WriteFile(euc("new.c"), kanjiEuc + kEucText);
  WriteFile(euc("newer.c"), kanjiEuc);
  WriteFile(sjis("newer.c"), "old\n");
  WriteFile(sjis("back.h"), kanjiSjis + kSjisText);
  WriteFile(euc("back.h"), "old\n");
  WriteFile(euc("logo.gif"), "GIF89a");
  for (const char* path : {"euc/new.c", "euc/newer.c", "sjis/back.h", "euc/logo.gif"})
    SetTimes(dir_ / path, kNew);
  SetTimes(sjis("newer.c"), kOld);
  SetTimes(euc("back.h"), kOld);
  TempDir bin;
  WriteScript(bin.path(), "nkf", GetParam().script);
  std::vector<std::string> before = State();

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    RunResult result = RunDorvane({dir_ / "euc", dir_ / "sjis"}, bin.path());
    EXPECT_EQ(2, result.status);
    std::string gif = run == 0 ? TransferLine(euc("logo.gif"), "=>", sjis("logo.gif")) : "";
    EXPECT_EQ(SortedLines(Line("back.h", "<=") + "\n" + gif + Line("new.c", "=>") + "\n" +
                          Line("newer.c", "=>") + "\n"),
              SortedLines(result.out));
    std::vector<std::string> expected = before;
    expected.push_back("sjis/logo.gif " + std::to_string(kNew) + " GIF89a");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, State());  // no temporary file either
  }

  // With the real converter every file goes over.
  RunResult fixed = RunDorvane({dir_ / "euc", dir_ / "sjis"});
  EXPECT_EQ(0, fixed.status) << fixed.out;
  EXPECT_EQ(ToSjis(euc("new.c")), ReadFile(sjis("new.c")));
  EXPECT_EQ(ToEuc(sjis("back.h")), ReadFile(euc("back.h")));
}

// Text goes through one converter many files at a time; a converter that
// is wrong for one file's text fails that file alone, whichever files went
// with it, and the lines and trees are those of one transfer at a time.
TEST(WrongForOneFileTest, OnlyThatFileFails) {
  TempDir one, many, bin;
  WriteScript(bin.path(), "nkf", "/usr/bin/nkf \"$@\" | LC_ALL=C sed 's/ODD/0DD/'\n");
  for (const TempDir* top : {&one, &many}) {
    for (int f = 0; f < 120; ++f) {
      std::string name = "f" + std::to_string(f) + ".c";
      WriteFile(*top / ("euc/d/" + name), std::string(kEucText) + (f == 57 ? "ODD\n" : ""));
      WriteFile(*top / ("sjis/e/" + name), kSjisText);
    }
  }
  RunResult sequential = RunDorvane({one / "euc", one / "sjis"}, bin.path(), OneCpu());
  RunResult parallel = RunDorvane({many / "euc", many / "sjis"}, bin.path());
  for (const TempDir* top : {&one, &many}) {
    const RunResult& run = top == &one ? sequential : parallel;
    EXPECT_EQ(2, run.status);
    std::string odd = FailLine(*top / "euc/d/f57.c", "=>", *top / "sjis/d/f57.c", kDiffers, "");
    std::vector<std::string> out = SortedLines(run.out);
    EXPECT_EQ(1, std::count(out.begin(), out.end(), odd));
    EXPECT_EQ(1,
              std::count_if(out.begin(), out.end(),
                            [](const std::string& line) { return line.rfind("fale : ", 0) == 0; }))
        << run.out;
    EXPECT_FALSE(Exists(*top / "sjis/d/f57.c"));
    for (int f : {0, 56, 58, 119}) {
      std::string name = "f" + std::to_string(f) + ".c";
      EXPECT_EQ(ToSjis(*top / ("euc/d/" + name)), ReadFile(*top / ("sjis/d/" + name))) << name;
      EXPECT_EQ(ToEuc(*top / ("sjis/e/" + name)), ReadFile(*top / ("euc/e/" + name))) << name;
    }
  }
  std::string a = sequential.out, b = parallel.out;
  for (size_t at; (at = a.find(one.path())) != std::string::npos;)
    a.replace(at, one.path().size(), "T");
  for (size_t at; (at = b.find(many.path())) != std::string::npos;)
    b.replace(at, many.path().size(), "T");
  EXPECT_EQ(a, b);
  EXPECT_EQ(ListTree(one / "sjis"), ListTree(many / "sjis"));
  EXPECT_EQ(ListTree(one / "euc"), ListTree(many / "euc"));
}

}  // namespace

namespace {

const char kEnded[] = "nkf failed: made no progress for a minute and was ended";

// A converter the tool waits on that takes no input, or does not end once
// its input is closed, however much it writes meanwhile.
const WrongConverter kStuckConverters[] = {
    {"NeverReads", "sleep 600\n"},  // a script: what it runs holds the pipes too
    {"ReadsThenNeverEnds", "cat >/dev/null\nexec sleep 600\n"},
    {"FloodsWithoutReading", "exec yes\n"},
    {"ReadsAndFloodsForEver", "cat >/dev/null &\nexec yes\n"},
    {"ClosesItsOutputAndNeverEnds", "exec >&-\ncat >/dev/null\nexec sleep 600\n"},
};

class StuckConverterTest : public TreesTest<testing::TestWithParam<WrongConverter>> {
 protected:
  // The patience is shortened for the tests alone.
  void SetUp() override { setenv("DORVANE_TEST_CONVERTER_PATIENCE_MS", "300", 1); }
  void TearDown() override { unsetenv("DORVANE_TEST_CONVERTER_PATIENCE_MS"); }
};

INSTANTIATE_TEST_SUITE_P(Stand_ins, StuckConverterTest, testing::ValuesIn(kStuckConverters),
                         [](const testing::TestParamInfo<WrongConverter>& info) {
                           return std::string(info.param.name);
                         });

// Each text file it had gets a line and nothing on disk, a file of several
// converted at once included; the run goes on to the rest and ends.
TEST_P(StuckConverterTest, IsEndedAndTheRunGoesOn) {
  for (const char* name : {"a.c", "b.c", "c.c"}) WriteFile(euc(name), kEucText);
  WriteFile(euc("big.txt"), std::string(3 << 20, 'x') + "\n");
  WriteFile(euc("logo.gif"), "GIF89a");
  trees_.FakeConverter(GetParam().script);

  RunResult result = Sync(bin(), OneCpu());
  EXPECT_EQ(2, result.status);
  std::vector<std::string> expected;
  for (const char* name : {"a.c", "b.c", "big.txt", "c.c"})
    expected.push_back(FailLine(euc(name), "=>", sjis(name), kEnded, ""));
  expected.push_back(TransferLine(euc("logo.gif"), "=>", sjis("logo.gif"), ""));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, SortedLines(result.out));
  EXPECT_EQ(std::vector<std::string>{"logo.gif"}, ListTree(sjis()));  // no draft stays
}

}  // namespace
