// Dorvane.exe end to end under Wine, with the Japanese ANSI code page and
// the nkf32.exe built beside it, as the zip ships them; the expected bytes
// come from Debian's nkf with the tool's options. Linux file names are
// UTF-8; Wine hands them to the tool in code page 932, and the tool prints
// them so.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

const std::string kBuild = DORVANE_WINDOWS_BUILD;
const std::string kNkf32 = kBuild + "/nkf32.exe";
// A converter that writes half its output and exits 1, or, by
// DORVANE_STAND_IN, another wrong converter.
const std::string kDyingNkf32 = kBuild + "/test/wine/nkf32.exe";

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

// The line for an entry whose name the tool does not use.
std::string NameLine(const std::string& path, const std::string& reason) {
  return "fale : name \"" + path + "\" : " + reason + kEol;
}
const char kNotInCodePage[] = "no exact form in the ANSI code page";
const char kDotOrSpace[] = "ends in a dot or space, which Windows drops";
const char kDevice[] = "a device name on Windows";
const char kRefused[] = "holds a character Windows refuses in names";

// The three times of `path` as Windows reports them.
std::string WindowsTimes(const std::string& unixPath) {
  return RunCommand({"wine", kBuild + "/test/wine/file_times.exe", WindowsPath(unixPath)}).out;
}

class WineSyncTest : public TreesTest<> {
 protected:
  static void SetUpTestSuite() {
    setenv("WINEPREFIX", (kBuild + "/wineprefix").c_str(), 1);
    setenv("LOCPATH", (kBuild + "/locale").c_str(), 1);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    setenv("WINEDEBUG", "-all", 1);
    // Wine's search path holds no nkf32 unless a test puts one there.
    unsetenv("WINEPATH");
    // Wine makes up the short name of a long one from a hash, and two
    // names of a directory may get the same: the short path of a tree
    // then leads into another one left in /tmp, and the tool on Windows
    // 95/98, which tells a directory by its short path, finds its root
    // missing. The trees go in a folder of their own, of a name short
    // enough to be its own short name, beside no other tree.
    setenv("DORVANE_TEST_TREES", TreesFolder(), 1);
  }

  // Made before the harness's state home in it, so gone after it.
  static const char* TreesFolder() {
    static struct Folder {
      char path[14] = "/tmp/dwXXXXXX";
      Folder() {
        if (!mkdtemp(path)) abort();
      }
      ~Folder() { rmdir(path); }
    } folder;
    return folder.path;
  }

  // A path under a side as the tool prints it.
  std::string WinEuc(const std::string& relative) const { return WindowsPath(euc(relative)); }
  std::string WinSjis(const std::string& relative) const { return WindowsPath(sjis(relative)); }

  static RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine", kBuild + "/Dorvane.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  }
  RunResult Sync() const { return Run({WindowsPath(euc()), WindowsPath(sjis())}); }

  // Makes `folder`, holding a copy of `converter` as nkf32.exe unless that
  // is empty.
  static void PlaceConverter(const std::string& converter, const std::string& folder) {
    MakeDirs(folder);
    if (!converter.empty()) std::filesystem::copy_file(converter, folder + "/nkf32.exe");
  }

  // A copy of Dorvane.exe in `folder` with only `converter` beside it;
  // returns the copy's path.
  static std::string InstallTool(const std::string& folder, const std::string& converter) {
    PlaceConverter(converter, folder);
    std::filesystem::copy_file(kBuild + "/Dorvane.exe", folder + "/Dorvane.exe");
    return folder + "/Dorvane.exe";
  }
};

TEST_F(WineSyncTest, WrongArgumentsPrintUsage) {
  const std::vector<std::vector<std::string>> kArgs = {
      {},
      {WindowsPath(euc())},
      {WindowsPath(euc()), WindowsPath(sjis()), "x"},
      {"--help", WindowsPath(euc()), WindowsPath(sjis())}};
  for (const auto& args : kArgs) {
    RunResult result = Run(args);
    EXPECT_EQ(1, result.status) << testing::PrintToString(args);
    EXPECT_EQ(std::string("usage: Dorvane.exe euc-path sjis-path") + kEol, result.out)
        << testing::PrintToString(args);
  }
}

