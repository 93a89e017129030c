// Histories of runs over the same trees with the record of the last run:
// what each edit, restore, deletion and rename between two runs makes of
// the next run, and what a record lost, damaged or half-written does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The same text in each encoding, as another edit.
const char kEucEdit[] = "\xa4\xa2\xa4\xa4\n";
const char kSjisEdit[] = "\x82\xa0\x82\xa2\r\n";

class HistoryTest : public TreesTest<> {
 protected:
  void SetUp() override {
    MakeDirs(dir_ / "state");
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    // A settled pair, recorded in step.
    WriteFile(euc("a.c"), kEucText);
    SetTimes(euc("a.c"), kNew);
    ASSERT_EQ(Line("=>"), Sync().out);
    ASSERT_EQ("", Sync().out);
  }
  void TearDown() override { unsetenv("XDG_STATE_HOME"); }

  std::string Line(const char* arrow, const std::string& name = "a.c") const {
    return TransferLine(euc(name), arrow, sjis(name));
  }
  RunResult SyncDeleting() const { return RunDorvane({"--delete", euc(), sjis()}); }

  // The one conflict copy of `name` in the tree at `root`, or "".
  static std::string ConflictCopy(const std::string& root, const std::string& name) {
    std::regex copy(std::regex_replace(name, std::regex("\\."), "\\.") +
                    R"(\.conflict-\d{8}-\d{6})");
    for (const std::string& entry : ListTree(root)) {
      if (std::regex_match(entry, copy)) return root + entry;
    }
    return "";
  }

  std::string Record() const {
    std::string records = dir_ / "state/dorvane/";
    for (const std::string& name : ListTree(records)) {
      if (name.size() > 7 && name.compare(name.size() - 7, 7, ".record") == 0)
        return records + name;
    }
    return "";
  }
};

// An older file put back on one side is what the user wants there: it goes
// over the newer partner.
TEST_F(HistoryTest, ARestoredOlderFileWins) {
  WriteFile(euc("a.c"), kEucEdit);
  SetTimes(euc("a.c"), kOld);
  EXPECT_EQ(Line("=>"), Sync().out);
  EXPECT_EQ(ToSjis(euc("a.c")), ReadFile(sjis("a.c")));
  EXPECT_EQ("", Sync().out);
  WriteFile(sjis("a.c"), kSjisText);
  SetTimes(sjis("a.c"), kOld - 100);
  EXPECT_EQ(Line("<="), Sync().out);
  EXPECT_EQ(std::string(kEucText), ReadFile(euc("a.c")));
}

// Both sides edited: the newer wins, the other is kept beside itself with
// its bytes and time, and no later run touches the copy.
TEST_F(HistoryTest, BothSidesEditedKeepsTheOlderEditAsAConflictCopy) {
  WriteFile(euc("a.c"), kEucEdit);
  SetTimes(euc("a.c"), kNew + 10);
  WriteFile(sjis("a.c"), "int sjis;\r\n");
  SetTimes(sjis("a.c"), kNew + 20);
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  std::string copy = ConflictCopy(euc(), "a.c");
  ASSERT_NE("", copy) << run.out;
  EXPECT_EQ("keep conflict copy \"" + copy + "\"\n" + Line("<="), run.out);
  EXPECT_EQ(std::string(kEucEdit), ReadFile(copy));
  EXPECT_EQ(kNew + 10, WriteTime(copy).tv_sec);
  EXPECT_EQ("int sjis;\n", ReadFile(euc("a.c")));
  EXPECT_EQ("", Sync().out);
  EXPECT_EQ("", ConflictCopy(sjis(), "a.c"));
}

// Two edits to the same meaning are no conflict.
TEST_F(HistoryTest, BothSidesEditedAlikeMovesNothing) {
  WriteFile(euc("a.c"), kEucEdit);
  SetTimes(euc("a.c"), kNew + 10);
  WriteFile(sjis("a.c"), kSjisEdit);
  SetTimes(sjis("a.c"), kNew + 20);
  EXPECT_EQ("", Sync().out);
  EXPECT_EQ("", ConflictCopy(euc(), "a.c"));
  EXPECT_EQ("", Sync().out);
}

