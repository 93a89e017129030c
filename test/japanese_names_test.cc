// Japanese names in each encoding a Linux tree may hold them in, under each
// locale the tool may run in (cron's C, an interactive shell's UTF-8 or
// EUC-JP): the same lines and the same trees every time.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace {

// 表示制御.c, 仕様書.txt and 設定.h in EUC-JP each end in a byte that a UTF-8
// locale takes for the start of a longer character.
const std::string kEucHyojiSeigyo = "\xc9\xbd\xbc\xa8\xc0\xa9\xb8\xe6.c";
const std::string kEucShiyousho = "\xbb\xc5\xcd\xcd\xbd\xf1.txt";
const std::string kEucSettei = "\xc0\xdf\xc4\xea.h";
// 表A.txt and 表a.txt in EUC-JP: case right after a Japanese character.
const std::string kEucHyoUpper =
    "\xc9\xbd"
    "A.txt";
const std::string kEucHyoLower =
    "\xc9\xbd"
    "a.txt";
// ア.txt and ヂ.txt in Shift_JIS: 83 41 and 83 61, A and a as second bytes.
const std::string kSjisA = "\x83\x41.txt";
const std::string kSjisDi = "\x83\x61.txt";
// 表 and the full-width Ａ and ａ in UTF-8.
const std::string kUtf8Hyo = "\xe8\xa1\xa8";
const std::string kUtf8FullUpper = "\xef\xbc\xa1.c";
const std::string kUtf8FullLower = "\xef\xbd\x81.c";

struct Locale {
  const char* name;
  const char* charmap;  // what `locale charmap` says when it is in force
};

void PrintTo(const Locale& locale, std::ostream* out) { *out << locale.name; }

class JapaneseNamesTest : public TreesTest<testing::TestWithParam<Locale>> {
 protected:
  void SetUp() override {
    RunResult charmap = Run({"locale", "charmap"});
    if (charmap.out != std::string(GetParam().charmap) + "\n")
      GTEST_SKIP() << GetParam().name << " is not available (made with localedef into "
                   << DORVANE_TEST_LOCALES << ")";
  }
  RunResult Run(const std::vector<std::string>& command) {
    std::vector<std::string> argv{"env", "LOCPATH=" DORVANE_TEST_LOCALES,
                                  std::string("LC_ALL=") + GetParam().name};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunCommand(argv);
  }
  RunResult Sync() { return Run({DORVANE_BINARY, euc(), sjis()}); }
};

std::vector<std::string> Sorted(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_P(JapaneseNamesTest, EveryNameMovesAndNoneTakesAnothersPlace) {
  for (const std::string& name : {kEucHyojiSeigyo, kEucShiyousho, kEucSettei, kEucHyoUpper})
    WriteFile(euc(name), kEucText);
  WriteFile(sjis(kEucHyoLower), kSjisText);
  // Were ア.txt taken for ヂ.txt, the newer one would overwrite the other.
  WriteFile(euc(kSjisA), kEucText);
  SetTimes(euc(kSjisA), 1600000000);
  WriteFile(sjis(kSjisDi), kSjisText);
  SetTimes(sjis(kSjisDi), 1500000000);
  // 表.c and 表.C are one name; Ａ.c and ａ.c are two.
  WriteFile(euc(kUtf8Hyo + "/" + kUtf8Hyo + ".c"), kEucText);
  SetTimes(euc(kUtf8Hyo + "/" + kUtf8Hyo + ".c"), 1600000000);
  WriteFile(sjis(kUtf8Hyo + "/" + kUtf8Hyo + ".C"), "old");
  SetTimes(sjis(kUtf8Hyo + "/" + kUtf8Hyo + ".C"), 1500000000);
  WriteFile(euc(kUtf8FullUpper), kEucText);
  WriteFile(sjis(kUtf8FullLower), kSjisText);

  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  std::string hyoC = kUtf8Hyo + "/" + kUtf8Hyo;
  EXPECT_EQ(SortedLines(TransferLine(euc(kEucHyojiSeigyo), "=>", sjis(kEucHyojiSeigyo)) +
                        TransferLine(euc(kEucShiyousho), "=>", sjis(kEucShiyousho)) +
                        TransferLine(euc(kEucSettei), "=>", sjis(kEucSettei)) +
                        TransferLine(euc(kEucHyoUpper), "=>", sjis(kEucHyoUpper)) +
                        TransferLine(euc(kEucHyoLower), "<=", sjis(kEucHyoLower)) +
                        TransferLine(euc(kSjisA), "=>", sjis(kSjisA)) +
                        TransferLine(euc(kSjisDi), "<=", sjis(kSjisDi)) +
                        TransferLine(euc(hyoC + ".c"), "=>", sjis(hyoC + ".C")) +
                        TransferLine(euc(kUtf8FullUpper), "=>", sjis(kUtf8FullUpper)) +
                        TransferLine(euc(kUtf8FullLower), "<=", sjis(kUtf8FullLower))),
            SortedLines(run.out));

  std::vector<std::string> common = {kEucHyojiSeigyo, kEucShiyousho, kEucSettei, kEucHyoUpper,
                                     kEucHyoLower,    kSjisA,        kSjisDi,    kUtf8FullUpper,
                                     kUtf8FullLower,  kUtf8Hyo + "/"};
  std::vector<std::string> eucTree = common, sjisTree = common;
  eucTree.push_back(hyoC + ".c");
  sjisTree.push_back(hyoC + ".C");
  EXPECT_EQ(Sorted(eucTree), ListTree(euc()));
  EXPECT_EQ(Sorted(sjisTree), ListTree(sjis()));
  EXPECT_EQ(kSjisText, ReadFile(sjis(kSjisDi)));
  EXPECT_EQ(ToSjis(euc(kSjisA)), ReadFile(sjis(kSjisA)));
  EXPECT_EQ(ToSjis(euc(kEucHyojiSeigyo)), ReadFile(sjis(kEucHyojiSeigyo)));
  EXPECT_EQ(ToSjis(euc(hyoC + ".c")), ReadFile(sjis(hyoC + ".C")));

  RunResult again = Sync();
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("", again.out);
}

INSTANTIATE_TEST_SUITE_P(Locales, JapaneseNamesTest,
                         testing::Values(Locale{"C", "ANSI_X3.4-1968"}, Locale{"C.UTF-8", "UTF-8"},
                                         Locale{"ja_JP.UTF-8", "UTF-8"},
                                         Locale{"ja_JP.eucJP", "EUC-JP"}),
                         [](const testing::TestParamInfo<Locale>& info) {
                           std::string name = info.param.name;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