// The same lines as on Linux, each ending in CR LF.
TEST_F(WineSyncTest, HelpAndVersionPrintTheirLines) {
  std::string help;
  for (
      const char* line :
      {"usage: Dorvane.exe euc-path sjis-path",
       "  -n                   before the two roots: print the lines a run would print, change "
       "nothing",
       "  --text=LIST          before the two roots, repeatable: also convert these .ext and names",
       "  --binary=LIST        before the two roots, repeatable: also copy these .ext and names as "
       "they are",
       "  --exclude=PATTERN    before the two roots, repeatable: leave out each entry so named, "
       "both sides",
       "  --options-from=FILE  before the two roots: take --text, --binary, --exclude from FILE's "
       "lines",
       "  --no-state           before the two roots: neither read nor write the record of the last "
       "run",
       "  --state=DIR          before the two roots: keep the record of the last run in DIR",
       "  --delete             before the two roots: remove a file whose partner was deleted since "
       "the last run",
       "  --help               print this help", "  --version            print the version"})
    help += line + std::string(kEol);
  RunResult run = Run({"--help"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(help, run.out);
  run = Run({"--version"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(std::string("Dorvane ") + DORVANE_VERSION + kEol, run.out);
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
  EXPECT_EQ(ToSjis(euc(dir.unix + "/" + text.unix)), ReadFile(sjis(dir.unix + "/" + text.unix)));
  EXPECT_EQ(kBinary, ReadFile(sjis(dir.unix + "/" + picture.unix)));
  EXPECT_EQ(ToEuc(sjis(source.unix)), ReadFile(euc(source.unix)));
  EXPECT_EQ(ToEuc(sjis(kHyo.unix + "/makefile")), ReadFile(euc(kHyo.unix + "/makefile")));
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
    EXPECT_EQ(ToSjis(euc(p.euc.unix)), ReadFile(sjis(p.sjis.unix))) << p.sjis.unix;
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
    RunResult result = Sync();
    EXPECT_EQ(2, result.status);
    EXPECT_EQ(FailLine(WinEuc("main.c"), "=>", WinSjis("main.c"), "read-only destination", kEol),
              result.out);
    EXPECT_EQ("old", ReadFile(sjis("main.c")));
    EXPECT_EQ(1600000000, WriteTime(sjis("main.c")).tv_sec);
  }
}

// The converter writes half its output and fails: each file says so, and
// neither the old destination nor a temporary file is left changed.
TEST_F(WineSyncTest, FailingConverterLeavesDestinationAsItWas) {
  WriteFile(euc("old.c"), kEucText);
  SetTimes(euc("old.c"), 1600000010);
  WriteFile(sjis("old.c"), "old");
  SetTimes(sjis("old.c"), 1600000000);
  WriteFile(euc("new.c"), kEucText);

  std::string tool = InstallTool(dir_ / "program", kDyingNkf32);
  RunResult result = RunCommand({"wine", tool, WindowsPath(euc()), WindowsPath(sjis())});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(SortedLines(FailLine(WinEuc("new.c"), "=>", WinSjis("new.c"),
                                 "nkf32 failed: exit status 1", kEol) +
                            FailLine(WinEuc("old.c"), "=>", WinSjis("old.c"),
                                     "nkf32 failed: exit status 1", kEol),
                        kEol),
            SortedLines(result.out, kEol));
  EXPECT_EQ(std::vector<std::string>{"old.c"}, ListTree(sjis()));
  EXPECT_EQ("old", ReadFile(sjis("old.c")));
  EXPECT_EQ(1600000000, WriteTime(sjis("old.c")).tv_sec);
}

// A converter that hangs, reading nothing and never ending, or flooding its
// output without end, is ended after its patience (shortened for the
// tests): each text file gets a line, no temporary file stays, and the run
// goes on to the rest.
TEST_F(WineSyncTest, AConverterThatHangsIsEnded) {
  for (const char* mode : {"stall", "flood"}) {
    SCOPED_TRACE(mode);
    WriteFile(euc("a.c"), kEucText);
    WriteFile(euc("b.c"), kEucText);
    WriteFile(euc("logo.gif"), "GIF89a");
    std::string tool = InstallTool(dir_ / (std::string("program-") + mode), kDyingNkf32);
    RunResult result = RunCommand({"env", std::string("DORVANE_STAND_IN=") + mode,
                                   "DORVANE_TEST_CONVERTER_PATIENCE_MS=500", "wine", tool,
                                   WindowsPath(euc()), WindowsPath(sjis())});
    EXPECT_EQ(2, result.status);
    const char kEnded[] = "nkf32 failed: made no progress for a minute and was ended";
    EXPECT_EQ(SortedLines(FailLine(WinEuc("a.c"), "=>", WinSjis("a.c"), kEnded, kEol) +
                              FailLine(WinEuc("b.c"), "=>", WinSjis("b.c"), kEnded, kEol) +
                              TransferLine(WinEuc("logo.gif"), "=>", WinSjis("logo.gif"), kEol),
                          kEol),
              SortedLines(result.out, kEol));
    EXPECT_EQ(std::vector<std::string>{"logo.gif"}, ListTree(sjis()));
    std::filesystem::remove(sjis("logo.gif"));
  }
}

// The EUC tree on a case-sensitive share holds names that differ in case
// alone; Windows finds either spelling at one file of the SJIS side. Each
// EUC file goes to its own spelling only, and where that is the other
// file's, says so on every run; no file's bytes are lost, on Windows 7 and
// Windows 98 alike, and no temporary file stays.
// Forgets what the tool recorded of the runs so far, where NT and 95/98
// keep it, as for trees made anew over the same roots.
void ForgetWineRecords() {
  std::error_code ec;
  std::filesystem::remove_all(kBuild + "/wineprefix/drive_c/windows/Application Data/Dorvane", ec);
  for (const auto& user :
       std::filesystem::directory_iterator(kBuild + "/wineprefix/drive_c/users", ec))
    std::filesystem::remove_all(user.path() / "AppData/Local/Dorvane", ec);
}

TEST_F(WineSyncTest, TwinsInCaseNeverLandOnEachOther) {
  struct Twins {
    const char* upper;
    const char* lower;
    bool sjisLower;  // the SJIS side holds the lower-case name, older
  };
  const Twins kTwins[] = {{"Makefile", "makefile", false}, {"A.c", "a.c", true}};
  for (const Twins& t : kTwins) {
    SCOPED_TRACE(t.upper);
    RunCommand({"rm", "-rf", euc(), sjis()});
    ForgetWineRecords();
    MakeDirs(euc());
    MakeDirs(sjis());
    WriteFile(euc(t.upper), std::string(kEucText) + "upper\n");
    SetTimes(euc(t.upper), 1600000000);
    WriteFile(euc(t.lower), std::string(kEucText) + "lower\n");
    SetTimes(euc(t.lower), 1600000010);
    if (t.sjisLower) {
      WriteFile(sjis(t.lower), "old");
      SetTimes(sjis(t.lower), 1500000000);
    }
    const std::string eucUpper = ReadFile(euc(t.upper)), eucLower = ReadFile(euc(t.lower));
    auto twinLine = [&](const std::string& name) {
      return FailLine(WinEuc(name), "=>", WinSjis(name), "another file differs only in case", kEol);
    };

    RunResult first = Sync();
    EXPECT_EQ(2, first.status);
    std::vector<std::string> sjisFiles = ListTree(sjis());
    ASSERT_EQ(1u, sjisFiles.size());
    const std::string kept = sjisFiles[0];
    const std::string twin = kept == t.upper ? t.lower : t.upper;
    if (t.sjisLower) {
      EXPECT_EQ(t.lower, kept);
    }
    EXPECT_EQ(
        SortedLines(TransferLine(WinEuc(kept), "=>", WinSjis(kept), kEol) + twinLine(twin), kEol),
        SortedLines(first.out, kEol));
    EXPECT_EQ(ToSjis(euc(kept)), ReadFile(sjis(kept)));
    EXPECT_EQ(eucUpper, ReadFile(euc(t.upper)));
    EXPECT_EQ(eucLower, ReadFile(euc(t.lower)));

    EXPECT_EQ(twinLine(twin), Sync().out);

    // The SJIS file, edited, goes back to its own spelling alone.
    WriteFile(sjis(kept), "edited\r\n");
    SetTimes(sjis(kept), 1700000000);
    RunResult back = Sync();
    EXPECT_NE(std::string::npos, back.out.find(twinLine(twin))) << back.out;
    EXPECT_EQ(twin == t.upper ? eucUpper : eucLower, ReadFile(euc(twin)));
    // As Windows 98 the file it would replace has a twin, so it stays too.
    std::string keptNow = ReadFile(euc(kept));
    EXPECT_TRUE(keptNow == "edited\n" || keptNow == (kept == t.upper ? eucUpper : eucLower));
    EXPECT_EQ((std::vector<std::string>{t.upper, t.lower}).size(), ListTree(euc()).size());
    for (const std::string& entry : ListTree(euc()))
      EXPECT_EQ(std::string::npos, entry.find(".dorvane-")) << entry;
  }
}

// A wrong nkf32.exe on the search path, with none beside the tool, gets
// nothing committed: not its input copied through, not its usage text, not
// a kanji swapped for another. Each run says so again.
TEST_F(WineSyncTest, WrongConverterGetsNothingCommitted) {
  const std::string kDiffers = "the converter's output differs from the expected text";
  for (const char* mode : {"copy", "usage", "swap"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    WriteFile(dir / "euc/a.c", kEucText);
    WriteFile(dir / "euc/b.c", kEucText);
    SetTimes(dir / "euc/b.c", 1600000010);
    WriteFile(dir / "sjis/b.c", kSjisText);
    SetTimes(dir / "sjis/b.c", 1600000000);
    std::string tool = InstallTool(dir / "program", "");
    PlaceConverter(kDyingNkf32, dir / "path");
    for (int run = 0; run < 2; ++run) {
      RunResult result = RunCommand({"env", "DORVANE_STAND_IN=" + std::string(mode),
                                     "WINEPATH=" + WindowsPath(dir / "path"), "wine", tool,
                                     WindowsPath(dir / "euc"), WindowsPath(dir / "sjis")});
      EXPECT_EQ(2, result.status);
      EXPECT_EQ(SortedLines(FailLine(WindowsPath(dir / "euc/a.c"), "=>",
                                     WindowsPath(dir / "sjis/a.c"), kDiffers, kEol) +
                                FailLine(WindowsPath(dir / "euc/b.c"), "=>",
                                         WindowsPath(dir / "sjis/b.c"), kDiffers, kEol),
                            kEol),
                SortedLines(result.out, kEol));
      EXPECT_EQ(std::vector<std::string>{"b.c"}, ListTree(dir / "sjis"));
      EXPECT_EQ(kSjisText, ReadFile(dir / "sjis/b.c"));
      EXPECT_EQ(1600000000, WriteTime(dir / "sjis/b.c").tv_sec);
    }
  }
}

// Without the converter beside the tool or on the search path no text
// moves, each text file says why, and binaries are still copied.
TEST_F(WineSyncTest, MissingConverterIsNamedForEachTextFile) {
  WriteFile(euc("a.c"), kEucText);
  WriteFile(euc("b.gif"), kBinary);
  std::string tool = InstallTool(dir_ / "program", "");
  RunResult result = RunCommand({"wine", tool, WindowsPath(euc()), WindowsPath(sjis())});

  EXPECT_EQ(2, result.status);
  EXPECT_EQ(SortedLines(
                TransferLine(WinEuc("b.gif"), "=>", WinSjis("b.gif"), kEol) +
                    FailLine(WinEuc("a.c"), "=>", WinSjis("a.c"),
                             "nkf32 not found: put nkf32.exe beside Dorvane.exe or on PATH", kEol),
                kEol),
            SortedLines(result.out, kEol));
  EXPECT_EQ(std::vector<std::string>{"b.gif"}, ListTree(sjis()));
}

// Characters a command interpreter would act on are only part of a name.
TEST_F(WineSyncTest, ShellCharactersAreOnlyNames) {
  const std::vector<std::string> kNames = {"a b.txt", "100%.txt", "%PATH%.txt",        "R&D.txt",
                                           "x^y.txt", "-s.txt",   "dir with space/a.c"};
  for (const auto& name : kNames) WriteFile(euc(name), kEucText);

  RunResult result = Sync();
  EXPECT_EQ(0, result.status);
  for (const auto& name : kNames) {
    EXPECT_EQ(ToSjis(euc(name)), ReadFile(sjis(name))) << name << "\n" << result.out;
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
  EXPECT_EQ(ToEuc(dir_ / "-sjis/a.txt"), ReadFile(dir_ / "-euc/a.txt"));
}

// Only regular files are sources or destinations.
TEST_F(WineSyncTest, DirectoryNamedLikeAFileIsLeftAlone) {
  WriteFile(euc("a.txt"), kEucText);
  MakeDirs(sjis("a.txt"));

  RunResult result = Sync();
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(FailLine(WinEuc("a.txt"), "=>", WinSjis("a.txt"), "partner is a directory", kEol),
            result.out);
  EXPECT_EQ(std::vector<std::string>{"a.txt/"}, ListTree(sjis()));
}

// The converter the tool runs is the nkf32.exe in its own folder, else the
// first on the search path; one in the current directory is never run.
TEST_F(WineSyncTest, ConverterIsTakenFromTheProgramFolderThenThePath) {
  struct Case {
    const char* name;
    std::string besideTool;
    std::string onPath;
    std::string inCurrentDir;
    bool converted;
  };
  const Case kCases[] = {
      {"beside the tool, before the path", kNkf32, kDyingNkf32, "", true},
      {"on the path", "", kNkf32, "", true},
      {"in the current directory only", "", "", kNkf32, false},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    WriteFile(dir / "euc/a.txt", kEucText);
    WriteFile(dir / "euc/b.gif", kBinary);
    MakeDirs(dir / "sjis");
    std::string tool = InstallTool(dir / "program", c.besideTool);
    PlaceConverter(c.onPath, dir / "path");
    PlaceConverter(c.inCurrentDir, dir / "current");

    RunResult result =
        RunCommand({"env", "-C", dir / "current", "WINEPATH=" + WindowsPath(dir / "path"), "wine",
                    tool, WindowsPath(dir / "euc"), WindowsPath(dir / "sjis")});
    const std::string textLine =
        TransferLine(WindowsPath(dir / "euc/a.txt"), "=>", WindowsPath(dir / "sjis/a.txt"), kEol);
    EXPECT_EQ(c.converted, result.out.find(textLine) != std::string::npos) << c.name << "\n"
                                                                           << result.out;
    EXPECT_EQ(c.converted, Exists(dir / "sjis/a.txt")) << c.name;
    if (c.converted) {
      EXPECT_EQ(ToSjis(dir / "euc/a.txt"), ReadFile(dir / "sjis/a.txt")) << c.name;
    }
    EXPECT_EQ(kBinary, ReadFile(dir / "sjis/b.gif")) << c.name;
  }
}

// What the shipped converter makes of a file is what Debian's nkf makes of
// it with the same options: line ends, vendor characters, half-width
// katakana, and output longer than a pipe holds.
TEST_F(WineSyncTest, ConvertedBytesEqualDebianNkf) {
  struct Sample {
    const char* name;
    std::string bytes;
  };
  std::string longEuc, longSjis;
  for (int i = 0; i < 3000; ++i) {
    longEuc += kEucText;
    longSjis += kSjisText;
  }
  const Sample kEucSamples[] = {
      {"text.txt", kEucText},
      {"line_ends.c", "a\r\nb\nc\rd"},
      {"nec_special.txt", "\xad\xa1\xad\xa2\xad\xe2\n"},      // ①②№
      {"half_width_kana.txt", "\x8e\xb6\x8e\xde\x8e\xc5\n"},  // ｶﾞﾅ
      {"long.c", longEuc},
      {"empty.h", ""},
  };
  const Sample kSjisSamples[] = {
      {"text.txt", kSjisText},
      {"line_ends.c", "a\r\nb\nc\r\nd"},
      {"ibm_extension.txt", "\xfa\x40\xfa\x5c\r\n"},  // ⅰ and a 0x5C trail byte
      {"nec_selected_ibm.txt", "\xed\x40\r\n"},
      {"half_width_kana.txt", "\xb6\xde\xc5\r\n"},
      {"long.c", longSjis},
      {"empty.h", ""},
  };
  for (const Sample& s : kEucSamples) WriteFile(euc(std::string("to_sjis/") + s.name), s.bytes);
  for (const Sample& s : kSjisSamples) WriteFile(sjis(std::string("to_euc/") + s.name), s.bytes);

  EXPECT_EQ(0, Sync().status);
  for (const Sample& s : kEucSamples) {
    const std::string relative = std::string("to_sjis/") + s.name;
    EXPECT_EQ(ToSjis(euc(relative)), ReadFile(sjis(relative))) << relative;
  }
  for (const Sample& s : kSjisSamples) {
    const std::string relative = std::string("to_euc/") + s.name;
    EXPECT_EQ(ToEuc(sjis(relative)), ReadFile(euc(relative))) << relative;
  }
}

// Many files go through one nkf32.exe at a time; each arrives as Debian's nkf
// converts it alone, and a refused one among them is refused alone.
TEST_F(WineSyncTest, ManyFilesEachAsNkfConvertsIt) {
  for (int f = 0; f < 60; ++f) {
    std::string n = std::to_string(f);
    WriteFile(euc("d/e" + n + ".c"), kEucText + std::string(f % 7, '\n') + n + "\n");
    WriteFile(sjis("s/s" + n + ".h"), kSjisText + std::string(f % 5, 'x') + n + "\r\n");
  }
  WriteFile(euc("d/e30.c"), "\x8f\xb0\xa1\n");
  RunResult result = Sync();
  EXPECT_EQ(2, result.status);
  std::vector<std::string> lines = SortedLines(result.out, kEol);
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("fale : ", 0) == 0; }))
      << result.out;
  EXPECT_NE(std::string::npos, result.out.find(FailLine(WinEuc("d/e30.c"), "=>", WinSjis("d/e30.c"),
                                                        "JIS X 0212 character in line 1", kEol)));
  for (int f = 0; f < 60; ++f) {
    std::string n = std::to_string(f);
    if (f != 30) {
      EXPECT_EQ(ToSjis(euc("d/e" + n + ".c")), ReadFile(sjis("d/e" + n + ".c"))) << n;
    }
    EXPECT_EQ(ToEuc(sjis("s/s" + n + ".h")), ReadFile(euc("s/s" + n + ".h"))) << n;
  }
}

// Half-width katakana stay half-width both ways, voiced marks apart.
TEST_F(WineSyncTest, HalfWidthKatakanaArriveUnchanged) {
  const char kEucKana[] = "\x8e\xb6\x8e\xde\x8e\xc0\x8e\xb6\x8e\xc5 1\n";  // ｶﾞﾀｶﾅ
  const char kSjisKana[] = "\xb6\xde\xc0\xb6\xc5 1\n";
  const char kSjisKanaCrLf[] = "\xb6\xde\xc0\xb6\xc5 1\r\n";
  WriteFile(euc("to_sjis.txt"), kEucKana);
  WriteFile(sjis("to_euc.txt"), kSjisKanaCrLf);

  EXPECT_EQ(0, Sync().status);
  EXPECT_EQ(kSjisKana, ReadFile(sjis("to_sjis.txt")));
  EXPECT_EQ(kEucKana, ReadFile(euc("to_euc.txt")));
}

// A file the converter would damage does not move: the preview and each run
// name its first such line, and both sides stay as they were.
TEST_F(WineSyncTest, RefusedFileNamesItsLineAndStaysAsItWas) {
  const std::string kX0212 = "int a;\n\xb4\xc1\n\x8f\xb0\xa1\n";  // in line 3
  const std::string kGaiji = "\xf0\x40\r\n";                      // user-defined
  WriteFile(euc("lcd.c"), kX0212);
  SetTimes(euc("lcd.c"), 1600000010);
  WriteFile(sjis("lcd.c"), "old");
  SetTimes(sjis("lcd.c"), 1600000000);
  WriteFile(sjis("gaiji.txt"), kGaiji);
  SetTimes(sjis("gaiji.txt"), 1600000020);

  const std::string expected =
      FailLine(WinEuc("lcd.c"), "=>", WinSjis("lcd.c"), "JIS X 0212 character in line 3", kEol) +
      FailLine(WinEuc("gaiji.txt"), "<=", WinSjis("gaiji.txt"), "user-defined character in line 1",
               kEol);
  const std::vector<std::vector<std::string>> kRuns = {
      {"-n", WindowsPath(euc()), WindowsPath(sjis())},
      {WindowsPath(euc()), WindowsPath(sjis())},
      {WindowsPath(euc()), WindowsPath(sjis())}};
  for (const auto& args : kRuns) {
    RunResult result = Run(args);
    EXPECT_EQ(2, result.status) << args[0];
    EXPECT_EQ(SortedLines(expected, kEol), SortedLines(result.out, kEol)) << args[0];
    EXPECT_EQ(std::vector<std::string>{"lcd.c"}, ListTree(euc()));
    EXPECT_EQ((std::vector<std::string>{"gaiji.txt", "lcd.c"}), ListTree(sjis()));
    EXPECT_EQ(kX0212, ReadFile(euc("lcd.c")));
    EXPECT_EQ("old", ReadFile(sjis("lcd.c")));
    EXPECT_EQ(kGaiji, ReadFile(sjis("gaiji.txt")));
    EXPECT_EQ(1600000010, WriteTime(euc("lcd.c")).tv_sec);
    EXPECT_EQ(1600000000, WriteTime(sjis("lcd.c")).tv_sec);
    EXPECT_EQ(1600000020, WriteTime(sjis("gaiji.txt")).tv_sec);
  }
}

// Characters code page 932 lacks would read as look-alikes: the yen sign
// as the backslash, accented letters as plain ones. Each such name is
// named with '?' for what is missing and never stands for the look-alike:
// x\y.txt keeps its own pair, cafe.txt is sent once, nothing is created.
TEST_F(WineSyncTest, NamesWithoutAnExactSpellingAreNamedAndLeftAlone) {
  const std::string kYen = "\xc2\xa5", kEAcute = "\xc3\xa9", kIDiaeresis = "\xc3\xaf";
  const std::string kCent = "\xc2\xa2", kHangul = "\xed\x95\x9c";  // 한
  WriteFile(euc("x/y.txt"), kEucText);
  SetTimes(euc("x/y.txt"), 1600000010);
  WriteFile(sjis("x/y.txt"), "old");
  SetTimes(sjis("x/y.txt"), 1600000000);
  chmod(sjis("x/y.txt").c_str(), 0444);
  WriteFile(sjis("x" + kYen + "y.txt"), kSjisText);
  WriteFile(sjis("caf" + kEAcute + "/a.txt"), kSjisText);
  WriteFile(euc("caf" + kEAcute + ".txt"), kEucText);
  WriteFile(euc("cafe.txt"), kEucText);
  WriteFile(sjis("na" + kIDiaeresis + "ve.txt"), kSjisText);
  WriteFile(euc(kCent + ".txt"), kEucText);
  WriteFile(euc(kHangul + ".c"), kEucText);
  WriteFile(sjis("a?b.txt"), kSjisText);  // no Windows name holds '?'
  const std::vector<std::string> eucTree = ListTree(euc());
  const std::vector<std::string> sjisTree = ListTree(sjis());

  const std::string refused =
      NameLine(WinSjis("x?y.txt"), kNotInCodePage) + NameLine(WinSjis("caf?\\"), kNotInCodePage) +
      NameLine(WinEuc("caf?.txt"), kNotInCodePage) +
      NameLine(WinSjis("na?ve.txt"), kNotInCodePage) + NameLine(WinEuc("?.txt"), kNotInCodePage) +
      NameLine(WinEuc("?.c"), kNotInCodePage) + NameLine(WinSjis("a?b.txt"), kNotInCodePage) +
      FailLine(WinEuc("x\\y.txt"), "=>", WinSjis("x\\y.txt"), "read-only destination", kEol);
  const std::string sent = TransferLine(WinEuc("cafe.txt"), "=>", WinSjis("cafe.txt"), kEol);
  for (const std::string& expected : {refused + sent, refused}) {
    RunResult result = Sync();
    EXPECT_EQ(2, result.status);
    EXPECT_EQ(SortedLines(expected, kEol), SortedLines(result.out, kEol));
    EXPECT_EQ(eucTree, ListTree(euc()));
    EXPECT_EQ(kEucText, ReadFile(euc("x/y.txt")));
    EXPECT_EQ(1600000010, WriteTime(euc("x/y.txt")).tv_sec);
    EXPECT_EQ("old", ReadFile(sjis("x/y.txt")));
  }
  std::vector<std::string> withCafe = sjisTree;
  withCafe.push_back("cafe.txt");
  std::sort(withCafe.begin(), withCafe.end());
  EXPECT_EQ(withCafe, ListTree(sjis()));
}

// A root is a name too: one the code page cannot spell stops the run
// before anything is done, rather than syncing the look-alike.
TEST_F(WineSyncTest, RootWithoutAnExactSpellingStopsTheRun) {
  const std::string kCafe = "caf\xc3\xa9";  // café
  WriteFile(euc(kCafe + "/a.txt"), kEucText);
  WriteFile(euc("cafe/b.txt"), kEucText);
  const std::vector<std::vector<std::string>> kRuns = {
      {WindowsPath(euc(kCafe)), WindowsPath(sjis())},
      {"-n", WindowsPath(euc()), WindowsPath(sjis(kCafe))}};
  const std::string kLines[] = {NameLine(WinEuc("caf?"), kNotInCodePage),
                                NameLine(WinSjis("caf?"), kNotInCodePage)};
  MakeDirs(sjis(kCafe));
  for (size_t i = 0; i < kRuns.size(); ++i) {
    RunResult result = Run(kRuns[i]);
    EXPECT_EQ(1, result.status) << i;
    EXPECT_EQ(kLines[i], result.out) << i;
  }
  EXPECT_EQ((std::vector<std::string>{"cafe/", "cafe/b.txt", kCafe + "/", kCafe + "/a.txt"}),
            ListTree(euc()));
  EXPECT_EQ((std::vector<std::string>{kCafe + "/"}), ListTree(sjis()));
}

// A trailing dot or space would be dropped, a device name opens the
// device, and some characters Windows refuses: such an entry is named and
// left alone on both sides, its partner included; nothing is created under
// another name. A second byte that looks like '|' is part of its character.
// A file of neither class is left alone without a line, as ever: a trailing
// dot or space leaves a file none.
TEST_F(WineSyncTest, NamesWindowsWouldAlterOrRefuseAreNamedAndLeftAlone) {
  const Name kPo = {"\xe3\x83\x9d", "\x83\x7c"};  // ポ
  const std::string kDevices[] = {"aux.c", "Con.h", "nul.txt", "com1.c", "lpt1.txt", "prn.pdf"};
  const std::string kRefusedNames[] = {"a<b.txt", "a>b.c", "a:b.h", "a\"b.c", "a|b.c", "a*b.c"};
  for (const std::string& name : kDevices) WriteFile(euc(name), kEucText);
  for (const std::string& name : kRefusedNames) WriteFile(euc(name), kEucText);
  WriteFile(euc("dir./a.txt"), kEucText);
  WriteFile(sjis("space /a.c"), kSjisText);
  WriteFile(euc("aux.o"), "of neither class");
  WriteFile(euc("b.txt "), kEucText);
  WriteFile(sjis("d.txt."), kSjisText);
  WriteFile(sjis("AUX.C"), "old");
  SetTimes(sjis("AUX.C"), 1000000000);
  WriteFile(euc(kPo.unix + ".txt"), kEucText);
  const std::vector<std::string> eucTree = ListTree(euc());

  std::string refused = NameLine(WinEuc("dir.\\"), kDotOrSpace) +
                        NameLine(WinSjis("space \\"), kDotOrSpace) +
                        NameLine(WinSjis("AUX.C"), kDevice);
  for (const std::string& name : kDevices) refused += NameLine(WinEuc(name), kDevice);
  for (const std::string& name : kRefusedNames) refused += NameLine(WinEuc(name), kRefused);
  const std::string sent =
      TransferLine(WinEuc(kPo.windows + ".txt"), "=>", WinSjis(kPo.windows + ".txt"), kEol);
  const std::vector<std::string> preview = {"-n", WindowsPath(euc()), WindowsPath(sjis())};
  const std::vector<std::string> sync = {WindowsPath(euc()), WindowsPath(sjis())};
  const std::pair<std::vector<std::string>, std::string> kRuns[] = {
      {preview, refused + sent}, {sync, refused + sent}, {sync, refused}};
  for (const auto& [args, expected] : kRuns) {
    RunResult result = Run(args);
    EXPECT_EQ(2, result.status) << args[0];
    EXPECT_EQ(SortedLines(expected, kEol), SortedLines(result.out, kEol)) << args[0];
    EXPECT_EQ(eucTree, ListTree(euc())) << args[0];
    EXPECT_EQ("old", ReadFile(sjis("AUX.C")));
    EXPECT_EQ(1000000000, WriteTime(sjis("AUX.C")).tv_sec);
  }
  EXPECT_EQ(
      (std::vector<std::string>{"AUX.C", "d.txt.", "space /", "space /a.c", kPo.unix + ".txt"}),
      ListTree(sjis()));
  EXPECT_EQ(ToSjis(euc(kPo.unix + ".txt")), ReadFile(sjis(kPo.unix + ".txt")));
}

// A destination whose path takes all 259 bytes is written and replaced: its
// temporary file is made beside it under a name no longer than its own.
TEST_F(WineSyncTest, DestinationAtTheLengthLimitIsWrittenAndReplaced) {
  const char* const kNames[] = {"a.c", "makefile", "long_name_of_a_header.h"};
  for (const char* name : kNames) {
    TempDir dir;
    const std::string sjisRoot = dir / "sjis";
    // Directories that bring the SJIS path of `name` to 259 bytes.
    size_t remaining = 259 - WindowsPath(sjisRoot + "/").size() - strlen(name);
    std::string sub;
    while (remaining > 0) {
      size_t piece = remaining > 102 ? 100 : remaining;  // leaves two bytes or more
      sub += std::string(piece - 1, 'd') + "/";
      remaining -= piece;
    }
    ASSERT_EQ(259u, WindowsPath(sjisRoot + "/" + sub + name).size()) << name;
    WriteFile(dir / ("euc/" + sub + name), kEucText);
    MakeDirs(sjisRoot + "/" + sub);

    RunResult result = Run({WindowsPath(dir / "euc"), WindowsPath(sjisRoot)});
    EXPECT_EQ(0, result.status) << name;
    EXPECT_EQ(TransferLine(WindowsPath(dir / ("euc/" + sub + name)), "=>",
                           WindowsPath(sjisRoot + "/" + sub + name), kEol),
              result.out)
        << name;
    EXPECT_EQ(ToSjis(dir / ("euc/" + sub + name)), ReadFile(sjisRoot + "/" + sub + name)) << name;
    EXPECT_EQ(std::vector<std::string>{name}, ListTree(sjisRoot + "/" + sub)) << name;
    EXPECT_EQ("", Run({WindowsPath(dir / "euc"), WindowsPath(sjisRoot)}).out) << name;

    // A newer source replaces it, the old copy set aside first on Windows 95/98.
    WriteFile(dir / ("euc/" + sub + name), std::string(kEucText) + kEucText);
    SetTimes(dir / ("euc/" + sub + name), 2000000000);
    EXPECT_EQ(TransferLine(WindowsPath(dir / ("euc/" + sub + name)), "=>",
                           WindowsPath(sjisRoot + "/" + sub + name), kEol),
              Run({WindowsPath(dir / "euc"), WindowsPath(sjisRoot)}).out)
        << name;
    EXPECT_EQ(ToSjis(dir / ("euc/" + sub + name)), ReadFile(sjisRoot + "/" + sub + name)) << name;
    EXPECT_EQ(std::vector<std::string>{name}, ListTree(sjisRoot + "/" + sub)) << name;
  }
}

// Either root inside the other: each tree gets one copy of the other, as
// Windows 95/98 too, which cannot open a directory to tell it by its id.
TEST_F(WineSyncTest, RootInsideTheOtherIsNeverWalkedIntoItself) {
  const bool kOuterIsEuc[] = {true, false};
  for (bool outerIsEuc : kOuterIsEuc) {
    SCOPED_TRACE(outerIsEuc ? "EUC holds SJIS" : "SJIS holds EUC");
    TempDir dir;
    const std::string outer = dir / "outer", inner = dir / "outer/a/in";
    WriteFile(outer + "/main.c", outerIsEuc ? kEucText : kSjisText);
    WriteFile(inner + "/x.c", outerIsEuc ? kSjisText : kEucText);
    std::vector<std::string> args = {WindowsPath(outer), WindowsPath(inner)};
    if (!outerIsEuc) std::swap(args[0], args[1]);

    RunResult result = Run(args);
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ((std::vector<std::string>{"a/", "a/in/", "a/in/a/", "a/in/main.c", "a/in/x.c",
                                        "main.c", "x.c"}),
              ListTree(outer));
    EXPECT_EQ("", Run(args).out);
  }
}

// A root inside the other reached through a drive that SUBST maps to a
// folder is met where the walk comes to it, on Windows 95/98 too, which
// tells a directory by its path: the same lines and copies as on NT, and a
// second run is quiet. (The top of such a drive cannot be a root under
// Wine, whose drive letters are its own.)
TEST_F(WineSyncTest, RootInsideTheOtherThroughASubstDriveIsNeverWalkedIntoItself) {
  const std::string drive = kBuild + "/wineprefix/dosdevices/s:";
  struct Unmapped {
    std::string drive;
    ~Unmapped() { unlink(drive.c_str()); }
  } unmapped{drive};
  const bool kOuterIsEuc[] = {true, false};
  for (bool outerIsEuc : kOuterIsEuc) {
    SCOPED_TRACE(outerIsEuc ? "EUC holds SJIS" : "SJIS holds EUC");
    TempDir dir;
    const std::string outer = dir / "outer";
    WriteFile(outer + "/main.c", outerIsEuc ? kEucText : kSjisText);
    WriteFile(outer + "/a/in/x.c", outerIsEuc ? kSjisText : kEucText);
    unlink(drive.c_str());
    ASSERT_EQ(0, symlink(outer.c_str(), drive.c_str()));
    const std::string outerPath = WindowsPath(outer), innerPath = "S:\\a\\in";
    std::vector<std::string> args = {outerPath, innerPath};
    if (!outerIsEuc) std::swap(args[0], args[1]);
    const std::vector<std::string> run = {"wine",    kBuild + "/test/wine/subst.exe",      "S:",
                                          outerPath, WindowsPath(kBuild + "/Dorvane.exe"), args[0],
                                          args[1]};
    const std::string toEuc = outerIsEuc ? "x.c" : "main.c";
    const std::string toSjis = outerIsEuc ? "main.c" : "x.c";

    RunResult result = RunCommand(run);
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ(
        SortedLines(TransferLine(args[0] + "\\" + toSjis, "=>", args[1] + "\\" + toSjis, kEol) +
                        TransferLine(args[0] + "\\" + toEuc, "<=", args[1] + "\\" + toEuc, kEol) +
                        CreateLine(innerPath + "\\a\\"),
                    kEol),
        SortedLines(result.out, kEol));
    EXPECT_EQ((std::vector<std::string>{"a/", "a/in/", "a/in/a/", "a/in/main.c", "a/in/x.c",
                                        "main.c", "x.c"}),
              ListTree(outer));
    const std::string eucSource = outerIsEuc ? "/main.c" : "/a/in/x.c";
    const std::string sjisSource = outerIsEuc ? "/a/in/x.c" : "/main.c";
    EXPECT_EQ(ToSjis(outer + eucSource), ReadFile(outer + (outerIsEuc ? "/a/in/main.c" : "/x.c")));
    EXPECT_EQ(ToEuc(outer + sjisSource), ReadFile(outer + (outerIsEuc ? "/x.c" : "/a/in/main.c")));
    result = RunCommand(run);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
  }
}

// Folder links (Wine marks links to directories as reparse points) are
// never walked or written through: alone, or facing a directory, they are
// passed over; facing a file, they say so on every run. Nothing outside the
// trees is read or written.
TEST_F(WineSyncTest, FolderLinksAreNeverWalkedOrWrittenThrough) {
  const std::string outside = dir_ / "outside";
  WriteFile(outside + "/inside.txt", kEucText);
  SetTimes(outside + "/inside.txt", 1500000000);
  MakeDirs(euc());
  MakeDirs(sjis());
  ASSERT_EQ(0, symlink(outside.c_str(), euc("linked").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), euc("linked.txt").c_str()));
  WriteFile(euc("dir/a.txt"), kEucText);
  ASSERT_EQ(0, symlink(outside.c_str(), sjis("dir").c_str()));
  WriteFile(euc("file.txt"), kEucText);
  ASSERT_EQ(0, symlink(outside.c_str(), sjis("file.txt").c_str()));

  for (int run = 0; run < 2; ++run) {
    RunResult result = Sync();
    EXPECT_EQ(2, result.status) << run;
    EXPECT_EQ(
        FailLine(WinEuc("file.txt"), "=>", WinSjis("file.txt"), "destination is a link", kEol),
        result.out)
        << run;
  }
  EXPECT_EQ(2u, ListTree(sjis()).size());
  EXPECT_TRUE(std::filesystem::is_symlink(sjis("dir")));
  EXPECT_TRUE(std::filesystem::is_symlink(sjis("file.txt")));
  EXPECT_EQ(std::vector<std::string>{"inside.txt"}, ListTree(outside));
  EXPECT_EQ(kEucText, ReadFile(outside + "/inside.txt"));
  EXPECT_EQ(1500000000, WriteTime(outside + "/inside.txt").tv_sec);
}

// Waits for the tool's draft in `dir`, strikes with `strike`, given the
// draft's path, and then creates `done`; creates `done` after a minute
// without a draft too.
void StrikeAtDraft(const std::string& dir, const std::function<void(const std::string&)>& strike,
                   const std::string& done) {
  int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, dir.c_str(), IN_CREATE);
  alignas(struct inotify_event) char events[4096];
  bool struck = false;
  struct pollfd ready = {watch, POLLIN, 0};
  while (!struck && poll(&ready, 1, 60000) > 0) {
    ssize_t n = read(watch, events, sizeof(events));
    for (char* p = events; n > 0 && p < events + n;) {
      auto* event = reinterpret_cast<struct inotify_event*>(p);
      std::string name = event->len ? event->name : "";
      p += sizeof(struct inotify_event) + event->len;
      if (struck || name.rfind(".dorvane-", 0) != 0) continue;
      strike(dir + "/" + name);
      struck = true;
    }
  }
  close(watch);
  WriteFile(done, "");
}