TEST_F(HistoryTest, ADeletionComesBackUnlessDeleteCarriesItOver) {
  ASSERT_EQ(0, unlink(euc("a.c").c_str()));
  EXPECT_EQ(Line("<="), Sync().out);
  ASSERT_EQ(0, unlink(sjis("a.c").c_str()));
  RunResult run = SyncDeleting();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("delete \"" + euc("a.c") + "\"\n", run.out);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(euc()));
  EXPECT_EQ("", SyncDeleting().out);
  EXPECT_EQ("", Sync().out);
}

// A directory deleted on one side that holds a changed file on the other
// stays: its unchanged files go, the changed one comes back, and the
// directory is made again where it was deleted.
TEST_F(HistoryTest, ADirectoryDeletedOnOneSideLosesItsUnchangedFilesOnTheOther) {
  WriteFile(euc("d/b.c"), kEucText);
  WriteFile(euc("d/c.c"), kEucText);
  ASSERT_EQ(0, Sync().status);
  WriteFile(sjis("d/c.c"), kSjisEdit);
  SetTimes(sjis("d/c.c"), kOld);
  ASSERT_EQ(0, system(("rm -rf " + euc("d")).c_str()));
  RunResult run = SyncDeleting();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(SortedLines("create directry \"" + euc("d/") + "\"\n" + "delete \"" + sjis("d/b.c") +
                        "\"\n" + Line("<=", "d/c.c")),
            SortedLines(run.out));
  EXPECT_EQ((std::vector<std::string>{"a.c", "d/", "d/c.c"}), ListTree(sjis()));
  EXPECT_EQ((std::vector<std::string>{"a.c", "d/", "d/c.c"}), ListTree(euc()));
  EXPECT_EQ("", SyncDeleting().out);
}

// A directory deleted on one side whose every file the record has in step
// and unchanged goes from the other with --delete: its files, then its
// directories, each with a line; a preview says the same and changes
// nothing. Without --delete it comes back.
TEST_F(HistoryTest, ADirectoryDeletedOnOneSideGoesWhereNothingInItChanged) {
  for (bool fromEuc : {true, false}) {
    SCOPED_TRACE(fromEuc ? "deleted on the EUC side" : "deleted on the SJIS side");
    WriteFile(euc("d/b.c"), kEucText);
    WriteFile(euc("d/e/f.c"), kEucText);
    ASSERT_EQ(0, Sync().status);
    std::string gone = fromEuc ? euc() : sjis();
    std::string kept = fromEuc ? sjis() : euc();
    std::vector<std::string> before = ListTree(kept);
    ASSERT_EQ(0, system(("rm -rf " + gone + "d").c_str()));
    std::string lines;
    for (const char* path : {"d/b.c", "d/e/f.c", "d/e/", "d/"})
      lines += "delete \"" + kept + path + "\"\n";
    RunResult preview = RunDorvane({"-n", "--delete", euc(), sjis()});
    EXPECT_EQ(0, preview.status);
    EXPECT_EQ(SortedLines(lines), SortedLines(preview.out));
    EXPECT_EQ(before, ListTree(kept));
    RunResult run = SyncDeleting();
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(lines.substr(lines.find("delete \"" + kept + "d/e/")),
              run.out.substr(run.out.find("delete \"" + kept + "d/e/")))
        << "directories go after what they hold, deepest first";
    EXPECT_EQ(SortedLines(lines), SortedLines(run.out));
    EXPECT_EQ(std::vector<std::string>{"a.c"}, ListTree(euc()));
    EXPECT_EQ(std::vector<std::string>{"a.c"}, ListTree(sjis()));
    EXPECT_EQ("", SyncDeleting().out);
  }
}

