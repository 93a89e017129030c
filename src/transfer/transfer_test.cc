// Transfers on trees in memory: how a commit meets what changed at the last
// moment, and what a failure at each step leaves: its line, the destination
// as it was, and no draft behind.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memory_trees.h"
#include "messages.h"
#include "transfer/converter.h"

namespace {

using Call = FaultFileSystem::Call;

bool HaveConverter() { return CheckConverter().ok(); }

// Every draft in memory, wherever a moved directory took it.
int AllDrafts(MemoryFileSystem& fs) {
  int drafts = 0;
  for (const std::string& line : fs.Everything())
    drafts += line.find(".dorvane-") != std::string::npos;
  return drafts;
}

// The EUC file, newer, goes to the SJIS side; something strikes on the way.
TEST(TransferTest, ACommitMeetsWhatChangedAtTheLastMoment) {
  struct {
    const char* name;
    bool replace;  // an older SJIS file is there
    Call at;
    std::function<void(MemoryFileSystem&)> strike;  // null: none
    std::string lines;
    const char* sjis;  // the SJIS file's bytes afterwards; null: none there
  } const cases[] = {
      {"new", false, Call::kMoveDraft, nullptr, Done("a.doc", "=>", "a.doc"), "euc"},
      {"new, a file appeared meanwhile", false, Call::kMoveDraft,
       [](MemoryFileSystem& fs) { fs.AddFile(Sjis("a.doc"), "appeared", kOld); },
       Failed("a.doc", "=>", "a.doc", kAppearedReason), "appeared"},
      {"replace", true, Call::kMoveDraft, nullptr, Done("a.doc", "=>", "a.doc"), "euc"},
      {"replace, edited at the last moment", true, Call::kMoveDraft,
       [](MemoryFileSystem& fs) { fs.EditFile(Sjis("a.doc"), "edit", kOld + 7); },
       Failed("a.doc", "=>", "a.doc", kChangedReason), "edit"},
      {"replace, removed at the last moment", true, Call::kMoveDraft,
       [](MemoryFileSystem& fs) { fs.Remove(Sjis("a.doc")); },
       Failed("a.doc", "=>", "a.doc", kChangedReason), nullptr},
      {"the source edited during the copy", true, Call::kSealDraft,
       [](MemoryFileSystem& fs) { fs.EditFile(Euc("a.doc"), "longer", kNew + 7); },
       Failed("a.doc", "=>", "a.doc", kChangedReason), "sjis"},
      {"the source replaced before it is opened", true, Call::kOpenSource,
       [](MemoryFileSystem& fs) { fs.AddFile(Euc("a.doc"), "other", kNew); },
       Failed("a.doc", "=>", "a.doc", kChangedReason), "sjis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTrees trees;
    MemoryFileSystem& fs = trees.fs;
    fs.AddFile(Euc("a.doc"), "euc", kNew);
    if (c.replace) fs.AddFile(Sjis("a.doc"), "sjis", kOld);
    if (c.strike) {
      trees.faults.StrikeAt(c.at, "a.doc", [&] { c.strike(fs); });
    }
    EXPECT_EQ(c.lines, trees.Run());
    EXPECT_EQ(c.sjis != nullptr, fs.Exists(Sjis("a.doc")));
    EXPECT_EQ(c.sjis ? c.sjis : "", fs.ReadBytes(Sjis("a.doc")));
    EXPECT_EQ(0, AllDrafts(fs));
    if (!c.strike) {
      EXPECT_EQ(kNew, fs.FactsOf(Sjis("a.doc")).times.write);
      EXPECT_EQ("", trees.Run());
    }
  }
}

// A directory renamed out of its tree while the run works in it gets no
// file after it left: each of its pairs says so, and what lies where it
// went is what it held.
TEST(TransferTest, NothingIsCommittedIntoADirectoryThatLeftItsTree) {
  MemoryTrees trees;
  MemoryFileSystem& fs = trees.fs;
  fs.AddFile(Euc("sub/a.doc"), "a", kNew);
  fs.AddFile(Euc("sub/b.doc"), "b", kNew);
  fs.AddFile(Sjis("sub/a.doc"), "old a", kOld);
  fs.AddDirectory("/outside");
  trees.faults.StrikeAt(Call::kMoveDraft, "", [&] { fs.Rename(Sjis("sub"), "/outside/sub"); });
  EXPECT_EQ(Failed("sub/b.doc", "=>", "sub/b.doc", kDirectoryMovedReason) +
                Failed("sub/a.doc", "=>", "sub/a.doc", kDirectoryMovedReason),
            trees.Run());
  EXPECT_EQ(std::vector<std::string>{"a.doc"}, fs.NamesIn("/outside/sub"));
  EXPECT_EQ("old a", fs.ReadBytes("/outside/sub/a.doc"));
  EXPECT_FALSE(fs.Exists(Sjis("sub")));
  EXPECT_EQ(0, AllDrafts(fs));
}

// What stands at the destination refuses the transfer before the source
// is opened, every run, and is left as it is.
TEST(TransferTest, AReadOnlyDestinationOrALinkThereIsNeverWritten) {
  struct {
    const char* name;
    std::function<void(MemoryFileSystem&)> build;
    const char* reason;
  } const cases[] = {
      {"read-only",
       [](MemoryFileSystem& fs) { fs.AddFile(Sjis("a.doc"), "sjis", kOld, kAttributeReadOnly); },
       kReadOnlyDestinationReason},
      {"a link to a file beneath the root",
       [](MemoryFileSystem& fs) {
         fs.AddFile(Sjis("real.bin"), "real", kOld);
         fs.AddLink(Sjis("a.doc"), "real.bin");
       },
       kDestinationIsLinkReason},
      {"a link out of the tree",
       [](MemoryFileSystem& fs) {
         fs.AddFile("/outside/real.bin", "real", kOld);
         fs.AddLink(Sjis("a.doc"), "../outside/real.bin");
       },
       kDestinationIsLinkReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTrees trees;
    MemoryFileSystem& fs = trees.fs;
    fs.AddFile(Euc("a.doc"), "euc", kNew);
    c.build(fs);
    std::vector<std::string> before = fs.Everything();
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(Failed("a.doc", "=>", "a.doc", c.reason), trees.Run());
      EXPECT_EQ(before, fs.Everything());
    }
    EXPECT_EQ(0, trees.faults.Calls(Call::kOpenSource));
    EXPECT_EQ(0, trees.faults.Calls(Call::kCreateDraft));
  }
}

// A failure at any step of a transfer gives that step's line and leaves
// the destination as it was, new or replaced, with no draft behind; the
// next run makes it whole.
TEST(TransferTest, AFailedStepLeavesTheDestinationAsItWas) {
  struct {
    const char* name;
    Call step;
    bool text;  // text is read and written by the tool; binary copied whole
    const char* what;
    const char* cause;
  } const cases[] = {
      {"OpenSource", Call::kOpenSource, false, kSourceUnreadableReason, kPermissionDeniedCause},
      {"OpenSource", Call::kOpenSource, true, kSourceUnreadableReason, kPermissionDeniedCause},
      {"ReadSource", Call::kReadSource, true, kSourceUnreadableReason, kInputOutputCause},
      {"BeginDraft", Call::kCreateDraft, false, kDirectoryNotWritableReason,
       kPermissionDeniedCause},
      {"CopyIntoDraft", Call::kCopyIntoDraft, false, kCannotWriteReason, kNoSpaceCause},
      {"WriteDraft", Call::kWriteDraft, true, kCannotWriteReason, kQuotaCause},
      {"SealDraft", Call::kSealDraft, false, kCannotSetTimesReason, kPermissionDeniedCause},
      {"SealDraft", Call::kSealDraft, true, kCannotSetAttributesReason, kInputOutputCause},
      // A source whose stamp cannot be had may have changed.
      {"StampSource", Call::kStampSource, false, kChangedReason, nullptr},
      {"CommitDraft", Call::kMoveDraft, false, kCannotReplaceReason, kInputOutputCause},
      {"CommitDraft", Call::kMoveDraft, true, kCannotReplaceReason, kFileInUseCause},
  };
  bool converter = HaveConverter();
  for (const auto& c : cases) {
    for (bool replace : {false, true}) {
      const char* name = c.text ? "a.c" : "a.doc";
      SCOPED_TRACE(std::string(c.name) + ", " + name + (replace ? ", replacing" : ", new"));
      if (c.text && !converter) {
        ADD_FAILURE() << "no converter on PATH for a text case";
        continue;
      }
      MemoryTrees trees;
      MemoryFileSystem& fs = trees.fs;
      fs.AddFile(Euc(name), "int a;\n", kNew);
      if (replace) {
        fs.AddFile(Sjis(name), "int b;\n", kOld);
      }
      trees.faults.FailOn(c.step, name, Failure{c.what, c.cause, 0, false});
      std::vector<std::string> before = fs.Everything();
      std::string reason = std::string(c.what) + (c.cause ? std::string(": ") + c.cause : "");
      EXPECT_EQ(Failed(name, "=>", name, reason), trees.Run());
      EXPECT_EQ(before, fs.Everything());
      EXPECT_EQ(1, trees.faults.Calls(c.step, name));

      EXPECT_EQ(Done(name, "=>", name), trees.Run());
      EXPECT_EQ("int a;\n", fs.ReadBytes(Sjis(name)));
      EXPECT_EQ(0, trees.Drafts(Sjis()));
    }
  }
}

}  // namespace