// Runs the tool installed in `dir`/program on `dir`/euc and `dir`/sjis while
// StrikeAtDraft watches `watched`; the converter waits for the strike.
RunResult RunStruck(const TempDir& dir, const std::string& watched,
                    const std::function<void(const std::string&)>& strike) {
  const std::string done = dir / "struck";
  std::thread striker(StrikeAtDraft, watched, strike, done);
  RunResult result = RunCommand(
      {"env", "DORVANE_STAND_IN=wait", "DORVANE_WAIT_FOR=" + WindowsPath(done),
       "DORVANE_REAL_CONVERTER=" + WindowsPath(kNkf32), "wine", dir / "program/Dorvane.exe",
       WindowsPath(dir / "euc"), WindowsPath(dir / "sjis")});
  striker.join();
  return result;
}

// Whether Wine plays Windows 95/98, whose file systems have no links.
bool IsWindows98() {
  static const bool windows98 =
      RunCommand({"wine", "cmd", "/c", "ver"}).out.find("4.10") != std::string::npos;
  return windows98;
}

// The draft swapped for a link to a file outside the trees while the
// converter runs: the draft's times and read-only attribute go to the draft
// alone, through its handle, and what holds its name is never committed.
// Windows 95/98 reach the draft by its path, as no link can take it there.
TEST_F(WineSyncTest, DraftSwappedForALinkChangesNothingOutside) {
  if (IsWindows98()) GTEST_SKIP() << "Windows 95/98 have no links";
  for (bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    TempDir dir;
    WriteFile(dir / "euc/main.c", kEucText);
    SetTimes(dir / "euc/main.c", 1600000000);
    chmod((dir / "euc/main.c").c_str(), 0444);
    MakeDirs(dir / "sjis");
    const std::string outside = dir / "outside.c";
    WriteFile(outside, "outside\n");
    SetTimes(outside, 1500000000);
    InstallTool(dir / "program", kDyingNkf32);

    RunResult result = RunStruck(dir, dir / "sjis", [&](const std::string& draft) {
      rename(draft.c_str(), (dir / "sjis/stolen").c_str());
      if (symbolic) {
        symlink(outside.c_str(), draft.c_str());
      } else {
        link(outside.c_str(), draft.c_str());
      }
    });

    EXPECT_EQ(2, result.status);
    EXPECT_EQ(FailLine(WindowsPath(dir / "euc/main.c"), "=>", WindowsPath(dir / "sjis/main.c"),
                       "changed during the transfer; the next run takes it as it is then", kEol),
              result.out);
    EXPECT_EQ("outside\n", ReadFile(outside));
    EXPECT_EQ(1500000000, WriteTime(outside).tv_sec);
    EXPECT_EQ(0644u, Mode(outside) & 0777);
    EXPECT_FALSE(Exists(dir / "sjis/main.c"));
    // The draft was the tool's own file, whatever its name is now.
    EXPECT_EQ(ToSjis(dir / "euc/main.c"), ReadFile(dir / "sjis/stolen"));
    EXPECT_EQ(1600000000, WriteTime(dir / "sjis/stolen").tv_sec);
  }
}

