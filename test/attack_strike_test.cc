// Attacks by another user on a run as root, each struck at the moment it
// matters: by the preloaded library just before a chosen call of the tool
// (DORVANE_STRIKE_*), or by a converter stand-in while a text converts.
// The attacker is `nobody`, owning what such a user would own: the SJIS
// tree and a directory of his beside it. Whatever he does, nothing outside
// the roots is read, written or changed, no file of the tool's is left
// there, and no line claims a transfer that did not happen. Each runs with
// openat2 and as on a kernel without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const uid_t kOtherUser = 65534;  // nobody

const char kMoved[] = "directory moved during the run";
const char kChanged[] = "changed during the transfer; the next run takes it as it is then";

// `command` run by the other user.
std::string AsOther(const std::string& command) {
  return "setpriv --reuid=" + std::to_string(kOtherUser) +
         " --regid=" + std::to_string(kOtherUser) + " --clear-groups sh -c '" + command + "'";
}

// Where, just before which call of the tool, `run` is done once.
struct Strike {
  std::string call;
  std::string path;  // a part of the call's path
  std::string run;
};

// What a file is, to show it unchanged.
struct Seen {
  std::string bytes;
  mode_t mode;
  uid_t owner;
  time_t written;
  bool operator==(const Seen& other) const {
    return bytes == other.bytes && mode == other.mode && owner == other.owner &&
           written == other.written;
  }
};

Seen Look(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return Seen{ReadFile(path), static_cast<mode_t>(st.st_mode & 07777), st.st_uid,
              st.st_mtim.tv_sec};
}

class StrikeTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);  // mkdtemp's 0700 keeps the other user out
    MakeDirs(outside());
    MakeDirs(attacker());
  }

  // The other user's, as a tree in his home would be.
  void GiveAway(const std::string& path) {
    ASSERT_EQ(0, lchown(path.c_str(), kOtherUser, kOtherUser)) << path;
  }
  void GiveTreesAway() {
    GiveAway(dir_ / "home");
    GiveAway(sjis());
    GiveAway(attacker());
  }

  std::string euc(const std::string& relative = "") const { return trees_.euc(relative); }
  std::string sjis(const std::string& relative = "") const { return trees_.sjis(relative); }
  // A directory of root's that no run is to touch.
  std::string outside(const std::string& relative = "") const {
    return dir_ / ("outside/" + relative);
  }
  // The other user's own directory, beside the trees.
  std::string attacker(const std::string& relative = "") const {
    return dir_ / ("home/attacker/" + relative);
  }

  // The tool on `roots` (the two trees by default) on one CPU, with `env`
  // set, and `strike` struck where it has a call.
  RunResult Run(const Strike& strike, const std::vector<std::string>& env = {},
                std::vector<std::string> roots = {}) {
    std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY};
    if (GetParam()) argv.push_back("DORVANE_NO_OPENAT2=1");
    if (!strike.call.empty()) {
      argv.push_back("DORVANE_STRIKE_CALL=" + strike.call);
      argv.push_back("DORVANE_STRIKE_PATH=" + strike.path);
      argv.push_back("DORVANE_STRIKE_RUN=" + strike.run);
    }
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"taskset", "-c", OneCpu(), DORVANE_BINARY});
    if (roots.empty()) roots = {euc(), sjis()};
    argv.insert(argv.end(), roots.begin(), roots.end());
    return RunCommand(argv, trees_.bin());
  }

  // The converter stand-in does `action` once, at the first conversion.
  void StrikeAtConversion(const std::string& action) {
    trees_.FakeConverter("[ -e " + dir_ / "struck" + " ] || {\n: >" + dir_ / "struck" + "\n" +
                         action + "\n}\nexec /usr/bin/nkf \"$@\"\n");
  }

  // Every file and directory there as it was, and none of the tool's.
  void ExpectOutsideAsItWas(const std::vector<std::string>& tree) {
    EXPECT_EQ(tree, ListTree(outside()));
  }

  TempDir dir_;
  Trees trees_{dir_.path(), dir_ / "home/sjis"};
};

#define REQUIRE_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "the other user's attack needs root"

INSTANTIATE_TEST_SUITE_P(Kernels, StrikeTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithoutOpenat2" : "WithOpenat2");
                         });

// --- 1. The root swapped for the other user's link ------------------------

