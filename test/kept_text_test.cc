// Text the converter gives back byte for byte (printable ASCII, tab, line
// feed) is written from its own bytes, once a probe showed that the
// converter at hand keeps every such byte; a file the check refuses starts
// no converter either. What a user sees is the converter's output either
// way; which text went through the converter is counted by a stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const char kDiffers[] = "the converter's output differs from the expected text";

// Every byte the converter keeps that the stand-ins below change.
const char kPlain[] = "int a;\t/* ~ and \\ */\n";

// The real converter, counting its starts in bin/starts.
std::string CountingConverter(const std::string& bin) {
  return "echo >>'" + bin + "/starts'\nexec /usr/bin/nkf \"$@\"\n";
}

int Starts(const std::string& bin) {
  std::string log = ReadFile(bin + "/starts");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

class KeptTextTest : public TreesTest<testing::Test> {};

// A small file is checked whole before anything starts, and a big one that
// reads as UTF-8 as far as a transfer holds; a big one of plain text needs
// no converter; one whose first 64 KB are plain and whose end is
// not goes through the converter from where it stops being plain, and
// arrives as the converter makes the whole file.
TEST_F(KeptTextTest, OnlyTextTheConverterChangesGoesThroughIt) {
  std::string bigPlain, mixed;
  for (int line = 0; line < 5000; ++line)
    bigPlain += "line " + std::to_string(line) + "\tof text\n";
  mixed = bigPlain + kEucText;
  WriteFile(euc("plain.c"), kPlain);
  WriteFile(euc("empty.c"), "");
  WriteFile(euc("big.c"), bigPlain);
  WriteFile(euc("mixed.c"), mixed);
  WriteFile(euc("kanji.c"), kEucText);
  WriteFile(euc("utf8.c"), "caf\xc3\xa9\n");
  std::string bigUtf8;
  while (bigUtf8.size() < 300000) bigUtf8 += "caf\xc3\xa9 au lait\n";
  WriteFile(euc("utf8big.c"), bigUtf8);
  WriteFile(sjis("back.h"), kPlain);
  trees_.FakeConverter(CountingConverter(bin()));

  RunResult first = Sync(bin());
  EXPECT_EQ(2, first.status) << first.out;
  std::vector<std::string> lines = SortedLines(first.out);
  EXPECT_EQ(1,
            std::count(lines.begin(), lines.end(),
                       FailLine(euc("utf8.c"), "=>", sjis("utf8.c"), "UTF-8 text in line 1", "")))
      << first.out;
  for (const char* name : {"plain.c", "empty.c", "big.c"})
    EXPECT_EQ(ReadFile(euc(name)), ReadFile(sjis(name))) << name;
  EXPECT_EQ(kPlain, ReadFile(euc("back.h")));
  EXPECT_EQ(ToSjis(euc("mixed.c")), ReadFile(sjis("mixed.c")));
  EXPECT_EQ(ToSjis(euc("kanji.c")), ReadFile(sjis("kanji.c")));
  EXPECT_EQ(1, std::count(
                   lines.begin(), lines.end(),
                   FailLine(euc("utf8big.c"), "=>", sjis("utf8big.c"), "UTF-8 text in line 1", "")))
      << first.out;
  EXPECT_FALSE(Exists(sjis("utf8.c")));
  EXPECT_FALSE(Exists(sjis("utf8big.c")));
  // A probe each way, then mixed.c and kanji.c: in one batch or in two,
  // as the threads take them.
  int started = Starts(bin());
  EXPECT_GE(started, 3);
  EXPECT_LE(started, 4);

  // Only the refused files are left: they start nothing, not even a probe.
  RunResult second = Sync(bin());
  EXPECT_EQ(2, second.status);
  EXPECT_EQ(started, Starts(bin()));
}

struct ChangesAKeptByte {
  const char* name;
  const char* script;
};

std::ostream& operator<<(std::ostream& out, const ChangesAKeptByte& c) { return out << c.name; }

// Converters that change one byte of the kept set, as another version or
// another build of it might.
const ChangesAKeptByte kChangesAKeptByte[] = {
    {"DrawsTheTildeAsAnOverline", "/usr/bin/nkf \"$@\" | LC_ALL=C tr '~' '^'\n"},
    {"ExpandsTabs", "/usr/bin/nkf \"$@\" | expand\n"},
    {"TurnsTheBackslashIntoAYen", "/usr/bin/nkf \"$@\" | LC_ALL=C sed 's/\\\\/\\xa1\\xef/'\n"},
    {"DropsTheLastLineEnd", "/usr/bin/nkf \"$@\" | head -c -1\n"},
};

class ProbeTest : public TreesTest<testing::TestWithParam<ChangesAKeptByte>> {};

INSTANTIATE_TEST_SUITE_P(Stand_ins, ProbeTest, testing::ValuesIn(kChangesAKeptByte),
                         [](const testing::TestParamInfo<ChangesAKeptByte>& info) {
                           return std::string(info.param.name);
                         });

// The probe finds the change before the first plain file, so plain text
// goes through the converter as all text did, and its wrong output is
// refused: nothing is written, each way.
TEST_P(ProbeTest, CatchesAConverterThatChangesAKeptByte) {
  WriteFile(euc("plain.c"), kPlain);
  WriteFile(sjis("back.h"), kPlain);
  trees_.FakeConverter(GetParam().script);
  RunResult result = Sync(bin());
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(SortedLines(FailLine(euc("back.h"), "<=", sjis("back.h"), kDiffers) +
                        FailLine(euc("plain.c"), "=>", sjis("plain.c"), kDiffers)),
            SortedLines(result.out));
  EXPECT_FALSE(Exists(sjis("plain.c")));
  EXPECT_FALSE(Exists(euc("back.h")));
}

}  // namespace