// The destination's folder renamed out of the tree and replaced by a link
// to where it went, while the converter runs: nothing is committed there,
// and the line says why.
TEST_F(WineSyncTest, FolderSwappedForALinkGetsNothingCommitted) {
  if (IsWindows98()) GTEST_SKIP() << "Windows 95/98 have no links";
  TempDir dir;
  WriteFile(dir / "euc/sub/main.c", kEucText);
  MakeDirs(dir / "sjis/sub");
  MakeDirs(dir / "outside");
  InstallTool(dir / "program", kDyingNkf32);
  const std::string moved = dir / "outside/moved";

  RunResult result = RunStruck(dir, dir / "sjis/sub", [&](const std::string&) {
    rename((dir / "sjis/sub").c_str(), moved.c_str());
    symlink(moved.c_str(), (dir / "sjis/sub").c_str());
  });

  EXPECT_EQ(2, result.status);
  EXPECT_EQ(FailLine(WindowsPath(dir / "euc/sub/main.c"), "=>",
                     WindowsPath(dir / "sjis/sub/main.c"), "directory moved during the run", kEol),
            result.out);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(moved));
}

// While the converter runs, a Windows program tries to rename the folder
// the copy goes into, and the one above it, out of the tree: Windows
// refuses both, as the run holds them, and the copy lands where it
// belongs. Windows 95/98 cannot hold a folder.
TEST_F(WineSyncTest, FoldersTheRunWorksInCannotBeMovedAway) {
  if (IsWindows98()) GTEST_SKIP() << "Windows 95/98 cannot open a folder";
  TempDir dir;
  WriteFile(dir / "euc/a/b/main.c", kEucText);
  MakeDirs(dir / "sjis/a/b");
  MakeDirs(dir / "outside");
  InstallTool(dir / "program", kDyingNkf32);
  std::vector<int> refusals;

  RunResult result = RunStruck(dir, dir / "sjis/a/b", [&](const std::string&) {
    for (const char* folder : {"sjis/a/b", "sjis/a"}) {
      refusals.push_back(RunCommand({"wine", kBuild + "/test/wine/rename.exe",
                                     WindowsPath(dir / folder), WindowsPath(dir / "outside/moved")})
                             .status);
    }
  });

  EXPECT_EQ(0, result.status) << result.out;
  EXPECT_EQ(TransferLine(WindowsPath(dir / "euc/a/b/main.c"), "=>",
                         WindowsPath(dir / "sjis/a/b/main.c"), kEol),
            result.out);
  const int kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
  EXPECT_EQ((std::vector<int>{kSharingViolation, kSharingViolation}), refusals);
  EXPECT_EQ(ToSjis(dir / "euc/a/b/main.c"), ReadFile(dir / "sjis/a/b/main.c"));
  EXPECT_EQ(std::vector<std::string>{}, ListTree(dir / "outside"));
}