// Whoever owns the root's parent swaps the root for his link to a directory
// of root's, just before the tool opens it, or once it has: the tool opens
// only what it checked, so nothing lands outside. Swapped before, the link
// stops the run; swapped after, the tool works on in the directory it
// opened, now under another name.
TEST_P(StrikeTest, ARootSwappedForAnotherUsersLinkLeadsNothingOutside) {
  REQUIRE_ROOT();
  struct {
    const char* what;
    std::string path;  // the call the swap comes before
    int status;
    std::string out;
    std::vector<std::string> gone;  // the root's directory afterwards
  } cases[] = {
      {"before its last component is opened",
       dir_ / "home/sjis",
       1,
       "fale : link owned by another user \"" + sjis() + "\"\n",
       {}},
      {"between its check and its opening for the listing",
       dir_ / "home/sjis/.",
       0,
       TransferLine(euc("a.c"), "=>", sjis("a.c")),
       {"a.c"}},
  };
  WriteFile(euc("a.c"), kEucText);
  WriteFile(outside("b.c"), kSjisText);
  SetTimes(outside("b.c"), kOld);
  const Seen precious = Look(outside("b.c"));
  std::string root = dir_ / "home/sjis";
  std::string gone = dir_ / "home/gone";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(root.c_str());
    rmdir(root.c_str());
    MakeDirs(root);
    GiveTreesAway();
    RunResult run =
        Run({"openat", c.path,
             AsOther("mv " + root + " " + gone + " && ln -s " + outside() + " " + root)});
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    ExpectOutsideAsItWas({"b.c"});
    EXPECT_TRUE(precious == Look(outside("b.c")));
    EXPECT_EQ(c.gone, ListTree(gone));
    EXPECT_EQ(0, system(("rm -rf " + gone).c_str()));
  }
}

// --- 2. A root through root's own link into the other user's area ---------

