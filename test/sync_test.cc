// The tool end to end on small trees: what it prints, what lands on disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "case_name.h"
#include "harness.h"

namespace {

// Adds to the two-tree fixture the check that a sync has come to rest. Tests call ExpectSettled
// after the run that did the work: a wrong write time or a misspelt name left by that run would
// give the next one something to transfer, and its line would show here.
class SyncTest : public TreesTest<> {
 protected:
  // Runs once more and expects nothing printed or changed.
  void ExpectSettled() {
    // The listings hold names, directories with a trailing slash, and no contents. A file
    // rewritten in place would not show in them, which is why the output must be empty as well.
    std::vector<std::string> eucBefore = ListTree(euc()), sjisBefore = ListTree(sjis());
    RunResult again = Sync();
    EXPECT_EQ(0, again.status);
    EXPECT_EQ("", again.out);
    EXPECT_EQ(eucBefore, ListTree(euc()));
    EXPECT_EQ(sjisBefore, ListTree(sjis()));
  }
};

TEST_F(SyncTest, TextGoesFromTheNewerSideConvertedWithItsTimes) {
  WriteFile(euc("src/main.c"), kEucText);
  WriteFile(sjis("src/main.c"), "old");
  // The arguments after the path are the write time in seconds and nanoseconds, then the access
  // time in seconds. The access time is set 500 s apart from the write time so that a mix-up of
  // the two would show.
  SetTimes(euc("src/main.c"), 1600000000, 123456789, 1600000500);
  SetTimes(sjis("src/main.c"), 1500000000);
  WriteFile(sjis("doc/readme.txt"), kSjisText);
  WriteFile(euc("doc/readme.txt"), "old");
  // One 100 ns unit later is later, where neither time is a whole 10 ms.
  SetTimes(sjis("doc/readme.txt"), 1600000000, 123456800, 1600000700);
  // Both times lie in the same second, and cut to microseconds both give 123456, so a comparison
  // at either precision would see equal files and transfer nothing.
  SetTimes(euc("doc/readme.txt"), 1600000000, 123456700);

  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  // Sorted on both sides because the order in which the two directories are handled is not part of
  // what is tested.
  EXPECT_EQ(SortedLines(TransferLine(euc("doc/readme.txt"), "<=", sjis("doc/readme.txt")) +
                        TransferLine(euc("src/main.c"), "=>", sjis("src/main.c"))),
            SortedLines(run.out));
  // Access times are the sources' from before the run read them (checked
  // before this test reads the files itself).
  EXPECT_EQ(1600000500, AccessTime(sjis("src/main.c")).tv_sec);
  EXPECT_EQ(1600000700, AccessTime(euc("doc/readme.txt")).tv_sec);
  EXPECT_EQ(ToSjis(euc("src/main.c")), ReadFile(sjis("src/main.c")));
  // ToEuc works out the expected text from the sjis file; the comparison with the literal that
  // follows does not depend on that helper.
  EXPECT_EQ(ToEuc(sjis("doc/readme.txt")), ReadFile(euc("doc/readme.txt")));
  EXPECT_EQ(kEucText, ReadFile(euc("doc/readme.txt")));  // LF line ends
  ExpectSameTimes(euc("src/main.c"), sjis("src/main.c"));
  ExpectSameTimes(euc("doc/readme.txt"), sjis("doc/readme.txt"));
  ExpectSettled();
}

TEST_F(SyncTest, EqualWriteTimesMeanNothingHappensWhateverTheContents) {
  WriteFile(euc("a.c"), "one");
  WriteFile(sjis("a.c"), "two");
  // Contents and access times differ while the write times agree to the nanosecond, so an empty
  // output shows that neither of the other two is taken as a reason to transfer.
  SetTimes(euc("a.c"), 1600000000, 500, 1000);
  SetTimes(sjis("a.c"), 1600000000, 500, 2000);
  RunResult run = Sync();
  EXPECT_EQ("", run.out);
  EXPECT_EQ("one", ReadFile(euc("a.c")));
  EXPECT_EQ("two", ReadFile(sjis("a.c")));
}

// One file name with its contents and what a run should do with it when it lies on the euc side
// alone.
struct ClassCase {
  const char* name;
  const char* contents;
  enum { kConverted, kCopied, kLeftAlone } expected;
};

// SyncTest is not itself parameterised, so WithParamInterface is mixed in to give TEST_P its
// GetParam while the tree helpers stay available.
class FileClassSyncTest : public SyncTest, public testing::WithParamInterface<ClassCase> {};

TEST_P(FileClassSyncTest, ConvertsTextCopiesBinariesAndLeavesTheRestAlone) {
  const ClassCase& c = GetParam();
  WriteFile(euc(c.name), c.contents);
  // The sjis side has no such file, so the one possible direction is "=>". Status 0 is expected
  // for all three outcomes: passing a file over is not a failure.
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  switch (c.expected) {
    case ClassCase::kConverted:
      EXPECT_EQ(TransferLine(euc(c.name), "=>", sjis(c.name)), run.out);
      EXPECT_EQ(ToSjis(euc(c.name)), ReadFile(sjis(c.name)));
      break;
    case ClassCase::kCopied:
      EXPECT_EQ(TransferLine(euc(c.name), "=>", sjis(c.name)), run.out);
      EXPECT_EQ(c.contents, ReadFile(sjis(c.name)));
      break;
    // No line is printed for such a file, so the output alone could not tell it from one
    // transferred silently; the missing destination settles that.
    case ClassCase::kLeftAlone:
      EXPECT_EQ("", run.out);
      EXPECT_FALSE(Exists(sjis(c.name)));
      break;
  }
}

// The near misses mark the borders between classes. Makefile is converted as a whole name, yet
// makefile.bak and GNUmakefile are left alone, so neither a matching start nor a matching end is
// enough. x.CPP and LOGO.GIF show that an extension in capitals counts too.
INSTANTIATE_TEST_SUITE_P(
    Names, FileClassSyncTest,
    testing::Values(ClassCase{"Makefile", kEucText, ClassCase::kConverted},
                    ClassCase{"x.CPP", kEucText, ClassCase::kConverted},
                    ClassCase{"makefile.bak", kEucText, ClassCase::kLeftAlone},
                    ClassCase{"GNUmakefile", kEucText, ClassCase::kLeftAlone},
                    ClassCase{"README", kEucText, ClassCase::kLeftAlone},
                    ClassCase{".cvsignore", kEucText, ClassCase::kLeftAlone},
                    // EUC bytes in a binary must not be converted.
                    ClassCase{"LOGO.GIF", kEucText, ClassCase::kCopied},
                    ClassCase{"project.dsp", "\xc6\xfc\r\n\x00\xff", ClassCase::kCopied},
                    ClassCase{"project.dsw", "\x93\xfa\x96\x7b", ClassCase::kCopied}),
    [](const testing::TestParamInfo<ClassCase>& info) {
      // gtest wants parameter names that are unique and made of letters, digits and underscores,
      // so a name like ".cvsignore" cannot be used as it stands.
      return CaseName(info.index, info.param.name);
    });

TEST_F(SyncTest, ADirectoryOnOneSideIsCreatedAndFilled) {
  WriteFile(euc("doc/a.txt"), kEucText);
  WriteFile(sjis("tools/b.pl"), kSjisText);
  // CVS is left out in capitals on one side and in small letters on the other. The src/ above the
  // second one is still created on the euc side, although it holds nothing that is transferred.
  MakeDirs(euc("CVS"));
  MakeDirs(sjis("src/cvs"));
  RunResult run = Sync();
  EXPECT_EQ(SortedLines(TransferLine(euc("doc/a.txt"), "=>", sjis("doc/a.txt")) +
                        TransferLine(euc("tools/b.pl"), "<=", sjis("tools/b.pl")) +
                        "create directry \"" + euc("src/") + "\"\n" + "create directry \"" +
                        euc("tools/") + "\"\n" + "create directry \"" + sjis("doc/") + "\"\n"),
            SortedLines(run.out));
  // A directory is reported before what goes into it.
  EXPECT_LT(run.out.find("create directry \"" + sjis("doc/")), run.out.find(euc("doc/a.txt")));
  // These order checks lean on the full comparison above. find returns npos, larger than any
  // position, for a text that is absent, so a missing file line would pass here by itself.
  EXPECT_LT(run.out.find("create directry \"" + euc("tools/")), run.out.find(euc("tools/b.pl")));
  EXPECT_FALSE(Exists(sjis("CVS")));
  EXPECT_FALSE(Exists(euc("src/cvs")));
  ExpectSettled();
}

TEST_F(SyncTest, NamesThatDifferInCasePairAndNoSecondFileAppears) {
  WriteFile(euc("Readme.TXT"), kEucText);
  WriteFile(sjis("README.txt"), "old");
  // An old time on one side makes the other the source, since a file just written carries the
  // present time. Many of the tests below set up their direction this way.
  SetTimes(sjis("README.txt"), 1000000000);
  RunResult run = Sync();
  EXPECT_EQ(TransferLine(euc("Readme.TXT"), "=>", sjis("README.txt")), run.out);
  // The existing spelling on the destination side stays; Readme.TXT appears neither beside
  // README.txt nor in its place.
  EXPECT_EQ((std::vector<std::string>{"README.txt"}), ListTree(sjis()));
  EXPECT_EQ(ToSjis(euc("Readme.TXT")), ReadFile(sjis("README.txt")));
  ExpectSettled();
}

// On a case-sensitive file system each side may hold A.c and a.c, listed in
// either order (a tmpfs lists in the order of creation): each file goes to
// its own name, never to its twin's.
TEST_F(SyncTest, TwinsInCaseOnBothSidesEachGoToTheirOwnName) {
  // A tmpfs is mounted because it is known to tell A.c from a.c and because its listing order can
  // be steered by the order of creation.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  std::string top = dir_ / "twins";
  MakeDirs(top);
  if (mount("tmpfs", top.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  // The name is added to the contents so that the twins differ; with the same text in both, a swap
  // would go unnoticed.
  for (const char* name : {"A.c", "a.c"})
    WriteFile(top + "/euc/" + name, std::string(kEucText) + name);
  // Created in the opposite order to the euc side, so the two listings disagree. Pairing each file
  // with the first name that matches without regard to case would then send A.c to a.c.
  for (const char* name : {"a.c", "A.c"}) {
    WriteFile(top + "/sjis/" + name, "old");
    SetTimes(top + "/sjis/" + name, 1000000000);
  }
  RunResult run = RunDorvane({top + "/euc", top + "/sjis"});
  std::string eucSide = top + "/euc/", sjisSide = top + "/sjis/";
  EXPECT_EQ(SortedLines(TransferLine(eucSide + "A.c", "=>", sjisSide + "A.c") +
                        TransferLine(eucSide + "a.c", "=>", sjisSide + "a.c")),
            SortedLines(run.out));
  for (const char* name : {"A.c", "a.c"})
    EXPECT_EQ(ToSjis(eucSide + name), ReadFile(sjisSide + name)) << name;
  // The checks after the mount are EXPECTs, which do not return on failure, so this line is
  // reached even when one fails. A directory cannot be removed while a file system is mounted on
  // it.
  umount(top.c_str());
}

TEST_F(SyncTest, AReadOnlyDestinationIsKeptAndARunLaterStillTries) {
  WriteFile(euc("a.c"), kEucText);
  WriteFile(sjis("a.c"), "keep");
  // The older destination makes euc the source. Nothing is written, so the difference in times
  // remains and the second round has to meet the same refusal again.
  SetTimes(sjis("a.c"), 1000000000);
  chmod(sjis("a.c").c_str(), 0444);
  for (int run = 0; run < 2; ++run) {
    RunResult result = Sync();
    EXPECT_EQ(2, result.status);
    // Mode 0444 stops neither root from writing nor a rename over the file, so this line can be
    // relied on only if the tool looks at the mode itself.
    EXPECT_EQ(FailLine(euc("a.c"), "=>", sjis("a.c"), "read-only destination"), result.out);
    EXPECT_EQ("keep", ReadFile(sjis("a.c")));
    EXPECT_EQ(1000000000, WriteTime(sjis("a.c")).tv_sec);
    EXPECT_EQ(0444u, Mode(sjis("a.c")));
  }
}

TEST_F(SyncTest, AReadOnlySourceMakesAReadOnlyDestinationWithTheSourcesTimes) {
  WriteFile(euc("a.c"), kEucText);
  SetTimes(euc("a.c"), 1600000000, 700);
  chmod(euc("a.c").c_str(), 0444);
  EXPECT_EQ(TransferLine(euc("a.c"), "=>", sjis("a.c")), Sync().out);
  EXPECT_EQ(0444u, Mode(sjis("a.c")));
  ExpectSameTimes(euc("a.c"), sjis("a.c"));
  // The read-only copy causes no complaint here: its write time equals the source's, so there is
  // nothing to transfer and the refusal of read-only destinations does not come into play.
  ExpectSettled();
}

TEST_F(SyncTest, AReplacementKeepsTheDestinationsModeAndANewFileTakesTheSources) {
  WriteFile(euc("run.pl"), kEucText);
  WriteFile(sjis("run.pl"), "old");
  chmod(euc("run.pl").c_str(), 0644);  // everyone may read it: its copy is not shut
  chmod(sjis("run.pl").c_str(), 0755);
  SetTimes(sjis("run.pl"), 1000000000);
  WriteFile(euc("new.cgi"), kEucText);
  // 0751 differs from the other two modes in this test, 0644 and 0755, so the result for new.cgi
  // cannot have come from the other pair.
  chmod(euc("new.cgi").c_str(), 0751);
  Sync();
  EXPECT_EQ(0755u, Mode(sjis("run.pl")));
  EXPECT_EQ(0751u, Mode(sjis("new.cgi")));
  EXPECT_EQ(ToSjis(euc("run.pl")), ReadFile(sjis("run.pl")));
}

TEST_F(SyncTest, WrongArgumentsPrintUsageAndTouchNothing) {
  // No entry has exactly two arguments, because two are taken as the roots however they are spelt;
  // ARootNamedLikeAnOptionIsOnlyAPath covers that case.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {euc()},
                                               {euc(), sjis(), sjis()},
                                               {"-n"},
                                               {"-x", euc(), sjis()},
                                               {"-n", euc(), sjis(), sjis()},
                                               {"-n", "-n", euc(), sjis()},
                                               // --help and --version stand alone.
                                               {"--help", euc(), sjis()},
                                               {"--version", euc(), sjis()},
                                               {"--help", "--version", euc()},
                                               {"-h"},
                                               {"--HELP"},
                                               {"--vers"}}) {
    // Gives a run started by mistake something to transfer, so that it would leave a trace on the
    // sjis side.
    WriteFile(euc("a.c"), kEucText);
    RunResult run = RunDorvane(args);
    // Status 1 is kept for a wrong command line; transfers that fail give 2.
    EXPECT_EQ(1, run.status) << testing::PrintToString(args);
    EXPECT_EQ("usage: Dorvane.exe euc-path sjis-path\n", run.out) << testing::PrintToString(args);
    EXPECT_FALSE(Exists(sjis("a.c")));
  }
}

TEST_F(SyncTest, HelpPrintsTheUsageLineAndEachOption) {
  RunResult run = RunDorvane({"--help"});
  EXPECT_EQ(0, run.status);
  // Adjacent literals are joined without a break, so an option's line ends only where \n is
  // written: "change " and "nothing\n" print as one line. The first line is the same as for wrong
  // arguments, but here the status is 0.
  EXPECT_EQ(
      "usage: Dorvane.exe euc-path sjis-path\n"
      "  -n                   before the two roots: print the lines a run would print, change "
      "nothing\n"
      "  --text=LIST          before the two roots, repeatable: also convert these .ext and names\n"
      "  --binary=LIST        before the two roots, repeatable: also copy these .ext and names as "
      "they are\n"
      "  --exclude=PATTERN    before the two roots, repeatable: leave out each entry so named, "
      "both sides\n"
      "  --options-from=FILE  before the two roots: take --text, --binary, --exclude from FILE's "
      "lines\n"
      "  --help               print this help\n"
      "  --version            print the version\n",
      run.out);
}

TEST_F(SyncTest, VersionPrintsTheProjectsVersion) {
  RunResult run = RunDorvane({"--version"});
  EXPECT_EQ(0, run.status);
  // The macro has to expand to a string literal, as the compiler joins it with its neighbours.
  EXPECT_EQ("Dorvane " DORVANE_VERSION "\n", run.out);
}

// As for a run's lines: output that cannot be written gives status 2.
TEST_F(SyncTest, HelpAndVersionThatCannotBeWrittenExitTwo) {
  for (const char* option : {"--help", "--version"}) {
    // Writes to /dev/full fail with "no space left on device". Buffered output may meet that error
    // only when it is flushed, so the tool has to check as late as that. With exec the shell is
    // replaced, and the status that comes back is the tool's own.
    RunResult run =
        RunCommand({"sh", "-c", std::string("exec " DORVANE_BINARY " ") + option + " >/dev/full"});
    EXPECT_EQ(2, run.status) << option;
  }
}

TEST_F(SyncTest, ARootWithOrWithoutItsSlashIsTheSameRoot) {
  WriteFile(euc("a.c"), kEucText);
  EXPECT_EQ(TransferLine(euc("a.c"), "=>", sjis("a.c")), RunDorvane({euc(), sjis()}).out);
  // Cuts off the slash that sjis() ends in. The run before has settled the trees, so a line would
  // appear only if the bare root were read differently, for instance by joining it to the name as
  // "sjisa.c".
  std::string bare = sjis().substr(0, sjis().size() - 1);
  EXPECT_EQ("", RunDorvane({euc(), bare}).out);
}

TEST_F(SyncTest, TheSameDirectoryAsBothRootsChangesNothing) {
  WriteFile(euc("a.c"), kEucText);
  WriteFile(euc("sub/b.gif"), "b");
  std::vector<std::string> before = ListTree(euc());
  // Each file faces itself, so the write times are equal and neither the text nor the binary in
  // the subdirectory has a reason to move.
  RunResult run = RunDorvane({euc(), euc()});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(before, ListTree(euc()));
  EXPECT_EQ(kEucText, ReadFile(euc("a.c")));
}

TEST_F(SyncTest, ANameIsOnlyAName) {
  // Run from the test directory, where a command smuggled in a name would
  // leave its marker.
  std::vector<std::string> names = {
      "q\"uote.c",   "$(touch ran).c", "`touch ran`.c", "a;touch ran.c", "a&touch ran&.c",
      "100%PATH%.c", "-s.c",           "line\nbreak.c", "sp ace.c",      "'single'.c"};
  for (const auto& name : names) WriteFile(euc(name), kEucText);
  // With a null buffer getcwd allocates the string itself, hence the free below.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  RunResult run = Sync();
  // The working directory belongs to the whole process, so it is put back before the checks; later
  // tests would otherwise start in this test's directory.
  ASSERT_EQ(0, chdir(cwd));
  free(cwd);
  EXPECT_EQ(0, run.status);
  for (const auto& name : names) {
    // A line break in a name is printed as \x0A, which keeps one transfer on one line of output.
    // The files on disk keep the real name, so the contents are compared under `name` and not
    // `shown`.
    std::string shown = name == "line\nbreak.c" ? "line\\x0Abreak.c" : name;
    EXPECT_NE(std::string::npos, run.out.find(TransferLine(euc(shown), "=>", sjis(shown)))) << name;
    EXPECT_EQ(ToSjis(euc(name)), ReadFile(sjis(name))) << name;
  }
  EXPECT_FALSE(Exists(dir_ / "ran"));
  // The loop above finds each expected file; the count shows that no further one appeared, such as
  // a name cut in two at its line break or space.
  EXPECT_EQ(names.size(), ListTree(sjis()).size());
}

// Two arguments are the roots, even one spelt like an option.
TEST_F(SyncTest, ARootNamedLikeAnOptionIsOnlyAPath) {
  // The roots must be relative to look like options, since an absolute path begins with a slash.
  // That is why the shell changes to the test directory first.
  for (const char* eucRoot : {"-e", "-n", "--help", "--version"}) {
    WriteFile(dir_ / (std::string(eucRoot) + "/a.c"), kEucText);
    MakeDirs(dir_ / "-s");
    RunResult run = RunCommand(
        {"sh", "-c",
         "cd '" + dir_.path() + "' && exec " DORVANE_BINARY " " + std::string(eucRoot) + " -s"});
    EXPECT_EQ(TransferLine(std::string(eucRoot) + "/a.c", "=>", "-s/a.c"), run.out);
    EXPECT_EQ(ToSjis(dir_ / (std::string(eucRoot) + "/a.c")), ReadFile(dir_ / "-s/a.c"));
    // "-s" serves all four rounds. A copy left behind would face the next round's a.c, and whether
    // a line is printed would then depend on their write times.
    unlink((dir_ / "-s/a.c").c_str());
  }
}

// A link to a file stands for it only where it leads there without leaving
// its tree; every other link is passed over as a file of neither class is.
TEST_F(SyncTest, LinksAreFollowedOnlyToFilesBeneathTheirRoot) {
  WriteFile(dir_ / "elsewhere/x.c", kEucText);
  symlink((dir_ / "elsewhere").c_str(), euc("lib").c_str());
  // Leads back to the root itself; a walk that followed it would go down through self/self/self
  // without an end of its own.
  symlink(euc().c_str(), euc("self").c_str());
  WriteFile(dir_ / "real.c", kEucText);
  symlink((dir_ / "real.c").c_str(), euc("outside.c").c_str());
  symlink("../real.c", euc("up.c").c_str());
  symlink("/etc/passwd", euc("passwd.txt").c_str());
  WriteFile(euc("Makefile.linux"), "all:\n");
  // The class goes by the link's own name. Makefile.linux is of neither class and stays behind,
  // while its contents go over under the name Makefile.
  symlink("Makefile.linux", euc("Makefile").c_str());
  WriteFile(euc("sub/real.h"), kEucText);
  // This target contains ".." and still counts: from euc/sub it leads to euc/sub/real.h, beneath
  // the root. The "../real.c" of up.c leads from euc to its parent and is passed over. Where the
  // path ends up decides, along with not leaving the tree on the way.
  symlink("../sub/real.h", euc("sub/again.h").c_str());
  symlink("sub/../sub/real.h", euc("inner.h").c_str());
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(SortedLines(TransferLine(euc("Makefile"), "=>", sjis("Makefile")) +
                        TransferLine(euc("inner.h"), "=>", sjis("inner.h")) +
                        TransferLine(euc("sub/again.h"), "=>", sjis("sub/again.h")) +
                        TransferLine(euc("sub/real.h"), "=>", sjis("sub/real.h")) +
                        "create directry \"" + sjis("sub/") + "\"\n"),
            SortedLines(run.out));
  EXPECT_EQ((std::vector<std::string>{"Makefile", "inner.h", "sub/", "sub/again.h", "sub/real.h"}),
            ListTree(sjis()));
  EXPECT_EQ("all:\n", ReadFile(sjis("Makefile")));
  EXPECT_EQ(ToSjis(euc("sub/real.h")), ReadFile(sjis("inner.h")));
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report a regular file in either
  // case.
  ASSERT_EQ(0, lstat(sjis("Makefile").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the other side gets a file";
  ExpectSettled();
}

// Never the file a link leads to, wherever it lies, nor the link itself.
TEST_F(SyncTest, ADestinationThatIsALinkIsNeverWrittenAndSaysSoEveryRun) {
  WriteFile(euc("a.c"), kEucText);
  WriteFile(euc("b.c"), kEucText);
  WriteFile(dir_ / "target.c", "old");
  // Both link targets are older than the euc files, so a comparison made through the links would
  // find a reason to write to them.
  SetTimes(dir_ / "target.c", 1000000000);
  symlink((dir_ / "target.c").c_str(), sjis("a.c").c_str());
  WriteFile(sjis("inside.c"), "mine");
  SetTimes(sjis("inside.c"), 1000000000);
  symlink("inside.c", sjis("b.c").c_str());
  std::string refused = FailLine(euc("a.c"), "=>", sjis("a.c"), "destination is a link") +
                        FailLine(euc("b.c"), "=>", sjis("b.c"), "destination is a link");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunResult result = Sync();
    EXPECT_EQ(2, result.status);
    // inside.c is also a file in its own right with no partner, so the first run copies it to the
    // euc side and the second has nothing left to do for it. The refusals come in both runs.
    std::string copied = run == 0 ? TransferLine(euc("inside.c"), "<=", sjis("inside.c")) : "";
    EXPECT_EQ(SortedLines(refused + copied), SortedLines(result.out));
    EXPECT_EQ("old", ReadFile(dir_ / "target.c"));
    EXPECT_EQ(1000000000, WriteTime(dir_ / "target.c").tv_sec);
    EXPECT_EQ("mine", ReadFile(sjis("inside.c")));
    struct stat st;
    ASSERT_EQ(0, lstat(sjis("a.c").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, lstat(sjis("b.c").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// A dangling link alone is passed over; facing a file, it says so.
TEST_F(SyncTest, APairWithADirectoryOrADanglingLinkIsLeftAloneWithALine) {
  WriteFile(euc("a.c"), kEucText);
  MakeDirs(sjis("a.c"));
  SetTimes(sjis("a.c"), 1000000000);
  WriteFile(euc("b.c"), kEucText);
  symlink("nowhere", sjis("b.c").c_str());
  symlink("nowhere", euc("c.c").c_str());
  // Opening a FIFO to read normally waits for a writer, and none comes here, so a tool that opened
  // it like a file could hang instead of printing its line.
  mkfifo(euc("fifo.c").c_str(), 0644);
  RunResult run = Sync();
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(
      SortedLines(FailLine(euc("a.c"), "=>", sjis("a.c"), "partner is a directory") +
                  FailLine(euc("b.c"), "=>", sjis("b.c"), "destination is a link") +
                  FailLine(euc("fifo.c"), "=>", sjis("fifo.c"), "source is not a regular file")),
      SortedLines(run.out));
  // b.c is still the dangling link. Neither c.c nor fifo.c has gained an entry on this side.
  EXPECT_EQ((std::vector<std::string>{"a.c/", "b.c"}), ListTree(sjis()));
}

// A file facing a directory of its name is reported as its own pair, from
// either side, on every run; nothing moves.
TEST_F(SyncTest, AFileFacingADirectoryHasItsOwnLineFromEitherSide) {
  WriteFile(euc("a.c"), kEucText);
  WriteFile(sjis("a.c/x.c"), kSjisText);
  WriteFile(euc("b.c/y.c"), kEucText);
  WriteFile(sjis("b.c"), kSjisText);
  std::vector<std::string> eucBefore = ListTree(euc()), sjisBefore = ListTree(sjis());
  for (int run = 1; run <= 2; ++run) {
    RunResult result = Sync();
    EXPECT_EQ(2, result.status);
    // The two sides are not alike. A directory on the euc side facing a sjis file gives two lines,
    // one for the directory that cannot be created and one for the pair; a directory on the sjis
    // side gives the pair's line alone. The files within, x.c and y.c, have no lines of their own.
    EXPECT_EQ(SortedLines(FailLine(euc("a.c"), "=>", sjis("a.c"), "partner is a directory") +
                          "fale : create directry \"" + sjis("b.c/") + "\"\n" +
                          FailLine(euc("b.c"), "<=", sjis("b.c"), "partner is a directory")),
              SortedLines(result.out))
        << "run " << run;
    EXPECT_EQ(eucBefore, ListTree(euc()));
    EXPECT_EQ(sjisBefore, ListTree(sjis()));
  }
}

// Runs the tool as if the time of day were `ahead` seconds later.
RunResult SyncLater(const std::vector<std::string>& args, int ahead) {
  // env sets the variables for the tool's process alone, so files the test writes keep their real
  // times and look older to the tool by `ahead` seconds.
  std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                                   "DORVANE_CLOCK_AHEAD=" + std::to_string(ahead), DORVANE_BINARY};
  // The tool's arguments have to follow its path; placed earlier, env would take them for its own.
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// Named as the tool names its temporary files: never transferred, and once
// unchanged for an hour, the leftover of a killed run, removed with a line.
TEST_F(SyncTest, ATemporaryFileIsNeverTransferredAndALeftoverIsRemovedAfterAnHour) {
  WriteFile(euc(".dorvane-AbC123.tmp"), "half a conversion");
  WriteFile(sjis("sub/.dorvane-1F-2-old.tmp"), "an original set aside");
  // Nothing stands between the dash and ".tmp", so the name is not taken for a leftover. It is not
  // transferred either, and it is still there in the last listing.
  WriteFile(sjis("sub/.dorvane-.tmp"), "not one of the tool's names");
  WriteFile(euc("main.c"), kEucText);
  RunResult now = Sync();
  EXPECT_EQ(SortedLines("create directry \"" + euc("sub/") + "\"\n" +
                        TransferLine(euc("main.c"), "=>", sjis("main.c"))),
            SortedLines(now.out));
  EXPECT_EQ((std::vector<std::string>{".dorvane-AbC123.tmp", "main.c", "sub/"}), ListTree(euc()));
  std::string removed = "remove leftover \"" + euc(".dorvane-AbC123.tmp") + "\"\n" +
                        "remove leftover \"" + sjis("sub/.dorvane-1F-2-old.tmp") + "\"\n";
  // One second past 60 * 60 = 3600. The files were written moments ago, so with the clock moved
  // ahead they are just over the limit.
  const int kHourAndASecond = 3601;
  // The preview comes before the real run, while there is still something to remove: it prints the
  // same lines and leaves the files in place.
  RunResult preview = SyncLater({"-n", euc(), sjis()}, kHourAndASecond);
  EXPECT_EQ(SortedLines(removed), SortedLines(preview.out));
  EXPECT_TRUE(Exists(euc(".dorvane-AbC123.tmp")));
  RunResult later = SyncLater({euc(), sjis()}, kHourAndASecond);
  EXPECT_EQ(0, later.status);
  EXPECT_EQ(SortedLines(removed), SortedLines(later.out));
  EXPECT_EQ((std::vector<std::string>{"main.c", "sub/"}), ListTree(euc()));
  EXPECT_EQ((std::vector<std::string>{"main.c", "sub/", "sub/.dorvane-.tmp"}), ListTree(sjis()));
  EXPECT_EQ("", SyncLater({euc(), sjis()}, kHourAndASecond).out);
}

// A converter that writes part of its output and then fails.
const char kFailingConverter[] = "printf 'partial'\nexit 3\n";

TEST_F(SyncTest, AFailedConversionLeavesTheDestinationAsItWasAndIsTriedAgain) {
  WriteFile(euc("a.c"), kEucText);
  WriteFile(sjis("a.c"), "old");
  SetTimes(sjis("a.c"), 1000000000, 0, 1000000000);
  WriteFile(euc("new.c"), kEucText);
  std::string bin = dir_ / "bin";
  // Stands in for the real converter under the name the tool looks for. Since it prints "partial"
  // before failing, a tool that wrote straight to the destination would damage a.c and leave a
  // broken new.c.
  WriteScript(bin, "nkf", kFailingConverter);

  RunResult run = Sync(bin);
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(SortedLines(FailLine(euc("a.c"), "=>", sjis("a.c"), "nkf failed: exit status 3") +
                        FailLine(euc("new.c"), "=>", sjis("new.c"), "nkf failed: exit status 3")),
            SortedLines(run.out));
  EXPECT_EQ("old", ReadFile(sjis("a.c")));
  EXPECT_EQ(1000000000, WriteTime(sjis("a.c")).tv_sec);
  EXPECT_EQ((std::vector<std::string>{"a.c"}), ListTree(sjis()));  // no temporary file left

  RunResult retry = Sync();
  // A search and not a full comparison, because the retry transfers new.c as well and prints its
  // line too.
  EXPECT_NE(std::string::npos, retry.out.find(TransferLine(euc("a.c"), "=>", sjis("a.c"))));
  EXPECT_EQ(ToSjis(euc("a.c")), ReadFile(sjis("a.c")));
}

TEST_F(SyncTest, AMissingConverterTransfersNoTextButStillCopiesBinaries) {
  WriteFile(euc("a.c"), kEucText);
  WriteFile(euc("b.gif"), "GIF89a");
  std::string bin = dir_ / "bin";
  MakeDirs(bin);
  // PATH is nothing but an empty directory, so no nkf can be found. env looks up its command on
  // the PATH it has just set, so DORVANE_BINARY has to be given as a path.
  RunResult run = RunCommand({"env", "PATH=" + bin, DORVANE_BINARY, euc(), sjis()});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(SortedLines(TransferLine(euc("b.gif"), "=>", sjis("b.gif")) +
                        FailLine(euc("a.c"), "=>", sjis("a.c"),
                                 "nkf not found: install it or put it on PATH")),
            SortedLines(run.out));
  EXPECT_EQ((std::vector<std::string>{"b.gif"}), ListTree(sjis()));
}

TEST_F(SyncTest, ASourceEditedDuringItsConversionGoesOverWholeNextRun) {
  WriteFile(euc("a.c"), kEucText);
  SetTimes(euc("a.c"), 1600000000);
  std::string bin = dir_ / "bin";
  // Edits the source while converting it, as a user saving the file would.
  WriteScript(bin, "nkf",
              "f='" + euc("a.c") +
                  "'\nprintf '\\n' >> \"$f\"\n"
                  "touch -d @1700000000 \"$f\"\nexec /usr/bin/nkf \"$@\"\n");
  // What the converter was given is the old text: it is not kept.
  RunResult edited = Sync(bin);
  EXPECT_EQ(2, edited.status);
  EXPECT_EQ(FailLine(euc("a.c"), "=>", sjis("a.c"),
                     "changed during the transfer; the next run takes it as it is then"),
            edited.out);
  EXPECT_FALSE(Exists(sjis("a.c")));
  EXPECT_EQ(TransferLine(euc("a.c"), "=>", sjis("a.c")), Sync().out);
  // The time set during the first run shows that the second took the edited source, not the state
  // the first began with.
  EXPECT_EQ(1700000000, WriteTime(sjis("a.c")).tv_sec);
  EXPECT_EQ(ToSjis(euc("a.c")), ReadFile(sjis("a.c")));
  ExpectSettled();
}

TEST_F(SyncTest, AFullDiskLeavesNoPartialFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  std::string small = dir_ / "small";
  MakeDirs(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  WriteFile(small + "/a.c", "old");
  SetTimes(small + "/a.c", 1000000000);
  // Grows to at least 200000 bytes, about three times the 65536 that the mounted file system
  // holds, so there is ample margin for the size to change in conversion.
  std::string big;
  while (big.size() < 200000) big += kEucText;
  WriteFile(euc("a.c"), big);
  WriteFile(euc("b.gif"), big);
  RunResult run = RunDorvane({euc(), small});
  EXPECT_EQ(2, run.status);
  std::string root = small + "/";
  EXPECT_EQ(SortedLines(FailLine(euc("a.c"), "=>", root + "a.c",
                                 "cannot write the destination: no space left on device") +
                        FailLine(euc("b.gif"), "=>", root + "b.gif",
                                 "cannot write the destination: no space left on device")),
            SortedLines(run.out));
  // The old text survives a write that ran out of space, so the new contents cannot have been
  // written over it in place. The listing below shows that no part of b.gif and no temporary file
  // stayed behind.
  EXPECT_EQ("old", ReadFile(small + "/a.c"));
  EXPECT_EQ((std::vector<std::string>{"a.c"}), ListTree(small));
  umount(small.c_str());
}

}  // namespace