// A killed run's drafts, in either form, go once an hour has passed, even
// read-only. A hard link named like one is another file's name: it stays,
// and so does every attribute of that file.
TEST_F(WineSyncTest, LeftoversAreRemovedOnlyWhenTheyAreTheToolsOwn) {
  MakeDirs(euc());
  WriteFile(sjis(".dorvane-1F-2.tmp"), "half");
  WriteFile(sjis("sub/~3B"), "half");
  for (const char* name : {".dorvane-1F-2.tmp", "sub/~3B"}) {
    SetTimes(sjis(name), 1500000000);
    chmod(sjis(name).c_str(), 0444);
  }
  WriteFile(sjis("sub/~"), "no number: not the tool's");
  SetTimes(sjis("sub/~"), 1500000000);
  const std::string outside = dir_ / "outside.c";
  WriteFile(outside, "outside\n");
  SetTimes(outside, 1500000000);
  chmod(outside.c_str(), 0444);
  std::string expected = "remove leftover \"" + WinSjis(".dorvane-1F-2.tmp") + "\"" + kEol +
                         "remove leftover \"" + WinSjis("sub\\~3B") + "\"" + kEol +
                         CreateLine(WinEuc("sub\\"));
  // Windows 95/98 meet hard links on a share.
  ASSERT_EQ(0, link(outside.c_str(), sjis(".dorvane-2A-1.tmp").c_str()));
  expected +=
      "fale : remove leftover \"" + WinSjis(".dorvane-2A-1.tmp") + "\" : file in use" + kEol;

  RunResult result = Sync();
  EXPECT_EQ(SortedLines(expected, kEol), SortedLines(result.out, kEol));
  EXPECT_FALSE(Exists(sjis(".dorvane-1F-2.tmp")));
  EXPECT_FALSE(Exists(sjis("sub/~3B")));
  EXPECT_TRUE(Exists(sjis("sub/~")));
  EXPECT_EQ("outside\n", ReadFile(outside));
  EXPECT_EQ(0444u, Mode(outside) & 0777);
  EXPECT_EQ(1500000000, WriteTime(outside).tv_sec);
}

