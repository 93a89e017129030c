// Which way a pair goes, on trees in memory: the lines a run prints, what
// moves, and that the same run again prints what it must every run.
#include "transfer/file_pair.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memory_trees.h"
#include "messages.h"

namespace {

using Call = FaultFileSystem::Call;

// A whole 2 s, as FAT keeps times.
const FileTime kTwoSeconds = 20000000;
// An exact multiple of 20000000, so CompareWriteTimes gives it the 2 s step, and a time less than
// 20000000 units away on either side counts as equal to it.
const FileTime kCoarse = 130000000000000000ull;

// What the injected Examine failures report; its cause is the "input/output error" that ends the
// expected lines.
const Failure kExamineFailure = {kCannotExamine, kInputOutputCause, 0, false};

// Each case builds its own two trees, runs, compares the printed lines and the files, then runs
// again. The second run is what tells a finished copy, which falls silent, from a refusal, which
// has to be repeated.
TEST(FilePairTest, TheNewerSideWinsAndNothingMovesBetweenEqualOrUnknownSides) {
  struct {
    const char* name;
    std::function<void(MemoryFileSystem&, FaultFileSystem&)> build;
    bool kindOnly;      // a listing that tells kinds alone, so Examine counts
    std::string lines;  // the first run's
    const char* sjis;   // the SJIS file's bytes afterwards; null: as it was
    const char* euc;    // the EUC file's; null: as it was
  } const cases[] = {
      {"EUC newer",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         // The class of ".doc" is binary, so the destination must end with the source's very
         // bytes, with no conversion in between.
         fs.AddFile(Euc("a.doc"), "euc", kNew);
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
       },
       false, Done("a.doc", "=>", "a.doc"), "euc", nullptr},
      {"SJIS newer by one unit",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("a.doc"), "euc", kOld);
         // One unit is enough only between times that are on no coarse step: were kOld a multiple
         // of 100000, the two would compare as equal.
         fs.AddFile(Sjis("a.doc"), "sjis", kOld + 1);
       },
       false, Done("a.doc", "<=", "a.doc"), nullptr, "sjis"},
      {"equal",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("a.doc"), "euc", kOld);
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
       },
       false, "", nullptr, nullptr},
      {"equal within a coarse step",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("a.doc"), "euc", kCoarse);
         // The difference is 19999999 units, one short of the 2 s step that kCoarse brings to the
         // comparison, so it is taken for rounding.
         fs.AddFile(Sjis("a.doc"), "sjis", kCoarse + kTwoSeconds - 1);
       },
       false, "", nullptr, nullptr},
      {"a whole coarse step later",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("a.doc"), "euc", kCoarse);
         // The difference is now exactly 20000000, which is no longer less than the step, so the
         // SJIS side is later.
         fs.AddFile(Sjis("a.doc"), "sjis", kCoarse + kTwoSeconds);
       },
       false, Done("a.doc", "<=", "a.doc"), nullptr, "sjis"},
      {"neither name of a class",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         // Neither ".bin" nor ".o" is in a list, so DecidePair leaves the way at kNone even though
         // one side is newer and b.o has no partner.
         fs.AddFile(Euc("a.bin"), "euc", kNew);
         fs.AddFile(Sjis("a.bin"), "sjis", kOld);
         fs.AddFile(Euc("b.o"), "euc", kOld);
       },
       true, "", nullptr, nullptr},
      {"EUC unexamined, SJIS newer",
       [](MemoryFileSystem& fs, FaultFileSystem& faults) {
         fs.AddFile(Euc("a.doc"), "euc", kOld);
         fs.AddFile(Sjis("a.doc"), "sjis", kNew);
         // DecidePair tests for an unexamined side before it compares times, so the newer SJIS
         // file does not win. The line has "<>" because no direction was chosen.
         faults.FailOn(Call::kExamine, Euc("a.doc"), kExamineFailure, 1, FaultFileSystem::kEvery);
       },
       true,
       "fale : \"" + Euc("a.doc") + "\" <> \"" + Sjis("a.doc") +
           "\" : cannot examine the EUC file: input/output error\n",
       nullptr, nullptr},
      {"SJIS unexamined, EUC newer",
       [](MemoryFileSystem& fs, FaultFileSystem& faults) {
         fs.AddFile(Euc("a.doc"), "euc", kNew);
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
         faults.FailOn(Call::kExamine, Sjis("a.doc"), kExamineFailure, 1, FaultFileSystem::kEvery);
       },
       true,
       "fale : \"" + Euc("a.doc") + "\" <> \"" + Sjis("a.doc") +
           "\" : cannot examine the SJIS file: input/output error\n",
       nullptr, nullptr},
      {"unexamined on its one side",
       [](MemoryFileSystem& fs, FaultFileSystem& faults) {
         fs.AddFile(Sjis("a.doc"), "sjis", kNew);
         // With only one side there, WayOf would send the file across without looking at times.
         // The unexamined test comes before it, so no EUC file is made.
         faults.FailOn(Call::kExamine, Sjis("a.doc"), kExamineFailure, 1, FaultFileSystem::kEvery);
       },
       true,
       "fale : \"" + Euc("a.doc") + "\" <> \"" + Sjis("a.doc") +
           "\" : cannot examine the SJIS file: input/output error\n",
       nullptr, nullptr},
      {"a file facing a directory",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("a.doc"), "euc", kOld);
         // A directory has no times for WayOf, so the file is the source although what lies in the
         // directory is newer. The transfer then refuses, and x.doc gets no line of its own.
         fs.AddFile(Sjis("a.doc/x.doc"), "x", kNew);
       },
       false, Failed("a.doc", "=>", "a.doc", kPartnerIsDirectoryReason), nullptr, nullptr},
      {"a directory facing a file",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         // The mirror of the case above, with one line more: the run also tries to create the EUC
         // directory on the SJIS side, where a file has its name, and reports that before the
         // pair.
         fs.AddFile(Euc("a.doc/x.doc"), "x", kNew);
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
       },
       false,
       "fale : create directry \"" + Sjis("a.doc/") + "\"\n" +
           Failed("a.doc", "<=", "a.doc", kPartnerIsDirectoryReason),
       nullptr, nullptr},
      {"a link to nothing facing an older file",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         // The link leads nowhere and so has no times, which makes it the destination whatever the
         // age of the SJIS file. The transfer refuses to write over a link.
         fs.AddLink(Euc("a.doc"), "missing.doc");
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
       },
       true, Failed("a.doc", "<=", "a.doc", kDestinationIsLinkReason), nullptr, nullptr},
      {"a link out of its tree facing an older file",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile("/outside/a.doc", "outside", kNew);
         // The target exists and is newer, yet the expected arrow points at the link: a target
         // outside the tree does not lend the link its time.
         fs.AddLink(Euc("a.doc"), "../outside/a.doc");
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
       },
       true, Failed("a.doc", "<=", "a.doc", kDestinationIsLinkReason), nullptr, nullptr},
      {"a link to nothing alone, and one facing another",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddLink(Euc("a.doc"), "missing.doc");
         // With no times on either side WayOf returns kNone, so b.doc gets no line, not even a
         // refusal.
         fs.AddLink(Euc("b.doc"), "missing.doc");
         fs.AddLink(Sjis("b.doc"), "missing.doc");
       },
       true, "", nullptr, nullptr},
      {"a link to nothing facing a directory",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddLink(Euc("a.doc"), "missing.doc");
         // A link to nothing and a directory both lack times, so nothing is decided from either
         // side. The x.bin files are of no class and add no lines.
         fs.AddFile(Sjis("a.doc/x.bin"), "x", kOld);
         fs.AddFile(Euc("b.doc/x.bin"), "x", kOld);
         fs.AddLink(Sjis("b.doc"), "missing.doc");
       },
       true, "", nullptr, nullptr},
      {"a link to a file facing a directory",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("real.bin"), "real", kOld);
         // Unlike a link to nothing, this one has times, so it is the source against the
         // directory. Its target, real.bin, is of no class and is never a pair to carry.
         fs.AddLink(Euc("a.doc"), "real.bin");
         fs.AddFile(Sjis("a.doc/x.bin"), "x", kOld);
       },
       true, Failed("a.doc", "=>", "a.doc", kPartnerIsDirectoryReason), nullptr, nullptr},
      {"a directory facing a link to a file",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("a.doc/x.bin"), "x", kOld);
         fs.AddFile(Sjis("real.bin"), "real", kOld);
         fs.AddLink(Sjis("a.doc"), "real.bin");
       },
       true,
       "fale : create directry \"" + Sjis("a.doc/") + "\"\n" +
           Failed("a.doc", "<=", "a.doc", kPartnerIsDirectoryReason),
       nullptr, nullptr},
      {"a link to a file beneath the root, newer",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddFile(Euc("real.bin"), "real", kNew);
         // The pair is classed by the link's name, a.doc, while the time and the bytes are those
         // of real.bin; the SJIS file must therefore end as "real".
         fs.AddLink(Euc("a.doc"), "real.bin");
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
       },
       true, Done("a.doc", "=>", "a.doc"), "real", nullptr},
      {"a pipe, newer",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddOther(Euc("a.doc"));
         // HasTimes accepts kinds other than files and links, so the pipe's write time takes part
         // in the comparison. Being newer makes it the source, which the transfer then refuses.
         fs.SetTimes(Euc("a.doc"), FileTimes{kNew, kNew, kNew});
         fs.AddFile(Sjis("a.doc"), "sjis", kOld);
       },
       true, Failed("a.doc", "=>", "a.doc", kSourceNotRegularReason), nullptr, nullptr},
      {"a pipe, older",
       [](MemoryFileSystem& fs, FaultFileSystem&) {
         fs.AddOther(Euc("a.doc"));
         // Now the pipe loses and is the destination, so the refusal gives the partner's reason
         // instead of the source's.
         fs.SetTimes(Euc("a.doc"), FileTimes{kOld, kOld, kOld});
         fs.AddFile(Sjis("a.doc"), "sjis", kNew);
       },
       true, Failed("a.doc", "<=", "a.doc", kPartnerNotRegularReason), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTrees trees;
    MemoryFileSystem& fs = trees.fs;
    fs.SetListingGivesKindOnly(c.kindOnly);
    c.build(fs, trees.faults);
    // Taken before the first run, so that a refused pair can be shown to have changed nothing in
    // either tree, not only in a.doc.
    std::vector<std::string> before = fs.Everything();
    EXPECT_EQ(c.lines, trees.Run());
    bool moved = c.sjis || c.euc;
    if (!moved) {
      EXPECT_EQ(before, fs.Everything());
    }
    if (c.sjis) {
      EXPECT_EQ(c.sjis, fs.ReadBytes(Sjis("a.doc")));
    }
    if (c.euc) {
      EXPECT_EQ(c.euc, fs.ReadBytes(Euc("a.doc")));
    }
    // The copy takes its source's time, so the next run has nothing to do;
    // a pair that could not move says so again.
    EXPECT_EQ(moved ? "" : c.lines, trees.Run());
    EXPECT_EQ(0, trees.Drafts(Euc()) + trees.Drafts(Sjis()));
  }
}