// Root's link leads into the other user's directory, where he has made a
// component his own link: at whatever depth it is met, in the root as typed
// or in a link's text, the run stops before anything is done.
TEST_P(StrikeTest, AnotherUsersLinkAnywhereOnTheWayToARootStopsTheRun) {
  REQUIRE_ROOT();
  const std::string area = dir_ / "home/attacker/";
  struct {
    const char* what;
    std::string rootsLink;   // the text of root's link "via"
    std::string othersLink;  // the other user's link, below his directory
    std::string below;       // what the root names below "via"
  } cases[] = {
      {"the last component, absolute link text", area + "data", "data", ""},
      {"the last component, relative link text", "home/attacker/data", "data", ""},
      {"a component in the middle", area + "mid/data", "mid", ""},
      {"a component below the link", area + "mid", "mid/data", "data"},
      {"through a second link of root's", "via2", "data", ""},
  };
  WriteFile(euc("a.c"), kEucText);
  WriteFile(outside("data/b.c"), kSjisText);
  GiveTreesAway();
  std::string via = dir_ / "via";
  ASSERT_EQ(0, symlink((area + "data").c_str(), (dir_ / "via2").c_str()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool middle = c.othersLink == "mid";
    std::string make =
        middle ? "ln -s " + outside() + " " + area + "mid"
               : "mkdir " + area + "mid && ln -s " + outside("data") + " " + area + c.othersLink;
    ASSERT_EQ(0, system(AsOther("rm -rf " + area + "* && " + make).c_str()));
    unlink(via.c_str());
    ASSERT_EQ(0, symlink(c.rootsLink.c_str(), via.c_str()));
    std::string root = via + "/" + c.below;
    for (bool eucSide : {false, true}) {
      RunResult run = Run(
          {}, {},
          eucSide ? std::vector<std::string>{root, sjis()} : std::vector<std::string>{euc(), root});
      EXPECT_EQ(1, run.status);
      EXPECT_EQ("fale : link owned by another user \"" + root + "\"\n", run.out);
      ExpectOutsideAsItWas({"data/", "data/b.c"});
      EXPECT_EQ((std::vector<std::string>{"a.c"}), ListTree(euc()));
      EXPECT_EQ(std::vector<std::string>{}, ListTree(sjis()));
    }
  }
}

// --- 3. A directory renamed out of its tree ---------------------------------

// While the tool holds a directory of the SJIS tree open, the other user
// moves its parent, his own, into a directory of his: just after the tool
// opened it, before anything else is asked of it; at the first conversion;
// or just before the first commit into it. No file is committed into it
// once it has left; each of its pairs has a line that says so, and none
// claims a transfer.
TEST_P(StrikeTest, ADirectoryMovedOutOfItsTreeReceivesNothing) {
  REQUIRE_ROOT();
  const char* const names[] = {"a.c", "b.c", "c.c"};
  enum Moment { kJustOpened, kConverting, kCommitting };
  const char* const kMoments[] = {", moved just after it was opened", ", moved as a text converts",
                                  ", moved just before the commit"};
  for (bool existed : {false, true}) {
    for (Moment moment : {kJustOpened, kConverting, kCommitting}) {
      SCOPED_TRACE(std::string(existed ? "a directory that was there" : "one the run made") +
                   kMoments[moment]);
      ASSERT_EQ(0, system(("rm -rf " + sjis("*") + " " + attacker("*") + " " + euc("*") + " " +
                           (dir_ / "struck"))
                              .c_str()));
      ForgetRecords();
      std::vector<std::string> expected;
      if (!existed) expected.push_back("create directry \"" + sjis("p/d/") + "\"");
      for (const char* name : names) {
        std::string file = std::string("p/d/") + name;
        WriteFile(euc(file), kEucText);
        SetTimes(euc(file), kNew);
        // Moved before it is listed, it is not listed: nothing is done in
        // the pair of directories.
        if (moment != kJustOpened)
          expected.push_back(FailLine(euc(file), "=>", sjis(file), kMoved, ""));
      }
      if (moment == kJustOpened)
        expected.push_back("fale : read directry \"" + sjis("p/d/") + "\"");
      MakeDirs(sjis("p"));
      GiveAway(sjis("p"));
      // What leaves with it: the run makes a new directory as it walks,
      // before any conversion.
      std::vector<std::string> left = {"p/", "p/d/"};
      if (existed) {
        WriteFile(sjis("p/d/b.c"), "old\n");
        SetTimes(sjis("p/d/b.c"), kOld);
        left.push_back("p/d/b.c");
      }
      GiveTreesAway();
      std::string move = AsOther("mv " + sjis("p") + " " + attacker("p"));
      Strike strike;
      if (moment == kJustOpened) {
        // What the kernel says the descriptor holds, read just after the open.
        strike = {"readlink", sjis("p/d"), move + " && : >" + (dir_ / "struck")};
        trees_.FakeConverter("exec /usr/bin/nkf \"$@\"\n");
      } else if (moment == kCommitting) {
        strike = {"renameat2", sjis("p/d/"), move + " && : >" + (dir_ / "struck")};
        trees_.FakeConverter("exec /usr/bin/nkf \"$@\"\n");
      } else {
        StrikeAtConversion(move);
      }
      RunResult run = Run(strike);
      EXPECT_TRUE(Exists(dir_ / "struck")) << "no strike";
      EXPECT_EQ(2, run.status);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, SortedLines(run.out));
      EXPECT_EQ(left, ListTree(attacker()));
      if (existed) {
        EXPECT_EQ("old\n", ReadFile(attacker("p/d/b.c")));
      }
      // The next run finds the directory gone and makes it afresh.
      trees_.FakeConverter("exec /usr/bin/nkf \"$@\"\n");
      RunResult next = Run({});
      EXPECT_EQ(0, next.status) << next.out;
      EXPECT_EQ(left, ListTree(attacker()));
      for (const char* name : names) {
        std::string file = std::string("p/d/") + name;
        EXPECT_EQ(ToSjis(euc(file)), ReadFile(sjis(file)));
      }
    }
  }
}

// --- 4. A leftover's directory swapped for a link -----------------------------

