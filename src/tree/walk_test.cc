// The walk on trees in memory: what it looks at, what a listing or a
// directory that fails leaves alone, and the leftovers it clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memory_trees.h"
#include "messages.h"

namespace {

using Call = FaultFileSystem::Call;

// A tree of text, binary, other and directory entries, both sides alike.
void BuildSettled(MemoryFileSystem& fs) {
  for (auto root : {Euc, Sjis}) {
    fs.AddFile(root("a.doc"), "a", kOld);
    fs.AddFile(root("b.png"), "b", kOld);
    fs.AddFile(root("notes.bin"), "n", kOld);
    fs.AddFile(root("sub/c.xls"), "c", kOld);
    fs.AddFile(root("sub/deeper/d.pdf"), "d", kOld);
    fs.AddFile(root("sub/deeper/e.o"), "e", kOld);
    fs.AddDirectory(root("empty"));
  }
}

// On a listing that tells kinds alone, as Linux's does, each file of a
// class costs one look a side and nothing else; a name of no class and a
// directory the walk only walks are never looked at. On a listing that
// tells all, nothing is.
TEST(WalkTest, ANoOpRunLooksOnceAtEachFileOfAClassAndOpensNothing) {
  for (bool kindOnly : {true, false}) {
    SCOPED_TRACE(kindOnly ? "kind only" : "whole facts");
    MemoryTrees trees;
    MemoryFileSystem& fs = trees.fs;
    BuildSettled(fs);
    fs.SetListingGivesKindOnly(kindOnly);
    std::vector<std::string> before = fs.Everything();
    trees.faults.ResetCalls();
    EXPECT_EQ("", trees.Run());
    EXPECT_EQ(before, fs.Everything());
    int look = kindOnly ? 1 : 0;
    for (auto root : {Euc, Sjis}) {
      for (const char* file : {"a.doc", "b.png", "sub/c.xls", "sub/deeper/d.pdf"})
        EXPECT_EQ(look, trees.faults.Calls(Call::kExamine, root(file))) << root(file);
      for (const char* other : {"notes.bin", "sub/deeper/e.o", "sub", "sub/deeper", "empty"})
        EXPECT_EQ(0, trees.faults.Calls(Call::kExamine, root(other))) << root(other);
    }
    EXPECT_EQ(8 * look, trees.faults.Calls(Call::kExamine));
    EXPECT_EQ(0, trees.faults.Calls(Call::kOpenSource));
    EXPECT_EQ(0, trees.faults.Calls(Call::kCreateDraft));
    // Each directory is listed once a side.
    EXPECT_EQ(8, trees.faults.Calls(Call::kList));
  }
}

// A first transfer reads each source through one open; the new directory
// is looked at once, for the mode it is made with.
TEST(WalkTest, AFirstTransferOpensEachSourceOnce) {
  MemoryTrees trees;
  MemoryFileSystem& fs = trees.fs;
  fs.SetListingGivesKindOnly(true);
  fs.AddFile(Euc("a.doc"), "a", kOld);
  fs.AddFile(Euc("sub/b.png"), "b", kOld);
  fs.AddFile(Euc("sub/skip.bin"), "s", kOld);
  trees.faults.ResetCalls();
  // The walk takes a directory's entries newest first.
  EXPECT_EQ("create directry \"" + Sjis("sub/") + "\"\n" + Done("sub/b.png", "=>", "sub/b.png") +
                Done("a.doc", "=>", "a.doc"),
            trees.Run());
  EXPECT_EQ("a", fs.ReadBytes(Sjis("a.doc")));
  EXPECT_EQ("b", fs.ReadBytes(Sjis("sub/b.png")));
  EXPECT_FALSE(fs.Exists(Sjis("sub/skip.bin")));
  for (const char* file : {"a.doc", "sub/b.png"}) {
    EXPECT_EQ(1, trees.faults.Calls(Call::kOpenSource, Euc(file))) << file;
    EXPECT_EQ(1, trees.faults.Calls(Call::kExamine, Euc(file))) << file;
    EXPECT_EQ(1, trees.faults.Calls(Call::kMoveDraft, Sjis(file))) << file;
  }
  EXPECT_EQ(2, trees.faults.Calls(Call::kOpenSource));
  EXPECT_EQ(1, trees.faults.Calls(Call::kExamine, Euc("sub")));
  EXPECT_EQ(0, trees.faults.Calls(Call::kExamine, Euc("sub/skip.bin")));
  EXPECT_EQ(0, trees.faults.Calls(Call::kExamine, Sjis("a.doc")));

  // The run after it has nothing to do.
  trees.faults.ResetCalls();
  EXPECT_EQ("", trees.Run());
  EXPECT_EQ(0, trees.faults.Calls(Call::kOpenSource));
}

// A listing that fails part way could make the files it did not hand over
// look one-sided: that directory pair is left alone this run, both sides
// and everything beneath, while the rest of the trees goes on.
TEST(WalkTest, ADirectoryWhoseListingFailsIsLeftAloneBothWays) {
  struct {
    const char* name;
    std::string failing;  // the directory whose listing fails
    std::string lines;
  } const cases[] = {
      {"EUC side", Euc("sub"),
       "fale : read directry \"" + Euc("sub/") + "\"\n" + Done("top.doc", "=>", "top.doc")},
      {"SJIS side", Sjis("sub"),
       "fale : read directry \"" + Sjis("sub/") + "\"\n" + Done("top.doc", "=>", "top.doc")},
      {"a root", Sjis(), "fale : read directry \"" + Sjis() + "\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTrees trees;
    MemoryFileSystem& fs = trees.fs;
    fs.AddFile(Euc("top.doc"), "top", kOld);
    fs.AddFile(Euc("sub/newer.doc"), "newer", kNew);
    fs.AddFile(Sjis("sub/newer.doc"), "older", kOld);
    fs.AddFile(Euc("sub/euc-only.doc"), "e", kOld);
    fs.AddFile(Sjis("sub/sjis-only.doc"), "s", kOld);
    fs.AddFile(Euc("sub/deeper/x.doc"), "x", kOld);
    fs.AddDirectory(Sjis("sub/deeper"));
    trees.faults.FailOn(Call::kList, c.failing,
                        Failure{kCannotExamine, kInputOutputCause, 0, false});
    std::vector<std::string> sub = fs.Everything(Euc("sub")), sjisSub = fs.Everything(Sjis("sub"));
    EXPECT_EQ(c.lines, trees.Run());
    EXPECT_EQ(sub, fs.Everything(Euc("sub")));
    EXPECT_EQ(sjisSub, fs.Everything(Sjis("sub")));
    EXPECT_EQ(0, trees.faults.Calls(Call::kOpenSource, "newer.doc"));

    // Once it can be listed, the pair is taken as any other.
    EXPECT_EQ(Done("sub/deeper/x.doc", "=>", "sub/deeper/x.doc") +
                  Done("sub/euc-only.doc", "=>", "sub/euc-only.doc") +
                  Done("sub/newer.doc", "=>", "sub/newer.doc") +
                  Done("sub/sjis-only.doc", "<=", "sub/sjis-only.doc") +
                  (c.failing == Sjis() ? Done("top.doc", "=>", "top.doc") : ""),
              trees.Run());
  }
}

// A directory that cannot be made is named, and nothing beneath it is
// tried; the walk goes on beside it.
TEST(WalkTest, ADirectoryThatCannotBeMadeIsNamedAndItsFilesSkipped) {
  struct {
    const char* name;
    bool toSjis;
    bool fail;  // else a file takes the name just before
  } const cases[] = {
      {"in the SJIS tree", true, true},
      {"in the EUC tree", false, true},
      {"a file there first", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTrees trees;
    MemoryFileSystem& fs = trees.fs;
    auto from = c.toSjis ? Euc : Sjis;
    auto to = c.toSjis ? Sjis : Euc;
    const char* arrow = c.toSjis ? "=>" : "<=";
    fs.AddFile(from("d/x.doc"), "x", kOld);
    fs.AddFile(from("d/e/y.doc"), "y", kOld);
    fs.AddFile(from("top.doc"), "top", kOld);
    if (c.fail) {
      trees.faults.FailOn(Call::kMakeDirectory, "d",
                          Failure{kDirectoryNotWritableReason, kPermissionDeniedCause, 0, false});
    } else {
      trees.faults.StrikeAt(Call::kMakeDirectory, "d", [&] { fs.AddFile(to("d"), "mine", kOld); });
    }
    EXPECT_EQ(Done("top.doc", arrow, "top.doc") + "fale : create directry \"" + to("d/") + "\"\n",
              trees.Run());
    EXPECT_EQ(0, trees.faults.Calls(Call::kOpenSource, "x.doc"));
    EXPECT_EQ(0, trees.faults.Calls(Call::kOpenSource, "y.doc"));
    // The order a directory holds names in is the order they were made.
    std::vector<std::string> names = {"top.doc"};
    if (!c.fail) names.insert(names.begin(), "d");
    std::vector<std::string> made = fs.NamesIn(to(""));
    std::sort(made.begin(), made.end());
    EXPECT_EQ(names, made);
    if (!c.fail) {
      EXPECT_EQ("mine", fs.ReadBytes(to("d")));
    }
  }
}

// A tree with something of every sort to do: new files and directories both
// ways, replacements, text, refusals, and pairs left alone.
void BuildMixed(MemoryFileSystem& fs) {
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    fs.AddFile(Euc("dir" + n + "/new" + n + ".doc"), "new " + n, kOld + i);
    fs.AddFile(Euc("dir" + n + "/text" + n + ".c"), "int i" + n + ";\n", kNew + i);
    fs.AddFile(Sjis("dir" + n + "/text" + n + ".c"), "old\n", kOld);
    fs.AddFile(Sjis("dir" + n + "/back" + n + ".png"), "png " + n, kNew);
    fs.AddFile(Sjis("dir" + n + "/sub/deep" + n + ".h"), "#define A\n", kOld);
  }
  fs.AddFile(Euc("ro.doc"), "euc", kNew);
  fs.AddFile(Sjis("ro.doc"), "sjis", kOld, kAttributeReadOnly);
  fs.AddFile(Euc("link.doc"), "euc", kNew);
  fs.AddLink(Sjis("link.doc"), "nowhere");
  fs.AddFile(Euc("bad.c"), "\x80\n", kNew);
  fs.AddFile(Euc("a.doc/x.doc"), "x", kNew);
  fs.AddFile(Sjis("a.doc"), "a", kOld);
}

// The trees as Everything gives them, but for the ids, which follow the
// order files were made in.
std::vector<std::string> WithoutIds(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (std::string line : lines) {
    size_t id = line.find(" id ");
    if (id != std::string::npos) line.erase(id, line.find(' ', id + 4) - id);
    out.push_back(line);
  }
  return out;
}

// However many threads carry the transfers out, the lines and the trees
// are what one at a time gives.
TEST(WalkTest, ManyThreadsPrintAndWriteWhatOneDoes) {
  MemoryTrees one;
  BuildMixed(one.fs);
  std::string lines = one.Run();
  EXPECT_NE(std::string::npos, lines.find(Done("dir11/text11.c", "=>", "dir11/text11.c")));
  EXPECT_NE(std::string::npos,
            lines.find(Failed("ro.doc", "=>", "ro.doc", kReadOnlyDestinationReason)));
  for (int workers : {2, 4}) {
    SCOPED_TRACE(workers);
    MemoryTrees many;
    BuildMixed(many.fs);
    EXPECT_EQ(lines, many.Run(false, workers));
    EXPECT_EQ(WithoutIds(one.fs.Everything()), WithoutIds(many.fs.Everything()));
  }
}

// A preview makes the run's decisions and carries none out: it prints the
// lines the run then prints, and changes nothing.
TEST(WalkTest, APreviewPrintsWhatTheRunDoesAndChangesNothing) {
  MemoryTrees trees;
  MemoryFileSystem& fs = trees.fs;
  BuildMixed(fs);
  std::vector<std::string> before = fs.Everything();
  std::string preview = trees.Run(true);
  EXPECT_EQ(before, fs.Everything());
  EXPECT_EQ(0, trees.faults.Calls(Call::kCreateDraft));
  EXPECT_EQ(0, trees.faults.Calls(Call::kMakeDirectory));
  EXPECT_EQ(preview, trees.Run());
}

// A name left out is not there for the walk, on either side: a directory
// so named is neither listed nor made, a file neither looked at nor sent,
// whichever side has it and whatever its case. The tool's own leftovers
// are still its own to clear.
TEST(WalkTest, NamesLeftOutAreNeitherWalkedNorMadeNorSent) {
  MemoryTrees trees;
  MemoryFileSystem& fs = trees.fs;
  fs.SetListingGivesKindOnly(true);
  NameFilter excluded;
  for (const char* pattern : {"build", "*.O", "[Tt]mp*", "*.tmp"})
    ASSERT_EQ(nullptr, excluded.Add(pattern));
  fs.AddFile(Euc("build/a.c"), "a", kOld);
  fs.AddFile(Sjis("Build/b.c"), "b", kOld);
  fs.AddFile(Euc("src/x.o"), "x", kOld);
  fs.AddFile(Sjis("src/y.O"), "y", kOld);
  fs.AddFile(Euc("src/tmp.c"), "new", kNew);
  fs.AddFile(Sjis("src/tmp.c"), "old", kOld);
  fs.AddFile(Sjis("src/TMPDIR/c.c"), "c", kOld);
  fs.AddFile(Euc("src/main.c"), "m", kOld);
  fs.AddFile(Euc(".dorvane-old.tmp"), "torn", kNow - 2 * kHourUnits);
  std::vector<std::string> left;
  for (const char* path : {"build/a.c", "src/x.o", "src/tmp.c"}) left.push_back(Euc(path));
  for (const char* path : {"Build/b.c", "src/y.O", "src/tmp.c", "src/TMPDIR/c.c"})
    left.push_back(Sjis(path));

  std::string lines = "remove leftover \"" + Euc(".dorvane-old.tmp") + "\"\n" +
                      Done("src/main.c", "=>", "src/main.c");
  EXPECT_EQ(lines, trees.Run(false, 1, &excluded));
  for (const std::string& path : left) {
    EXPECT_EQ(0, trees.faults.Calls(Call::kExamine, path)) << path;
    EXPECT_EQ(0, trees.faults.Calls(Call::kOpenSource, path)) << path;
  }
  for (const std::string& dir : {Euc("build"), Sjis("Build"), Sjis("src/TMPDIR")})
    EXPECT_EQ(0, trees.faults.Calls(Call::kList, dir)) << dir;
  EXPECT_FALSE(fs.Exists(Sjis("build")));
  EXPECT_FALSE(fs.Exists(Euc("Build")));
  EXPECT_FALSE(fs.Exists(Euc("src/TMPDIR")));
  EXPECT_FALSE(fs.Exists(Sjis("src/x.o")));
  EXPECT_FALSE(fs.Exists(Euc("src/y.O")));
  EXPECT_EQ("old", fs.ReadBytes(Sjis("src/tmp.c")));
  EXPECT_EQ("", trees.Run(false, 1, &excluded));
}

// A file named as the tool names its drafts is never transferred; one that
// nobody has changed for an hour is what a killed run left, and is removed
// when it is a regular file of one name. Nothing else is ever touched, and
// a preview names just what a run removes.
TEST(WalkTest, LeftoversAreRemovedOnlyOnceAnHourOldAndOnlyWhenRegularFilesOfOneLink) {
  MemoryTrees trees;
  MemoryFileSystem& fs = trees.fs;
  fs.SetListingGivesKindOnly(true);
  FileTime old = kNow - kHourUnits, young = kNow - kHourUnits + 1;
  fs.AddFile("/outside/x", "x", old - kHourUnits);
  fs.AddFile(Euc(".dorvane-old.tmp"), "torn", old, kAttributeReadOnly);
  fs.AddFile(Sjis("sub/.dorvane-old.tmp"), "torn", old - kHourUnits);
  fs.AddFile(Euc("sub/.dorvane-young.tmp"), "at work", young);
  fs.AddFile(Euc(".dorvane-touched.tmp"), "at work", old);
  fs.SetTimes(Euc(".dorvane-touched.tmp"), FileTimes{young, old, old});
  fs.AddHardLink(Sjis(".dorvane-linked.tmp"), "/outside/x");
  fs.AddLink(Sjis(".dorvane-link.tmp"), "../outside/x");
  fs.AddLink(Sjis(".dorvane-inside.tmp"), "sub/.dorvane-old.tmp");
  fs.AddOther(Sjis(".dorvane-fifo.tmp"));
  fs.SetTimes(Sjis(".dorvane-fifo.tmp"), FileTimes{old, old, old});
  std::vector<std::string> outside = fs.Everything("/outside");

  std::string removed = "remove leftover \"" + Euc(".dorvane-old.tmp") + "\"\n";
  std::string removedSub = "remove leftover \"" + Sjis("sub/.dorvane-old.tmp") + "\"\n";
  // A preview names them, and removes nothing.
  std::vector<std::string> before = fs.Everything();
  EXPECT_EQ(removedSub + removed, trees.Run(true));
  EXPECT_EQ(before, fs.Everything());

  EXPECT_EQ(removedSub + removed, trees.Run());
  EXPECT_FALSE(fs.Exists(Euc(".dorvane-old.tmp")));
  EXPECT_FALSE(fs.Exists(Sjis("sub/.dorvane-old.tmp")));
  for (const char* kept :
       {".dorvane-linked.tmp", ".dorvane-link.tmp", ".dorvane-inside.tmp", ".dorvane-fifo.tmp"})
    EXPECT_TRUE(fs.Exists(Sjis(kept))) << kept;
  EXPECT_TRUE(fs.Exists(Euc("sub/.dorvane-young.tmp")));
  EXPECT_TRUE(fs.Exists(Euc(".dorvane-touched.tmp")));
  EXPECT_EQ(outside, fs.Everything("/outside"));
  // Drafts are never carried to the other side.
  EXPECT_EQ(std::vector<std::string>{}, fs.NamesIn(Sjis("sub")));
  EXPECT_EQ("", trees.Run());
}

// The removal is of the file the walk looked at: another put at its name
// meanwhile is someone's, and stays.
TEST(WalkTest, ALeftoverReplacedJustBeforeItsRemovalIsLeftAsItIs) {
  MemoryTrees trees;
  MemoryFileSystem& fs = trees.fs;
  fs.AddFile(Sjis(".dorvane-1.tmp"), "torn", kNow - 2 * kHourUnits);
  trees.faults.StrikeAt(Call::kOpenLeftover, ".dorvane-1.tmp", [&] {
    fs.AddFile(Sjis(".dorvane-1.tmp"), "someone's", kNow - 2 * kHourUnits);
  });
  EXPECT_EQ("fale : remove leftover \"" + Sjis(".dorvane-1.tmp") +
                "\" : " + std::string(kFileInUseCause) + "\n",
            trees.Run());
  EXPECT_EQ("someone's", fs.ReadBytes(Sjis(".dorvane-1.tmp")));
}

}  // namespace