// DecidePair looks once at each file of a pair whose names are of a class,
// and at nothing else, and decides its way from only what was looked at.
TEST(FilePairTest, APairIsLookedAtOnceAndOnlyWhenOfAClass) {
  MemoryTrees trees;
  MemoryFileSystem& fs = trees.fs;
  // The listing then gives no times, so the way of a.doc can only come from examining both of its
  // files.
  fs.SetListingGivesKindOnly(true);
  fs.AddFile(Euc("a.doc"), "euc", kNew);
  fs.AddFile(Sjis("a.doc"), "sjis", kOld);
  fs.AddFile(Euc("a.bin"), "euc", kNew);
  fs.AddFile(Sjis("a.bin"), "sjis", kOld);

  // Decides pairs but carries none out, so the Examine calls counted below include none from a
  // transfer.
  struct Looker final : public FileHandler {
    // Says yes to a.bin as well, which leaves the check for a class to DecidePair.
    bool Transfers(const char*) const override { return true; }
    void HandleFilePair(FilePair* pair) override {
      DecidePair(*fs, pair, Reckoning{});
      ways.push_back(std::string(pair->euc.name) + " " +
                     std::to_string(static_cast<int>(pair->way)));
    }
    FileSystem* fs;
    std::vector<std::string> ways;
  } looker;
  // The fault layer is used because it counts calls. The pointer has no initial value and must be
  // set before the walk.
  looker.fs = &trees.faults;
  EXPECT_EQ("", trees.Walk(&looker));
  EXPECT_EQ((std::vector<std::string>{"a.bin " + std::to_string(static_cast<int>(Way::kNone)),
                                      "a.doc " + std::to_string(static_cast<int>(Way::kToSjis))}),
            looker.ways);
  EXPECT_EQ(1, trees.faults.Calls(Call::kExamine, Euc("a.doc")));
  EXPECT_EQ(1, trees.faults.Calls(Call::kExamine, Sjis("a.doc")));
  EXPECT_EQ(0, trees.faults.Calls(Call::kExamine, "a.bin"));
}