// Roots are taken as Windows resolves them: a drive and a path without a
// separator after it start at that drive's current directory (a drive
// alone is that directory, never the drive's top), and the `\\?\` form,
// which the NT family alone knows, names a path as it is.
TEST_F(WineSyncTest, RootsAreResolvedAsWindowsResolvesThem) {
  struct Case {
    std::string euc, sjis;
    bool ntOnly;
    std::string eucLine;  // the EUC root as lines name it, when not as given
    bool fromEuc;         // run in the EUC root, not above it
  };
  const Case kCases[] = {
      {"Z:euc", "Z:sjis", false, "", false},
      {"Z:", "Z:..\\sjis", false, "Z:.", true},
      {"\\\\?\\" + WindowsPath(dir_ / "euc"), "\\\\?\\" + WindowsPath(dir_ / "sjis"), true, "",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.euc);
    if (c.ntOnly && IsWindows98()) continue;
    RunCommand({"rm", "-rf", euc(), sjis()});
    WriteFile(euc("a.gif"), kBinary);
    MakeDirs(sjis());
    RunResult result = RunCommand({"env", "-C", c.fromEuc ? euc() : dir_.path(), "wine",
                                   kBuild + "/Dorvane.exe", c.euc, c.sjis});
    EXPECT_EQ(0, result.status);
    std::string eucLine = c.eucLine.empty() ? c.euc : c.eucLine;
    EXPECT_EQ(TransferLine(eucLine + "\\a.gif", "=>", c.sjis + "\\a.gif", kEol), result.out);
    EXPECT_EQ(kBinary, ReadFile(sjis("a.gif")));
  }
}

