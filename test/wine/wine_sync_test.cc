// Dorvane.exe end to end under Wine, with the Japanese ANSI code page and
// the test converter on the search path. Linux file names are UTF-8; Wine
// hands them to the tool in code page 932, and the tool prints them so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string kBuild = DORVANE_WINDOWS_BUILD;

// The same name as Linux stores it and as the tool sees it. Each second
// byte of these characters in code page 932 is 0x5C, the backslash.
struct Name {
  std::string unix;
  std::string windows;
};
const Name kHyo = {"\xe8\xa1\xa8", "\x95\x5c"};  // 表
const Name kSo = {"\xe3\x82\xbd", "\x83\x5c"};   // ソ
const Name kJu = {"\xe5\x8d\x81", "\x8f\x5c"};   // 十
const Name kNo = {"\xe8\x83\xbd", "\x94\x5c"};   // 能

Name operator+(const Name& a, const Name& b) { return {a.unix + b.unix, a.windows + b.windows}; }
Name operator+(const Name& a, const std::string& ascii) {
  return {a.unix + ascii, a.windows + ascii};
}

// kEucText as the test converter turns it into Shift_JIS: line ends kept.
const char kSjisTextLf[] =
    "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\n"
    "\x95\x5c\x8e\xa6\x83\x5c\x83\x74\x83\x67\n";
const std::string kBinary("GIF89a\0\x01\r\n\x1a\xff", 12);

// What a Linux path is to Wine: its Z: drive is the Linux root.
std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Standard output is in text mode: every line ends in CR LF.
const char kEol[] = "\r\n";

std::string CreateLine(const std::string& dir) { return "create directry \"" + dir + "\"" + kEol; }

// The three times of `path` as Windows reports them.
std::string WindowsTimes(const std::string& unixPath) {
  return RunCommand({"wine", kBuild + "/test/wine/file_times.exe", WindowsPath(unixPath)}).out;
}

class WineSyncTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("WINEPREFIX", (kBuild + "/wineprefix").c_str(), 1);
    setenv("LOCPATH", (kBuild + "/locale").c_str(), 1);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEPATH", WindowsPath(kBuild + "/test/wine").c_str(), 1);
  }

  void SetUp() override {
    MakeDirs(euc());
    MakeDirs(sjis());
  }

  std::string euc(const std::string& relative = "") const { return dir_ / ("euc/" + relative); }
  std::string sjis(const std::string& relative = "") const { return dir_ / ("sjis/" + relative); }
  // A path under a side as the tool prints it.
  std::string WinEuc(const std::string& relative) const { return WindowsPath(euc(relative)); }
  std::string WinSjis(const std::string& relative) const { return WindowsPath(sjis(relative)); }

  static RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine", kBuild + "/Dorvane.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  }
  RunResult Sync() const { return Run({WindowsPath(euc()), WindowsPath(sjis())}); }

  TempDir dir_;
};

TEST_F(WineSyncTest, WrongArgumentCountPrintsUsage) {
  const std::vector<std::vector<std::string>> kArgs = {
      {}, {WindowsPath(euc())}, {WindowsPath(euc()), WindowsPath(sjis()), "x"}};
  for (const auto& args : kArgs) {
    RunResult result = Run(args);
    EXPECT_EQ(1, result.status) << args.size();
    EXPECT_EQ(std::string("usage: Dorvane.exe euc-path sjis-path") + kEol, result.out)
        << args.size();
  }
}

