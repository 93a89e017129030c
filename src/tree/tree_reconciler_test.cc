#include "tree/tree_reconciler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct Call {
  std::string euc;
  std::string sjis;
  int kind;
  bool operator==(const Call& o) const { return euc == o.euc && sjis == o.sjis && kind == o.kind; }
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << c.euc << ", " << c.sjis << ", " << c.kind << "}";
}

std::vector<Call> gCalls;

class Recorder final : public FileHandler {
 public:
  bool Transfers(const char*) const override { return true; }
  void HandleFilePair(FilePair* pair) override {
    gCalls.push_back(Call{pair->eucPath, pair->sjisPath, pair->kind});
  }
};

// Walks two trees under one temporary directory with a handler that only
// records what it is given.
class TreeReconcilerTest : public testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    MakeDirs(euc());
    MakeDirs(sjis());
  }
  std::string euc(const std::string& relative = "") const { return dir_ / ("euc/" + relative); }
  std::string sjis(const std::string& relative = "") const { return dir_ / ("sjis/" + relative); }
  // The lines printed by one walk of the two roots.
  std::string Walk(const std::string& eucRoot, const std::string& sjisRoot, bool preview = false) {
    FileSystem* fs = SystemFileSystem();
    Dir* eucDir;
    Dir* sjisDir;
    EXPECT_TRUE(fs->OpenRoot(eucRoot.c_str(), &eucDir).ok());
    EXPECT_TRUE(fs->OpenRoot(sjisRoot.c_str(), &sjisDir).ok());
    Recorder recorder;
    TreeReconciler reconciler(fs, &recorder, preview ? WalkMode::kPreview : WalkMode::kRun);
    testing::internal::CaptureStdout();
    reconciler.ReconcileRoots(eucDir, sjisDir);
    std::string out = testing::internal::GetCapturedStdout();
    eucDir->Release();
    sjisDir->Release();
    return out;
  }
  std::string Walk() { return Walk(euc(), sjis()); }

  TempDir dir_;
};

TEST_F(TreeReconcilerTest, IdenticalTreesOfferEveryFileOnceAsBoth) {
  for (const char* f : {"a.c", "sub/b.c"}) {
    WriteFile(euc(f), "x");
    WriteFile(sjis(f), "x");
  }
  EXPECT_EQ("", Walk());
  EXPECT_EQ((std::vector<std::string>{"a.c", "sub/", "sub/b.c"}), ListTree(sjis()));
  // The order of entries within one directory is the platform's.
  std::sort(gCalls.begin(), gCalls.end(),
            [](const Call& a, const Call& b) { return a.euc < b.euc; });
  EXPECT_EQ((std::vector<Call>{{euc("a.c"), sjis("a.c"), PAIR_BOTH},
                               {euc("sub/b.c"), sjis("sub/b.c"), PAIR_BOTH}}),
            gCalls);
}

TEST_F(TreeReconcilerTest, ADirectoryOnOneSideIsCreatedThenWalked) {
  WriteFile(euc("new/deeper/a.c"), "");
  WriteFile(sjis("old/b.c"), "");
  EXPECT_EQ("create directry \"" + sjis("new/") + "\"\n" +  //
                "create directry \"" + sjis("new/deeper/") + "\"\n" + "create directry \"" +
                euc("old/") + "\"\n",
            Walk());
  EXPECT_EQ((std::vector<Call>{{euc("new/deeper/a.c"), sjis("new/deeper/a.c"), PAIR_EUC_ONLY},
                               {euc("old/b.c"), sjis("old/b.c"), PAIR_SJIS_ONLY}}),
            gCalls);
}

// A preview walks a directory it would create as if it were there, empty:
// its other side is not listed, so nothing there can be mistaken for it.
TEST_F(TreeReconcilerTest, APreviewCreatesNothingAndWalksTheNewDirectoryFromItsOneSide) {
  WriteFile(euc("new/deeper/a.c"), "");
  WriteFile(euc("new/CVS/Entries"), "");
  WriteFile(sjis("old/b.c"), "");
  EXPECT_EQ("create directry \"" + sjis("new/") + "\"\n" +  //
                "create directry \"" + sjis("new/deeper/") + "\"\n" + "create directry \"" +
                euc("old/") + "\"\n",
            Walk(euc(), sjis(), true));
  EXPECT_EQ((std::vector<Call>{{euc("new/deeper/a.c"), sjis("new/deeper/a.c"), PAIR_EUC_ONLY},
                               {euc("old/b.c"), sjis("old/b.c"), PAIR_SJIS_ONLY}}),
            gCalls);
  EXPECT_EQ((std::vector<std::string>{"old/", "old/b.c"}), ListTree(sjis()));
  EXPECT_EQ((std::vector<std::string>{"new/", "new/CVS/", "new/CVS/Entries", "new/deeper/",
                                      "new/deeper/a.c"}),
            ListTree(euc()));
}

TEST_F(TreeReconcilerTest, CvsDirectoriesAreNeverEnteredOrCreatedButAFileNamedCvsIsAFile) {
  WriteFile(euc("CVS/Entries"), "");
  WriteFile(euc("src/cvs/Root"), "");
  MakeDirs(sjis("src"));
  WriteFile(sjis("Cvs/Entries"), "");
  WriteFile(sjis("src/CVS"), "");
  EXPECT_EQ("", Walk());
  EXPECT_FALSE(Exists(sjis("CVS")));
  EXPECT_FALSE(Exists(euc("Cvs")));
  // The directory cvs has the file's name in another case.
  EXPECT_EQ((std::vector<Call>{{euc("src/CVS"), sjis("src/CVS"), PAIR_SJIS_ONLY | PAIR_CASE_TWIN}}),
            gCalls);
}