// Anything in the directory the record does not have in step and unchanged
// keeps it: a file of no class, a file made since, an empty directory, a
// name left out. The unchanged files go and the directory is made again.
TEST_F(HistoryTest, ADirectoryHoldingWhatTheRecordLacksIsMadeAgain) {
  struct Case {
    const char* what;
    const char* extra;  // made in the kept directory after the last run
    std::vector<std::string> options;
    std::vector<std::string> made;  // lines besides the directory's
  };
  const Case kCases[] = {
      {"a file of no class", "d/notes.xyz", {}, {}},
      {"a file made since", "d/new.c", {}, {"=>"}},
      {"an empty directory", "d/e/", {}, {}},
      {"a name left out", "d/b.o.c", {"--exclude=*.o.c"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(euc("d/b.c"), kEucText);
    ASSERT_EQ(0, Sync().status);
    std::string extra = c.extra;
    if (extra.back() == '/') {
      MakeDirs(euc(extra));
    } else {
      WriteFile(euc(extra), kEucText);
    }
    ASSERT_EQ(0, system(("rm -rf " + sjis("d")).c_str()));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--delete", euc(), sjis()});
    RunResult run = RunDorvane(args);
    EXPECT_EQ(0, run.status);
    std::string lines =
        "create directry \"" + sjis("d/") + "\"\n" + "delete \"" + euc("d/b.c") + "\"\n";
    if (extra.back() == '/') lines += "create directry \"" + sjis(extra) + "\"\n";
    for (const std::string& arrow : c.made) lines += Line(arrow.c_str(), extra);
    EXPECT_EQ(SortedLines(lines), SortedLines(run.out));
    EXPECT_TRUE(Exists(euc(extra)));
    EXPECT_TRUE(Exists(sjis("d")));
    EXPECT_EQ("", RunDorvane(args).out);
    ASSERT_EQ(0, system(("rm -rf " + euc("d") + " " + sjis("d")).c_str()));
    ASSERT_EQ(0, Sync().status);
  }
}

// A file put in the directory between the removal of its files and its
// own: the directory stays, with a failure line and status 2, and is made
// again on the other side with the new file.
TEST_F(HistoryTest, ADirectoryThatCannotGoIsNamedAndMadeAgain) {
  WriteFile(euc("d/b.c"), kEucText);
  ASSERT_EQ(0, Sync().status);
  ASSERT_EQ(0, system(("rm -rf " + sjis("d")).c_str()));
  RunResult run = RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                              "DORVANE_STRIKE_CALL=unlinkat", "DORVANE_STRIKE_PATH=" + euc("d/b.c"),
                              "DORVANE_STRIKE_RUN=cp " + euc("a.c") + " " + euc("d/new.c"),
                              DORVANE_BINARY, "--delete", euc(), sjis()});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(SortedLines("delete \"" + euc("d/b.c") + "\"\n" + "fale : delete \"" + euc("d/") +
                        "\" : directory not empty\n" + "create directry \"" + sjis("d/") + "\"\n" +
                        Line("=>", "d/new.c")),
            SortedLines(run.out));
  EXPECT_EQ((std::vector<std::string>{"a.c", "d/", "d/new.c"}), ListTree(sjis()));
  EXPECT_EQ("", SyncDeleting().out);
}

// An edit beats a deletion.
TEST_F(HistoryTest, AFileEditedOnOneSideAndDeletedOnTheOtherComesBack) {
  ASSERT_EQ(0, unlink(euc("a.c").c_str()));
  WriteFile(sjis("a.c"), kSjisEdit);
  SetTimes(sjis("a.c"), kOld);
  EXPECT_EQ(Line("<="), SyncDeleting().out);
  EXPECT_EQ(ToEuc(sjis("a.c")), ReadFile(euc("a.c")));
}

// A rename is a new file and a deletion: with --delete the old name goes.
TEST_F(HistoryTest, ARenameLeavesNoOldNameBehindWithDelete) {
  ASSERT_EQ(0, rename(euc("a.c").c_str(), euc("b.c").c_str()));
  RunResult run = SyncDeleting();
  EXPECT_EQ(SortedLines("delete \"" + sjis("a.c") + "\"\n" + Line("=>", "b.c")),
            SortedLines(run.out));
  EXPECT_EQ((std::vector<std::string>{"b.c"}), ListTree(sjis()));
}

// Without its record the run goes by time, as a first run: nothing is kept.
TEST_F(HistoryTest, ALostOrDamagedRecordIsAFirstRun) {
  for (bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "lost" : "damaged");
    std::string record = Record();
    ASSERT_NE("", record);
    if (lost) {
      ASSERT_EQ(0, unlink(record.c_str()));
    } else {
      std::string bytes = ReadFile(record);
      bytes[bytes.size() / 2] ^= 0x20;
      WriteFile(record, bytes);
      chmod(record.c_str(), 0600);
    }
    WriteFile(euc("a.c"), lost ? kEucEdit : kEucText);
    SetTimes(euc("a.c"), kNew + 30);
    WriteFile(sjis("a.c"), "int sjis;\r\n");
    SetTimes(sjis("a.c"), kNew + 20);
    RunResult run = Sync();
    std::string refused =
        lost ? "" : "record \"" + record + "\" not used : damaged; this run is a first run\n";
    EXPECT_EQ(refused + Line("=>"), run.out);
    EXPECT_EQ("", ConflictCopy(sjis(), "a.c"));
    EXPECT_EQ("", Sync().out);
  }
}