// Names whose second bytes look like backslashes: split, classed and
// composed as whole characters, on the way there and back.
TEST_F(WineSyncTest, DoubleByteNamesTransferBothWays) {
  const Name dir = kHyo + kSo;
  const Name text = kSo + ".txt";
  const Name picture = kNo + ".GIF";
  const Name source = kJu + ".c";
  WriteFile(euc(dir.unix + "/" + text.unix), kEucText);
  WriteFile(euc(dir.unix + "/" + picture.unix), kBinary);
  WriteFile(sjis(source.unix), kSjisText);
  WriteFile(sjis(kHyo.unix + "/makefile"), kSjisText);

  RunResult result = Sync();
  EXPECT_EQ(0, result.status);
  const std::string d = dir.windows + "\\";
  const std::string makefile = kHyo.windows + "\\makefile";
  EXPECT_EQ(
      SortedLines(
          CreateLine(WinSjis(d)) +
              TransferLine(WinEuc(d + picture.windows), "=>", WinSjis(d + picture.windows), kEol) +
              TransferLine(WinEuc(d + text.windows), "=>", WinSjis(d + text.windows), kEol) +
              CreateLine(WinEuc(kHyo.windows + "\\")) +
              TransferLine(WinEuc(makefile), "<=", WinSjis(makefile), kEol) +
              TransferLine(WinEuc(source.windows), "<=", WinSjis(source.windows), kEol),
          kEol),
      SortedLines(result.out, kEol));
  EXPECT_EQ(kSjisTextLf, ReadFile(sjis(dir.unix + "/" + text.unix)));
  EXPECT_EQ(kBinary, ReadFile(sjis(dir.unix + "/" + picture.unix)));
  EXPECT_EQ(kEucText, ReadFile(euc(source.unix)));
  EXPECT_EQ(kEucText, ReadFile(euc(kHyo.unix + "/makefile")));
  EXPECT_EQ("", Sync().out);
}

// A root ending in such a character still gets its separator: otherwise
// the walk would list the parent's entries that begin with the character.
TEST_F(WineSyncTest, RootEndingInDoubleByteCharacterIsWalkedItself) {
  WriteFile(euc(kHyo.unix + "/a.txt"), kEucText);
  WriteFile(euc(kHyo.unix + kNo.unix + ".txt"), kEucText);  // beside the root
  MakeDirs(sjis(kNo.unix));

  // Wine reads its command line as UTF-8, as Linux names are.
  RunResult result = Run({WindowsPath(euc(kHyo.unix)), WindowsPath(sjis(kNo.unix))});
  EXPECT_EQ(
      TransferLine(WinEuc(kHyo.windows + "\\a.txt"), "=>", WinSjis(kNo.windows + "\\a.txt"), kEol),
      result.out);
  EXPECT_EQ(std::vector<std::string>{"a.txt"}, ListTree(sjis(kNo.unix)));
}

// Names pair without regard to case, full-width letters included; each
// side keeps its own spelling.
TEST_F(WineSyncTest, NamesPairWithoutRegardToCase) {
  struct Pair {
    Name euc, sjis;
  };
  const Name kFullMain = {"\xef\xbd\x8d\xef\xbd\x81\xef\xbd\x89\xef\xbd\x8e.c",
                          "\x82\x8d\x82\x81\x82\x89\x82\x8e.c"};  // ｍａｉｎ.c
  const Name kFullMAIN = {"\xef\xbc\xad\xef\xbc\xa1\xef\xbc\xa9\xef\xbc\xae.c",
                          "\x82\x6c\x82\x60\x82\x68\x82\x6d.c"};  // ＭＡＩＮ.c
  const Pair kPairs[] = {
      {{"Readme.TXT", "Readme.TXT"}, {"README.txt", "README.txt"}},
      {kFullMain, kFullMAIN},
      {kHyo + ".H", kHyo + ".h"},
  };
  for (const Pair& p : kPairs) {
    WriteFile(euc(p.euc.unix), kEucText);
    SetTimes(euc(p.euc.unix), 1600000010);
    WriteFile(sjis(p.sjis.unix), "old");
    SetTimes(sjis(p.sjis.unix), 1600000000);
  }

  RunResult result = Sync();
  for (const Pair& p : kPairs) {
    EXPECT_NE(std::string::npos, result.out.find(TransferLine(WinEuc(p.euc.windows), "=>",
                                                              WinSjis(p.sjis.windows), kEol)))
        << p.euc.unix;
    EXPECT_EQ(kSjisTextLf, ReadFile(sjis(p.sjis.unix))) << p.sjis.unix;
  }
  EXPECT_EQ(3u, ListTree(sjis()).size());
}