// A temporary file a killed run left is removed in its directory's handle:
// the directory swapped for the other user's link to a directory of root's
// that holds a file of that name, or the leftover itself swapped for a link
// there, just before the removal, deletes nothing outside.
TEST_P(StrikeTest, ALeftoverSwappedAwayJustBeforeItsRemovalTakesNothingOutside) {
  REQUIRE_ROOT();
  const std::string name = ".dorvane-AbC123.tmp";
  const std::string leftover = sjis("d/" + name);
  const std::string swapDir =
      "mv " + sjis("d") + " " + sjis("d.gone") + " && ln -s " + outside("d") + " " + sjis("d");
  const std::string swapFile = "mv " + leftover + " " + sjis("d/kept") + " && ln -s " +
                               outside("d/" + name) + " " + leftover;
  struct {
    const char* what;
    std::string call;
    std::string swap;
    std::string out;
    std::string remains;  // where the leftover's bytes are afterwards, if anywhere
  } cases[] = {
      {"its directory, before it is opened", "openat", swapDir,
       "fale : remove leftover \"" + leftover + "\" : " + kMoved + "\n", "d.gone/" + name},
      {"its directory, before it is unlinked", "unlinkat", swapDir,
       "remove leftover \"" + leftover + "\"\n", ""},
      {"itself, before it is unlinked", "unlinkat", swapFile,
       "remove leftover \"" + leftover + "\"\n", "d/kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, system(("rm -rf " + sjis("*") + " " + outside("*")).c_str()));
    MakeDirs(euc("d"));
    WriteFile(leftover, "left\n");
    chmod(leftover.c_str(), 0600);
    GiveAway(sjis("d"));
    WriteFile(outside("d/" + name), "precious\n");
    GiveTreesAway();
    RunResult run = Run({c.call, leftover, AsOther(c.swap)}, {"DORVANE_CLOCK_AHEAD=7200"});
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(run.out.rfind("fale", 0) == 0 ? 2 : 0, run.status);
    ExpectOutsideAsItWas({"d/", "d/" + name});
    EXPECT_EQ("precious\n", ReadFile(outside("d/" + name)));
    if (c.remains.empty()) {
      EXPECT_FALSE(Exists(sjis("d.gone/" + name)));
    } else {
      EXPECT_EQ("left\n", ReadFile(sjis(c.remains)));
    }
  }
}

// --- 5. Another file put at the draft's name ----------------------------------

// The other user puts, at the name of the draft in his directory, a hard
// link to a file of his outside the trees or a pipe: as its times are set,
// or just before the commit. Nothing outside changes, the destination stays
// as it was, and the pair's line says it changed.
TEST_P(StrikeTest, AHardLinkOrAPipeAtTheDraftsNameChangesNothingOutside) {
  REQUIRE_ROOT();
  struct Moment {
    const char* what;
    const char* call;
    std::string path;
  } const moments[] = {
      {"as its times are set", "futimens", sjis(".dorvane-")},
      {"just before the commit", "renameat2", sjis("a.c")},
  };
  struct Swap {
    const char* what;
    std::string put;
  } const swaps[] = {
      {"a hard link", "ln " + outside("victim") + " \"$t\""},
      {"a pipe", "mkfifo \"$t\""},
  };
  for (const Moment& moment : moments) {
    for (const Swap& swap : swaps) {
      for (bool replacing : {false, true}) {
        SCOPED_TRACE(std::string(swap.what) + " " + moment.what +
                     (replacing ? ", replacing" : ", a new file"));
        ASSERT_EQ(
            0,
            system(
                ("rm -rf " + sjis("*") + " " + sjis(".dorvane-*") + " " + outside("*")).c_str()));
        WriteFile(euc("a.c"), kEucText);
        SetTimes(euc("a.c"), kNew);
        if (replacing) {
          WriteFile(sjis("a.c"), "old\n");
          chmod(sjis("a.c").c_str(), 0644);
          GiveAway(sjis("a.c"));
          SetTimes(sjis("a.c"), kOld);
        }
        WriteFile(outside("victim"), "precious\n");
        chmod(outside("victim").c_str(), 0640);
        GiveAway(outside("victim"));
        SetTimes(outside("victim"), kOld);
        GiveTreesAway();
        const Seen victim = Look(outside("victim"));
        const Seen destination = Look(sjis("a.c"));
        RunResult run = Run({moment.call, moment.path,
                             AsOther("for t in " + sjis(".dorvane-*.tmp") + "; do rm -f \"$t\"; " +
                                     swap.put + "; done")});
        EXPECT_EQ(2, run.status);
        EXPECT_EQ(FailLine(euc("a.c"), "=>", sjis("a.c"), kChanged), run.out);
        EXPECT_TRUE(victim == Look(outside("victim")));
        ExpectOutsideAsItWas({"victim"});
        if (replacing) {
          EXPECT_TRUE(destination == Look(sjis("a.c")));
        } else {
          EXPECT_FALSE(Exists(sjis("a.c")));
        }
      }
    }
  }
}

// --- 6. Links that lead out of the tree ---------------------------------------

// Links that lead out of their tree, by an absolute or a relative text, to
// a file, a directory, nothing, or through another link, are passed over
// alone and get a line facing a file, and nothing outside the roots is
// looked at: not a stat, an open or a link read names a path there.
TEST_P(StrikeTest, NothingOutsideIsLookedAtThroughALink) {
  WriteFile(outside("secret.c"), kEucText);
  MakeDirs(outside("dir.c"));
  WriteFile(euc("a.c"), kEucText);
  WriteFile(euc("dest.c"), kEucText);
  SetTimes(euc("dest.c"), kNew);
  MakeDirs(euc("sub"));
  const struct {
    std::string link;
    std::string text;
  } links[] = {
      {euc("abs.c"), outside("secret.c")},
      {euc("rel.c"), "../../outside/secret.c"},
      {euc("sub/deep.c"), "../../../outside/secret.c"},
      {euc("dir.c"), outside("dir.c")},
      {euc("none.c"), outside("none.c")},
      {euc("inner.lnk"), "../../outside/secret.c"},
      {euc("chain.c"), "inner.lnk"},
      {euc("in.c"), "a.c"},  // beneath its root: read as a source
      {sjis("dest.c"), outside("secret.c")},
      {sjis("back.c"), "../../outside/secret.c"},
  };
  for (const auto& l : links) ASSERT_EQ(0, symlink(l.text.c_str(), l.link.c_str())) << l.link;
  const std::vector<std::string> lines = {
      TransferLine(euc("a.c"), "=>", sjis("a.c"), ""),
      TransferLine(euc("in.c"), "=>", sjis("in.c"), ""),
      "create directry \"" + sjis("sub/") + "\"",
      FailLine(euc("dest.c"), "=>", sjis("dest.c"), "destination is a link", ""),
  };
  // How many calls of the tool name a path that holds `part`.
  auto looks = [&](const std::string& part, RunResult* run) {
    std::string count = dir_ / "count";
    unlink(count.c_str());
    *run = Run(
        {}, {"DORVANE_FAIL_CALL=stat,lstat,fstat,fstatat,statx,open,openat,faccessat,"
             "readlinkat",
             "DORVANE_FAIL_PATH=" + part, "DORVANE_FAIL_AT=0", "DORVANE_FAIL_COUNT_TO=" + count});
    return ReadFile(count);
  };
  RunResult run;
  EXPECT_EQ("0\n", looks(outside(), &run));
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(lines, SortedLines(run.out));
  EXPECT_EQ("0\n", looks(outside(), &run)) << "the next run";
  EXPECT_EQ((std::vector<std::string>{lines[3]}), SortedLines(run.out));
  // The count sees the tool's looks: a file it reads is looked at.
  EXPECT_NE("0\n", looks(euc("a.c"), &run));
}

// --- 7. Names that differ only in case ----------------------------------------

// The spelling `i` of `name`: bit k of `i` makes its letter k upper case.
std::string Spelling(const std::string& name, unsigned i) {
  std::string spelt = name;
  for (size_t k = 0; k < spelt.size(); ++k) {
    if (i >> k & 1) spelt[k] = static_cast<char>(spelt[k] - 'a' + 'A');
  }
  return spelt;
}

void Touch(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_LE(0, fd) << path;
  close(fd);
}

// Every one of the 2^14 spellings of one name, as files of no class, beside
// a case group of text files: the first are passed over without a line and
// nothing of them moves; the group pairs as it would alone. (How long the
// pairing takes is bench/case_spellings.sh's to measure.)
TEST_P(StrikeTest, TwoToTheFourteenSpellingsOfOneNamePairExactly) {
  const std::string name = "abcdefghijklmn";
  const unsigned spellings = 1u << name.size();
  for (unsigned i = 0; i < spellings; ++i) {
    Touch(euc(Spelling(name, i)));
    if (i % 2 == 0) Touch(sjis(Spelling(name, i)));
  }
  WriteFile(euc("A.c"), kEucText);
  SetTimes(euc("A.c"), kOld);
  WriteFile(euc("a.c"), kEucText);
  SetTimes(euc("a.c"), kNew);
  WriteFile(sjis("a.c"), kSjisText);
  SetTimes(sjis("a.c"), kOld);
  const std::vector<std::string> eucTree = ListTree(euc());
  std::vector<std::string> sjisTree = ListTree(sjis());
  RunResult run = Run({});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ((std::vector<std::string>{TransferLine(euc("A.c"), "=>", sjis("A.c"), ""),
                                      TransferLine(euc("a.c"), "=>", sjis("a.c"), "")}),
            SortedLines(run.out));
  EXPECT_EQ(eucTree, ListTree(euc()));
  sjisTree.insert(std::lower_bound(sjisTree.begin(), sjisTree.end(), "A.c"), "A.c");
  EXPECT_EQ(sjisTree, ListTree(sjis()));
  EXPECT_EQ(ToSjis(euc("a.c")), ReadFile(sjis("a.c")));
  EXPECT_EQ("", Run({}).out);
}

}  // namespace