// Names that differ in case alone: where the destination folds case, the
// one spelling that has no partner finds the other's file there, and says
// so every run; elsewhere each goes to its own spelling.
TEST(FilePairTest, ACaseTwinOnAFoldingDestinationGetsItsLineEveryRun) {
  for (bool folds : {true, false}) {
    for (bool toSjis : {true, false}) {
      SCOPED_TRACE(std::string(folds ? "folding" : "exact") + (toSjis ? ", to SJIS" : ", to EUC"));
      MemoryTrees trees;
      MemoryFileSystem& fs = trees.fs;
      // Chosen as function pointers, which carry no default arguments, so the root has to be asked
      // for as to("").
      auto from = toSjis ? Euc : Sjis;
      auto to = toSjis ? Sjis : Euc;
      const char* arrow = toSjis ? "=>" : "<=";
      // Only the destination is set to fold; the source must hold both spellings as separate
      // files.
      fs.SetFoldsCase(to(""), folds);
      fs.AddFile(from("a.doc"), "small", kOld);
      fs.AddFile(from("A.doc"), "capital", kOld);
      std::string twin = Failed("a.doc", arrow, "a.doc", kTwinInCaseReason);
      // Newest first: A.doc goes, and a.doc then meets it.
      EXPECT_EQ(Done("A.doc", arrow, "A.doc") + (folds ? twin : Done("a.doc", arrow, "a.doc")),
                trees.Run());
      EXPECT_EQ("capital", fs.ReadBytes(to("A.doc")));
      std::vector<std::string> names = {"A.doc"};
      if (!folds) names.push_back("a.doc");
      // On a folding destination a single name may remain, in the spelling of the file that came
      // first.
      EXPECT_EQ(names, fs.NamesIn(to("")));
      // A.doc now has equal times on both sides and is silent. Where case folds, a.doc still has
      // no partner of its own spelling, so it is tried and refused again.
      EXPECT_EQ(folds ? twin : "", trees.Run());
      // Checked once more because the second run tries a.doc again, and "small" must not replace
      // "capital" then either.
      EXPECT_EQ("capital", fs.ReadBytes(to("A.doc")));
    }
  }
}

}  // namespace
