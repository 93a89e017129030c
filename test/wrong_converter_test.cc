// A converter earlier on PATH that writes anything but the right text gets
// none of it committed: each such transfer says so, changes nothing and is
// tried again on the next run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const time_t kOld = 1500000000;
const time_t kNew = 1600000000;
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

class WrongConverterTest : public testing::TestWithParam<WrongConverter> {
 protected:
  std::string euc(const std::string& name) const { return dir_ / ("euc/" + name); }
  std::string sjis(const std::string& name) const { return dir_ / ("sjis/" + name); }
  std::string Line(const std::string& name, const char* arrow) const {
    return "fale : " + TransferLine(euc(name), arrow, sjis(name), std::string(" : ") + kDiffers);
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

  TempDir dir_;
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

}  // namespace