// A git work tree synced to the other side must not leave a skeleton of
// empty bookkeeping directories there, where git would then stop.
TEST_F(TreeReconcilerTest, VersionControlDirectoriesAreNeverEnteredOrCreatedOnEitherSide) {
  const char* const names[] = {".git", ".svn", ".hg", ".bzr", ".GIT", ".Svn"};
  for (const char* name : names) {
    WriteFile(euc(std::string("e/") + name + "/config.c"), "");
    WriteFile(sjis(std::string("s/") + name + "/config.c"), "");
  }
  MakeDirs(euc("s"));
  MakeDirs(sjis("e"));
  // A file of that name is no directory, and pairs as any file does.
  WriteFile(euc(".git"), "");
  EXPECT_EQ("", Walk());
  EXPECT_EQ(std::vector<std::string>{}, ListTree(sjis("e")));
  EXPECT_EQ(std::vector<std::string>{}, ListTree(euc("s")));
  EXPECT_EQ((std::vector<Call>{{euc(".git"), sjis(".git"), PAIR_EUC_ONLY}}), gCalls);
}

TEST_F(TreeReconcilerTest, EachSidesPathNamesTheEntryAsThatSideListsIt) {
  WriteFile(euc("Docs/Readme.TXT"), "");
  WriteFile(sjis("DOCS/README.txt"), "");
  EXPECT_EQ("", Walk());
  EXPECT_EQ((std::vector<Call>{{euc("Docs/Readme.TXT"), sjis("DOCS/README.txt"), PAIR_BOTH}}),
            gCalls);
  EXPECT_EQ((std::vector<std::string>{"DOCS/", "DOCS/README.txt"}), ListTree(sjis()));
}

TEST_F(TreeReconcilerTest, AFileFacingADirectoryIsOneBothPairAndTheDirectoryIsNotWalked) {
  WriteFile(euc("a.c"), "");
  WriteFile(sjis("a.c/inner.c"), "");
  EXPECT_EQ("", Walk());
  EXPECT_EQ((std::vector<Call>{{euc("a.c"), sjis("a.c"), PAIR_BOTH}}), gCalls);
}

// The file's own pair goes to the handler, which reports it as from the
// other side; the directory is not walked.
TEST_F(TreeReconcilerTest, ADirectoryFacingAFileIsReportedAndTheFilesPairOffered) {
  WriteFile(euc("lib/x.c"), "");
  WriteFile(sjis("lib"), "");
  EXPECT_EQ("fale : create directry \"" + sjis("lib/") + "\"\n", Walk());
  EXPECT_EQ((std::vector<Call>{{euc("lib"), sjis("lib"), PAIR_BOTH}}), gCalls);
}

// A link to a directory is handed on as a file pair, for the handler to
// pass over, and never walked or created on the other side.
TEST_F(TreeReconcilerTest, LinksToDirectoriesAreNotWalkedOnEitherSide) {
  WriteFile(dir_ / "elsewhere/x.c", "");
  symlink((dir_ / "elsewhere").c_str(), euc("link").c_str());
  symlink((dir_ / "elsewhere").c_str(), sjis("other").c_str());
  MakeDirs(sjis("link"));
  symlink(euc().c_str(), euc("loop").c_str());
  EXPECT_EQ("", Walk());
  std::sort(gCalls.begin(), gCalls.end(),
            [](const Call& a, const Call& b) { return a.euc < b.euc; });
  EXPECT_EQ((std::vector<Call>{{euc("link"), sjis("link"), PAIR_BOTH},
                               {euc("loop"), sjis("loop"), PAIR_EUC_ONLY},
                               {euc("other"), sjis("other"), PAIR_SJIS_ONLY}}),
            gCalls);
  EXPECT_FALSE(Exists(euc("other")));
  EXPECT_FALSE(Exists(sjis("loop")));
}

TEST_F(TreeReconcilerTest, AnEntryWhosePathWouldNotFitIsNamedAndSkipped) {
  // Below a root of about 3,900 bytes, a 250-byte name no longer fits in 4,096.
  std::string deepEuc = euc(), deepSjis = sjis(), part(240, 'd');
  while (deepEuc.size() + part.size() < 3900) {
    deepEuc += part + "/";
    deepSjis += part + "/";
  }
  MakeDirs(deepEuc);
  MakeDirs(deepSjis);
  std::string longName = std::string(250, 'n') + ".c";
  int dirFd = open(deepEuc.c_str(), O_RDONLY | O_DIRECTORY);
  close(openat(dirFd, longName.c_str(), O_CREAT | O_WRONLY, 0644));
  close(dirFd);
  WriteFile(deepEuc + "short.c", "");

  EXPECT_EQ("fale : path too long \"" + deepEuc + longName + "\"\n", Walk(deepEuc, deepSjis));
  EXPECT_EQ((std::vector<Call>{{deepEuc + "short.c", deepSjis + "short.c", PAIR_EUC_ONLY}}),
            gCalls);
}

TEST_F(TreeReconcilerTest, NeitherRootIsEnteredFromInsideTheOther) {
  // The SJIS root is a directory of the EUC tree, two levels down.
  WriteFile(euc("a/b.c"), "");
  std::string inner = euc("a/sjis/");
  WriteFile(inner + "c.c", "");
  EXPECT_EQ("create directry \"" + inner + "a/\"\n", Walk(euc(), inner));
  EXPECT_FALSE(Exists(inner + "a/sjis"));
  EXPECT_EQ((std::vector<Call>{{euc("a/b.c"), inner + "a/b.c", PAIR_EUC_ONLY},
                               {euc("c.c"), inner + "c.c", PAIR_SJIS_ONLY}}),
            gCalls);
}

}  // namespace