// A record that cannot be replaced stays as it was, says so, and the next
// run decides from it: the edit it did not record is found the same on
// both sides, and nothing moves.
TEST_F(HistoryTest, ARecordNotWrittenLeavesThePreviousOne) {
  std::string record = Record();
  std::string before = ReadFile(record);
  WriteFile(euc("a.c"), kEucEdit);
  SetTimes(euc("a.c"), kNew + 10);
  for (const char* call : {"renameat", "write", "fsync"}) {
    SCOPED_TRACE(call);
    RunResult run = RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                                std::string("DORVANE_FAIL_CALL=") + call,
                                "DORVANE_FAIL_PATH=" + record, DORVANE_BINARY, euc(), sjis()});
    EXPECT_EQ(2, run.status);
    std::string cause =
        std::string(call) == "write" ? "no space left on device" : "input/output error";
    EXPECT_NE(std::string::npos,
              run.out.find("fale : write record \"" + record + "\" : " + cause + "\n"))
        << run.out;
    EXPECT_EQ(before, ReadFile(record));
    EXPECT_EQ(std::vector<std::string>{"a.c"}, ListTree(sjis()));
  }
  EXPECT_EQ("", Sync().out);
  EXPECT_EQ("", ConflictCopy(euc(), "a.c"));
  EXPECT_EQ("", ConflictCopy(sjis(), "a.c"));
  EXPECT_NE(before, ReadFile(record));
}

// A run killed with its new record written but not yet in place leaves
// the previous one; the next run decides from it and puts its own in place.
TEST_F(HistoryTest, ARunKilledDuringTheRecordsWriteLeavesThePreviousOne) {
  std::string record = Record();
  std::string before = ReadFile(record);
  WriteFile(euc("a.c"), kEucEdit);
  SetTimes(euc("a.c"), kNew + 10);
  RunResult killed =
      RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                  "DORVANE_STRIKE_CALL=renameat", "DORVANE_STRIKE_PATH=" + record,
                  "DORVANE_STRIKE_RUN=kill -KILL $PPID", DORVANE_BINARY, euc(), sjis()});
  EXPECT_EQ(128 + 9, killed.status);
  EXPECT_EQ(before, ReadFile(record));
  EXPECT_TRUE(Exists(record + ".new"));
  EXPECT_EQ(ToSjis(euc("a.c")), ReadFile(sjis("a.c")));
  EXPECT_EQ("", Sync().out);
  EXPECT_FALSE(Exists(record + ".new"));
  EXPECT_NE(before, ReadFile(record));
  EXPECT_EQ("", ConflictCopy(euc(), "a.c"));
  EXPECT_EQ("", ConflictCopy(sjis(), "a.c"));
}

// A preview says what the run would do and writes no record.
TEST_F(HistoryTest, APreviewForetellsConflictsAndDeletionsAndWritesNoRecord) {
  std::string before = ReadFile(Record());
  ASSERT_EQ(0, unlink(euc("a.c").c_str()));
  EXPECT_EQ("delete \"" + sjis("a.c") + "\"\n", RunDorvane({"-n", "--delete", euc(), sjis()}).out);
  EXPECT_TRUE(Exists(sjis("a.c")));
  EXPECT_EQ(before, ReadFile(Record()));
}

// How a file goes out of view for a run and comes back into it: the lists
// of the run it is out of view for, and of the runs that see it.
struct OutOfView {
  const char* name;
  const char* file;
  std::vector<std::string> seen;
  std::vector<std::string> unseen;
  // Whether the run that sees the file again can tell it was out of view:
  // the record keeps no word of a file of no class.
  bool toldOutOfView;
};

class OutOfViewTest : public HistoryTest, public ::testing::WithParamInterface<OutOfView> {
 protected:
  RunResult Run(const std::vector<std::string>& options) const {
    std::vector<std::string> args = options;
    args.push_back(euc());
    args.push_back(sjis());
    return RunDorvane(args);
  }
  RunResult Run(const std::vector<std::string>& options, const char* more) const {
    std::vector<std::string> args = options;
    args.insert(args.begin(), more);
    return Run(args);
  }
  // The files of the tree at `root`, without its directories.
  static std::vector<std::string> ListFiles(const std::string& root) {
    std::vector<std::string> files;
    for (const std::string& entry : ListTree(root)) {
      if (entry.back() != '/') files.push_back(entry);
    }
    return files;
  }
};