TEST_F(WineSyncTest, TimesAndReadOnlyAreCarriedOverAndSecondRunPrintsNothing) {
  WriteFile(euc("main.c"), kEucText);
  SetTimes(euc("main.c"), 1600000000, 123456700, 1500000000);
  chmod(euc("main.c").c_str(), 0444);
  const std::string sourceTimes = WindowsTimes(euc("main.c"));
  ASSERT_NE("", sourceTimes);

  EXPECT_EQ(TransferLine(WinEuc("main.c"), "=>", WinSjis("main.c"), kEol), Sync().out);
  EXPECT_EQ(sourceTimes, WindowsTimes(sjis("main.c")));
  EXPECT_EQ(1600000000, WriteTime(sjis("main.c")).tv_sec);
  EXPECT_EQ(123456700, WriteTime(sjis("main.c")).tv_nsec);
  EXPECT_EQ(1500000000, AccessTime(sjis("main.c")).tv_sec);
  EXPECT_EQ(0u, Mode(sjis("main.c")) & 0222);

  EXPECT_EQ("", Sync().out);
}

TEST_F(WineSyncTest, ReadOnlyDestinationIsKept) {
  WriteFile(euc("main.c"), kEucText);
  SetTimes(euc("main.c"), 1600000010);
  WriteFile(sjis("main.c"), "old");
  SetTimes(sjis("main.c"), 1600000000);
  chmod(sjis("main.c").c_str(), 0444);

  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ("", Sync().out);
    EXPECT_EQ("old", ReadFile(sjis("main.c")));
    EXPECT_EQ(1600000000, WriteTime(sjis("main.c")).tv_sec);
  }
}

// The converter writes half its output and fails: nothing is printed, and
// neither the old destination nor a temporary file is left changed.
TEST_F(WineSyncTest, FailingConverterLeavesDestinationAsItWas) {
  WriteFile(euc("old.c"), kEucText);
  SetTimes(euc("old.c"), 1600000010);
  WriteFile(sjis("old.c"), "old");
  SetTimes(sjis("old.c"), 1600000000);
  WriteFile(euc("new.c"), kEucText);

  setenv("DORVANE_TEST_CONVERTER_FAIL", "1", 1);
  RunResult result = Sync();
  unsetenv("DORVANE_TEST_CONVERTER_FAIL");
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(std::vector<std::string>{"old.c"}, ListTree(sjis()));
  EXPECT_EQ("old", ReadFile(sjis("old.c")));
  EXPECT_EQ(1600000000, WriteTime(sjis("old.c")).tv_sec);
}

// Characters a command interpreter would act on are only part of a name.
TEST_F(WineSyncTest, ShellCharactersAreOnlyNames) {
  const std::vector<std::string> kNames = {"a b.txt", "100%.txt", "%PATH%.txt",        "R&D.txt",
                                           "x^y.txt", "-s.txt",   "dir with space/a.c"};
  for (const auto& name : kNames) WriteFile(euc(name), kEucText);

  RunResult result = Sync();
  EXPECT_EQ(0, result.status);
  for (const auto& name : kNames) {
    EXPECT_EQ(kSjisTextLf, ReadFile(sjis(name))) << name << "\n" << result.out;
  }
}

// A root named like an option, relative to the current directory, reaches
// the converter as a path.
TEST_F(WineSyncTest, RelativeRootsNamedLikeOptions) {
  MakeDirs(dir_ / "-euc");
  WriteFile(dir_ / "-sjis/a.txt", kSjisText);

  RunResult result =
      RunCommand({"env", "-C", dir_.path(), "wine", kBuild + "/Dorvane.exe", "-euc", "-sjis"});
  EXPECT_EQ(TransferLine("-euc\\a.txt", "<=", "-sjis\\a.txt", kEol), result.out);
  EXPECT_EQ(kEucText, ReadFile(dir_ / "-euc/a.txt"));
}

// Only regular files are sources or destinations.
TEST_F(WineSyncTest, DirectoryNamedLikeAFileIsLeftAlone) {
  WriteFile(euc("a.txt"), kEucText);
  MakeDirs(sjis("a.txt"));

  EXPECT_EQ("", Sync().out);
  EXPECT_EQ(std::vector<std::string>{"a.txt/"}, ListTree(sjis()));
}

}  // namespace