// A Japanese path of more characters than MAX_PATH holds syncs on the NT
// family, whose wide calls take it; Windows 95/98 name it too long.
TEST_F(WineSyncTest, ADeepJapanesePathSyncsOnNtAndIsTooLongOn98) {
  Name part = {"", ""};
  for (int i = 0; i < 20; ++i) part = part + kJu;
  std::string unixSub, windowsSub;
  for (int i = 0; i < 14; ++i) {
    unixSub += part.unix + "/";
    windowsSub += part.windows + "\\";
  }
  ASSERT_GT(WinSjis(windowsSub + "a.txt").size(), 2 * 259u);
  WriteFile(euc(unixSub + "a.txt"), kEucText);

  RunResult result = Sync();
  if (IsWindows98()) {
    EXPECT_EQ(2, result.status);
    EXPECT_NE(std::string::npos, result.out.find("fale : path too long \"")) << result.out;
    EXPECT_FALSE(Exists(sjis(unixSub + "a.txt")));
    return;
  }
  EXPECT_EQ(0, result.status) << result.out;
  EXPECT_NE(std::string::npos, result.out.find(TransferLine(WinEuc(windowsSub + "a.txt"), "=>",
                                                            WinSjis(windowsSub + "a.txt"), kEol)))
      << result.out;
  EXPECT_EQ(ToSjis(euc(unixSub + "a.txt")), ReadFile(sjis(unixSub + "a.txt")));
  EXPECT_EQ("", Sync().out);
}

// A side ("euc" or "sjis") and a path below its root, as Linux stores it.
struct Place {
  const char* side;
  std::string path;
};

struct ListsCase {
  const char* what;
  std::vector<std::string> args;  // before the roots; FILE is the options file
  std::string optionsFile;        // in code page 932, as Notepad saves it
  std::vector<Place> arrive;
  std::vector<Place> absent;
};

// The lists and patterns as on Linux, with names whose second bytes look
// like backslashes in the entries, the patterns and the options file.
TEST_F(WineSyncTest, ListsAndPatternsCarryAndLeaveOutAsOnLinux) {
  const Name kSoExtension = Name{".", "."} + kSo;  // .ソ
  const std::string kAll = "--text=.hpp,.CC,GNUmakefile,." + kSo.unix;
  const std::vector<ListsCase> kCases = {
      {"without options",
       {},
       "",
       {{"sjis", "src/main.c"}},
       {{"sjis", "src/foo.hpp"},
        {"sjis", "GNUmakefile"},
        {"euc", "lib.zip"},
        {"sjis", "a" + kSoExtension.unix}}},
      {"extensions and names added",
       {kAll, "--binary=.ZIP"},
       "",
       {{"sjis", "src/foo.hpp"},
        {"sjis", "src/Util.cc"},
        {"sjis", "GNUmakefile"},
        {"sjis", "a" + kSoExtension.unix},
        {"euc", "lib.zip"}},
       {{"sjis", ".git"}}},
      {"directories and files left out, Japanese names too",
       {kAll, "--exclude=BUILD", "--exclude=" + kHyo.unix + "*", "--exclude=*.hpp"},
       "",
       {{"sjis", "src/Util.cc"}},
       {{"sjis", "build"}, {"sjis", kHyo.unix + kNo.unix}, {"sjis", "src/foo.hpp"}}},
      {"the same from an options file",
       {"--options-from=FILE"},
       "# lists\r\n--text=.hpp,.CC\r\n  --binary=.ZIP\r\n\r\n--exclude=" + kHyo.windows +
           "*\r\n--exclude=BUILD\r\n",
       {{"sjis", "src/foo.hpp"}, {"euc", "lib.zip"}},
       {{"sjis", "build"}, {"sjis", kHyo.unix + kNo.unix}}},
  };
  for (const ListsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    Trees trees(top.path());
    for (const std::string& path :
         {std::string("src/main.c"), std::string("src/foo.hpp"), std::string("src/Util.cc"),
          std::string("GNUmakefile"), std::string("build/out.c"), "a" + kSoExtension.unix,
          kHyo.unix + kNo.unix + "/a.c", std::string(".git/x.c")})
      WriteFile(trees.euc(path), kEucText);
    WriteFile(trees.sjis("lib.zip"), kBinary);
    WriteFile(trees.sjis(kJu.unix + "/x.c"), kSjisText);
    std::string file = top / "lists.txt";
    WriteFile(file, c.optionsFile);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(arg == "--options-from=FILE" ? "--options-from=" + WindowsPath(file) : arg);
    args.push_back(WindowsPath(trees.euc()));
    args.push_back(WindowsPath(trees.sjis()));
    std::vector<std::string> preview = args;
    preview.insert(preview.begin(), "-n");
    RunResult previewed = Run(preview);
    RunResult run = Run(args);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ(run.out, previewed.out);
    for (const Place& place : c.arrive) {
      bool toEuc = std::string(place.side) == "euc";
      std::string at = toEuc ? trees.euc(place.path) : trees.sjis(place.path);
      std::string from = toEuc ? trees.sjis(place.path) : trees.euc(place.path);
      ASSERT_TRUE(Exists(at)) << at << "\n" << run.out;
      EXPECT_EQ(place.path == "lib.zip" ? kBinary : ToSjis(from), ReadFile(at)) << at;
    }
    for (const Place& place : c.absent) {
      std::string at =
          std::string(place.side) == "euc" ? trees.euc(place.path) : trees.sjis(place.path);
      EXPECT_FALSE(Exists(at)) << at;
    }
    EXPECT_EQ("", Run(args).out);
  }
}