// While out of view a file is left alone and its record kept: an older
// version restored meanwhile on one side is a change of that side when the
// file comes back, never an edit made on both sides since.
TEST_P(OutOfViewTest, ARestoreMadeOutOfViewWinsWhenTheFileComesBack) {
  const OutOfView& c = GetParam();
  WriteFile(euc(c.file), kEucText);
  SetTimes(euc(c.file), kNew);
  ASSERT_EQ(0, Run(c.seen).status);
  std::string before = ReadFile(sjis(c.file));
  ASSERT_EQ("", Run(c.unseen).out);
  WriteFile(euc(c.file), kEucEdit);
  SetTimes(euc(c.file), kOld);
  EXPECT_EQ("", Run(c.unseen).out);
  EXPECT_EQ(before, ReadFile(sjis(c.file)));
  RunResult run = Run(c.seen);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(Line("=>", c.file), run.out);
  EXPECT_EQ(ToSjis(euc(c.file)), ReadFile(sjis(c.file)));
  EXPECT_EQ((std::vector<std::string>{"a.c", c.file}), ListFiles(sjis()));
  EXPECT_EQ((std::vector<std::string>{"a.c", c.file}), ListFiles(euc()));
  EXPECT_EQ("", Run(c.seen).out);
}

// A deletion made out of view is one when the file comes back: with
// --delete its unchanged partner goes, without it the file comes back.
TEST_P(OutOfViewTest, ADeletionMadeOutOfViewIsCarriedOverWhenTheFileComesBack) {
  const OutOfView& c = GetParam();
  WriteFile(euc(c.file), kEucText);
  ASSERT_EQ(0, Run(c.seen).status);
  ASSERT_EQ("", Run(c.unseen, "--delete").out);
  ASSERT_EQ(0, unlink(sjis(c.file).c_str()));
  EXPECT_EQ("", Run(c.unseen, "--delete").out);
  EXPECT_TRUE(Exists(euc(c.file)));
  EXPECT_EQ("delete \"" + euc(c.file) + "\"\n", Run(c.seen, "--delete").out);
  EXPECT_EQ(std::vector<std::string>{"a.c"}, ListFiles(euc()));
}

// A pair both sides made while it was left out was never settled: the
// newer side wins and no conflict copy is made. One made while of no class
// is taken for one made on both sides since, and the older is kept.
TEST_P(OutOfViewTest, APairMadeOutOfViewIsAFirstContact) {
  const OutOfView& c = GetParam();
  ASSERT_EQ("", Run(c.unseen).out);
  WriteFile(euc(c.file), kEucEdit);
  SetTimes(euc(c.file), kNew + 10);
  WriteFile(sjis(c.file), "int sjis;\r\n");
  SetTimes(sjis(c.file), kNew + 20);
  EXPECT_EQ("", Run(c.unseen).out);
  RunResult run = Run(c.seen);
  EXPECT_EQ(0, run.status);
  std::string copy = ConflictCopy(euc(), c.file);
  EXPECT_EQ(c.toldOutOfView, copy.empty()) << run.out;
  std::string kept = copy.empty() ? "" : "keep conflict copy \"" + copy + "\"\n";
  EXPECT_EQ(kept + Line("<=", c.file), run.out);
  EXPECT_EQ("int sjis;\n", ReadFile(euc(c.file)));
  EXPECT_EQ("", Run(c.seen).out);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OutOfViewTest,
    ::testing::Values(OutOfView{"ClassDropped", "b.hpp", {"--text=.hpp"}, {}, true},
                      OutOfView{"FileExcluded", "b.c", {}, {"--exclude=B.?"}, true},
                      OutOfView{"DirectoryExcluded", "gen/b.c", {}, {"--exclude=gen"}, true},
                      OutOfView{"DirectoryBelowExcluded", "x/gen/b.c", {}, {"--exclude=g*"}, true}),
    [](const ::testing::TestParamInfo<OutOfView>& info) { return info.param.name; });

}  // namespace