// A wrong argument is named on one line, status 1, and nothing is done.
TEST_F(WineSyncTest, WrongListsAreNamedAndNothingIsDone) {
  std::string file = dir_ / "lists.txt";
  struct Wrong {
    std::vector<std::string> args;
    std::string optionsFile;
    std::string line;
  };
  const Wrong kWrong[] = {
      {{"--text=.inl", "--binary=.INL"},
       "",
       "wrong argument \"--binary=.INL\" : \".INL\" is in both the text and the binary list"},
      {{"--text=doc\\README"},
       "",
       "wrong argument \"--text=doc\\README\" : \"doc\\README\" holds a / or \\"},
      {{"--exclude=[" + kHyo.unix},
       "",
       "wrong argument \"--exclude=[" + kHyo.windows + "\" : \"[" + kHyo.windows +
           "\" has a [ that no ] closes"},
      {{"--options-from=" + WindowsPath(file)},
       "--text=.hpp\r\n\r\n--binary=.c\r\n",
       "wrong argument \"--binary=.c\" in line 3 of \"" + WindowsPath(file) +
           "\" : \".c\" is in both the text and the binary list"},
  };
  WriteFile(euc("a.c"), kEucText);
  for (const Wrong& w : kWrong) {
    WriteFile(file, w.optionsFile);
    std::vector<std::string> args = w.args;
    args.push_back(WindowsPath(euc()));
    args.push_back(WindowsPath(sjis()));
    RunResult run = Run(args);
    EXPECT_EQ(1, run.status) << w.line;
    EXPECT_EQ(w.line + kEol, run.out);
    EXPECT_EQ(std::vector<std::string>{}, ListTree(sjis()));
  }
}

// Folders whose paths come to the MAX_PATH of Windows 95/98, a file in
// each: there, what does not fit is named too long, entry by entry, and a
// folder that fits is listed, even where its listing's pattern would not;
// on the NT family all of it syncs.
TEST_F(WineSyncTest, FoldersNearTheLengthLimitAreListedAndWhatIsBeyondIsNamedTooLong) {
  const size_t kLengths[] = {250, 252, 253, 255, 256, 257, 258};
  std::string expected;
  for (size_t length : kLengths) {
    // The EUC folder's path, without its separator, takes `length` bytes;
    // the SJIS root's name is a byte longer.
    std::string folder = std::to_string(length) + "_";
    folder.resize(length - WinEuc("").size(), 'd');
    WriteFile(euc(folder + "/a.gif"), kBinary);
    std::string eucFile = WinEuc(folder + "\\a.gif"), sjisFile = WinSjis(folder + "\\a.gif");
    if (IsWindows98() && WinSjis(folder + "\\").size() > 259) {
      expected += "fale : path too long \"" + WinSjis(folder) + "\"" + kEol;
      continue;
    }
    expected += CreateLine(WinSjis(folder + "\\"));
    if (IsWindows98() && eucFile.size() > 259) {
      expected += "fale : path too long \"" + eucFile + "\"" + kEol;
    } else if (IsWindows98() && sjisFile.size() > 259) {
      expected += "fale : path too long \"" + sjisFile + "\"" + kEol;
    } else {
      expected += TransferLine(eucFile, "=>", sjisFile, kEol);
    }
  }
  MakeDirs(sjis());

  RunResult result = Sync();
  EXPECT_EQ(IsWindows98() ? 2 : 0, result.status);
  EXPECT_EQ(SortedLines(expected, kEol), SortedLines(result.out, kEol));
}

}  // namespace

namespace {

// The lock files of the records under `dir`, found wherever they lie.
std::vector<std::string> Locks(const std::string& dir) {
  std::vector<std::string> locks;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string path = it->path().string();
    if (path.size() > 12 && path.compare(path.size() - 12, 12, ".record.lock") == 0)
      locks.push_back(path);
  }
  return locks;
}

// The record of two roots lives in the user's local application data on
// NT, under the Windows folder on 95/98, or where --state=DIR says.
TEST_F(WineSyncTest, TheRecordLivesWhereTheReadmeSays) {
  WriteFile(euc("a.txt"), "a\n");
  std::string places =
      IsWindows98() ? "/drive_c/windows/Application Data/Dorvane/" : "/AppData/Local/Dorvane/";
  RunResult run = Sync();
  EXPECT_EQ(0, run.status) << run.out;
  bool found = false;
  for (const std::string& lock : Locks(kBuild + "/wineprefix/drive_c")) {
    found = found ||
            (lock.find(places) != std::string::npos && lock.find("EUC+SJIS-") != std::string::npos);
  }
  EXPECT_TRUE(found) << "no record's lock under " << places;
  std::string elsewhere = dir_ / "records";
  run = Run({"--state=" + WindowsPath(elsewhere), WinEuc(""), WinSjis("")});
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_EQ(1u, Locks(elsewhere).size());
  run = Run({"--no-state", WinEuc(""), WinSjis("")});
  EXPECT_EQ("", run.out);
}

// With --delete, a folder deleted on one side goes from the other where
// everything in it is recorded in step and unchanged, its files first; one
// that holds a file made since is made again, the file carried over.
TEST_F(WineSyncTest, DeleteRemovesAFolderDeletedOnTheOtherSide) {
  WriteFile(euc("d/e/b.txt"), "b\n");
  WriteFile(euc("k/c.txt"), "c\n");
  std::vector<std::string> args = {"--state=" + WindowsPath(dir_ / "records"), "--delete",
                                   WinEuc(""), WinSjis("")};
  ASSERT_EQ(0, Run(args).status);
  std::filesystem::remove_all(sjis("d"));
  std::filesystem::remove_all(sjis("k"));
  WriteFile(euc("k/new.txt"), "n\n");
  RunResult run = Run(args);
  EXPECT_EQ(0, run.status) << run.out;
  for (const char* gone : {"d/e/b.txt", "k/c.txt"})
    EXPECT_NE(std::string::npos, run.out.find("delete \"" + WinEuc(gone) + "\"")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("delete \"" + WinEuc("d/e") + "\\\"")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("delete \"" + WinEuc("d") + "\\\"")) << run.out;
  EXPECT_FALSE(Exists(euc("d")));
  EXPECT_FALSE(Exists(euc("k/c.txt")));
  EXPECT_TRUE(Exists(sjis("k/new.txt")));
  EXPECT_EQ("", Run(args).out);
}

}  // namespace
