// A run as root over trees that other users can write: no copy it makes is
// readable by anyone who could not read its source. Each case is played with
// real users, `daemon` owning the source and `nobody` the destination's
// directory and what was planted there, and checked by what `nobody` can
// then read, besides the copy's owner, group, mode and ACL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const uid_t kRoot = 0;
const uid_t kDaemon = 1;      // and its group, daemon
const uid_t kNobody = 65534;  // and its group, nogroup

void Own(const std::string& path, uid_t user) {
  ASSERT_EQ(0, lchown(path.c_str(), user, user)) << path;
}

void Chmod(const std::string& path, mode_t mode) {
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

void SetAcl(const std::vector<std::string>& options, const std::string& path) {
  std::vector<std::string> argv = {"setfacl"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path);
  ASSERT_EQ(0, RunCommand(argv).status) << path;
}

// The entries of the access ACL of `path` beyond its permission bits, as
// getfacl prints them ("user:nobody:r-- mask::r--"); empty where it has none.
std::string ExtendedAcl(const std::string& path) {
  std::string out = RunCommand({"getfacl", "-cE", path}).out, entries;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    bool named = (line.compare(0, 5, "user:") == 0 && line.compare(0, 6, "user::") != 0) ||
                 (line.compare(0, 6, "group:") == 0 && line.compare(0, 7, "group::") != 0);
    if (named || line.compare(0, 6, "mask::") == 0) entries += (entries.empty() ? "" : " ") + line;
  }
  return entries;
}

// Whether ACLs can be set on files in `dir`.
bool AclsIn(const std::string& dir) {
  std::string probe = dir + "/acl-probe";
  WriteFile(probe, "");
  bool acls = RunCommand({"setfacl", "-m", "u:nobody:r", probe}).status == 0;
  unlink(probe.c_str());
  return acls;
}

bool NobodyReads(const std::string& path) {
  return RunCommand({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "cat", path})
             .status == 0;
}

// The source is d/f.doc on one side, daemon's, in daemon's d/; the copy goes
// to d/f.doc on the other side, into daemon's d/ of nobody's group (which
// nobody may write where its mode lets the group), or one the run makes.
struct Grant {
  const char* name;
  bool fromSjis;
  mode_t sourceDir;
  mode_t sourceMode;
  const char* sourceAcl;   // for setfacl -m, or ""
  mode_t destinationDir;   // the other side's d/ (02000 setgid); 0: the run makes it
  const char* defaultAcl;  // set on the destination's d/ (or its root, where d/ is made)
  mode_t destinationMode;  // nobody's older d/f.doc there; 0: none
  // The copy:
  uid_t owner;
  gid_t group;
  mode_t mode;
  const char* acl;  // ExtendedAcl's words
  bool nobodyReads;
};

const Grant kGrants[] = {
    // A private file over one planted for it, either way: the source's
    // owner and group, no wider than the source.
    {"PrivateFileOverAPlantedOne", false, 0755, 0600, "", 0777, "", 0644, kDaemon, kDaemon, 0600,
     "", false},
    {"PrivateFileOverAPlantedOneFromSjis", true, 0755, 0600, "", 0777, "", 0644, kDaemon, kDaemon,
     0600, "", false},
    {"PrivateFileNew", false, 0755, 0640, "", 0755, "", 0, kDaemon, kDaemon, 0640, "", false},
    // Everyone may read the file, but not reach it: its directory keeps
    // them out, and nobody's does not.
    {"OpenFileInAShutDirectory", false, 0700, 0644, "", 0755, "", 0, kDaemon, kDaemon, 0600, "",
     false},
    {"OpenFileInAShutDirectoryOverAPlantedOne", false, 0700, 0644, "", 0777, "", 0666, kDaemon,
     kDaemon, 0600, "", false},
    // Its group may reach it: the group keeps its bits.
    {"GroupFileInAGroupDirectory", false, 0750, 0664, "", 0777, "", 0666, kDaemon, kDaemon, 0660,
     "", false},
    // A share everyone may read: the replaced file keeps its owner, group
    // and group-write bit, so that the share's users can still write it.
    {"OpenShareKeepsTheReplacedFilesOwnerGroupAndGroupWrite", false, 0755, 0644, "", 0775, "", 0664,
     kNobody, kNobody, 0664, "", true},
    // A setgid directory of nobody's gives a private copy no group of his;
    // a copy everyone may read gets it, as before.
    {"SetgidDirectoryGivesAPrivateCopyNoGroup", false, 0755, 0640, "", 02777, "", 0, kDaemon,
     kDaemon, 0640, "", false},
    {"SetgidDirectoryGivesAnOpenCopyNoGroupEither", false, 0755, 0644, "", 02777, "", 0, kDaemon,
     kDaemon, 0644, "", true},
    // Nobody's default ACL is not a private copy's; an open copy keeps it,
    // within its mode, as before.
    {"DefaultAclGivesAPrivateCopyNothing", false, 0755, 0640, "", 0777, "u:nobody:rwx", 0, kDaemon,
     kDaemon, 0640, "", false},
    {"DefaultAclOfAnOpenCopyAsBefore", false, 0755, 0644, "", 0777, "u:nobody:rwx", 0, kDaemon,
     kDaemon, 0644, "user:nobody:rwx mask::r--", true},
    // A new copy of an open file is its source's owner's, as cp -p and
    // rsync -a make it, not root's: it is his room it takes.
    {"OpenFileNewIsItsSourcesOwners", false, 0755, 0644, "", 0755, "", 0, kDaemon, kDaemon, 0644,
     "", true},
    {"OpenFileNewFromSjisIsItsSourcesOwners", true, 0755, 0644, "", 0755, "", 0, kDaemon, kDaemon,
     0644, "", true},
    // The source's own ACL goes with it, one that shuts nobody out or one
    // that lets him in.
    {"AclThatShutsOneOutIsCarried", false, 0755, 0644, "u:nobody:---", 0777, "", 0666, kDaemon,
     kDaemon, 0644, "user:nobody:--- mask::r--", false},
    {"AclThatLetsOneInIsCarriedNotTheDefault", false, 0755, 0600, "u:nobody:r", 0777,
     "u:nobody:rwx", 0, kDaemon, kDaemon, 0640, "user:nobody:r-- mask::r--", true},
    // Behind a directory that keeps nobody out, a named entry is no grant:
    // the copy carries none.
    {"AclThatShutsOneOutBehindAGroupDirectoryLeavesNoBitsToThatOne", false, 0750, 0644,
     "u:nobody:---", 0777, "", 0, kDaemon, kDaemon, 0600, "", false},
    {"AclBehindAShutDirectoryIsNotCarried", false, 0700, 0640, "u:nobody:r", 0755, "", 0, kDaemon,
     kDaemon, 0600, "", false},
    // A directory the run makes: the source's owner, group and mode, none
    // of the parent's default ACL where not everyone may search it.
    {"NewDirectoryIsItsSourcesAndShut", false, 0750, 0640, "", 0, "u:nobody:rwx", 0, kDaemon,
     kDaemon, 0640, "", false},
    {"NewDirectoryIsItsSourcesAndOpen", false, 0755, 0644, "", 0, "", 0, kDaemon, kDaemon, 0644, "",
     true},
};

class GrantsTest : public TreesTest<testing::TestWithParam<Grant>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    // So that nobody can reach the trees, as on a share.
    Chmod(dir_.path(), 0755);
  }
  RunResult SyncWithUmask022(const std::string& cpus = "") {
    std::vector<std::string> argv = {"sh", "-c", "umask 022; exec \"$@\"", "sh"};
    if (!cpus.empty()) argv.insert(argv.end(), {"taskset", "-c", cpus});
    argv.insert(argv.end(), {DORVANE_BINARY, euc(), sjis()});
    return RunCommand(argv);
  }
};

INSTANTIATE_TEST_SUITE_P(Cases, GrantsTest, testing::ValuesIn(kGrants),
                         [](const testing::TestParamInfo<Grant>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(GrantsTest, ACopyGrantsNobodyWhatItsSourceDidNot) {
  const Grant& g = GetParam();
  if ((*g.sourceAcl || *g.defaultAcl) && !AclsIn(dir_.path()))
    GTEST_SKIP() << "the file system of " << dir_.path() << " keeps no ACLs";
  auto from = [&](const std::string& relative) {
    return g.fromSjis ? sjis(relative) : euc(relative);
  };
  auto to = [&](const std::string& relative) {
    return g.fromSjis ? euc(relative) : sjis(relative);
  };
  MakeDirs(from("d"));
  Own(from("d"), kDaemon);
  Chmod(from("d"), g.sourceDir);
  WriteFile(from("d/f.doc"), "daemon's");
  Own(from("d/f.doc"), kDaemon);
  Chmod(from("d/f.doc"), g.sourceMode);
  if (*g.sourceAcl) SetAcl({"-m", g.sourceAcl}, from("d/f.doc"));
  SetTimes(from("d/f.doc"), kNew);
  if (g.destinationDir) {
    // The source owner's, with nobody's group: another user's directory
    // gets nothing private at all (CounterpartTest).
    MakeDirs(to("d"));
    ASSERT_EQ(0, chown(to("d").c_str(), kDaemon, kNobody));
    Chmod(to("d"), g.destinationDir);
  }
  if (*g.defaultAcl) SetAcl({"-d", "-m", g.defaultAcl}, g.destinationDir ? to("d") : to(""));
  if (g.destinationMode) {
    WriteFile(to("d/f.doc"), "nobody's");
    Own(to("d/f.doc"), kNobody);
    Chmod(to("d/f.doc"), g.destinationMode);
    SetTimes(to("d/f.doc"), kOld);
  }

  RunResult run = SyncWithUmask022();
  EXPECT_EQ(0, run.status) << run.out;
  std::string line = TransferLine(euc("d/f.doc"), g.fromSjis ? "<=" : "=>", sjis("d/f.doc"));
  if (!g.destinationDir) line = "create directry \"" + to("d/") + "\"\n" + line;
  EXPECT_EQ(line, run.out);
  std::string copy = to("d/f.doc");
  EXPECT_EQ("daemon's", ReadFile(copy));
  struct stat st;
  ASSERT_EQ(0, stat(copy.c_str(), &st));
  EXPECT_EQ(g.owner, st.st_uid);
  EXPECT_EQ(g.group, st.st_gid);
  EXPECT_EQ(g.mode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(g.acl, ExtendedAcl(copy));
  EXPECT_EQ(g.nobodyReads, NobodyReads(copy));
  if (NobodyReads(copy)) {
    EXPECT_TRUE(NobodyReads(from("d/f.doc"))) << "the copy is more open";
  }
  if (!g.destinationDir) {
    ASSERT_EQ(0, stat(to("d").c_str(), &st));
    EXPECT_EQ(kDaemon, st.st_uid);
    EXPECT_EQ(kDaemon, st.st_gid);
    EXPECT_EQ(g.sourceDir & 0755, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ("", ExtendedAcl(to("d")));
  }
}

class GrantsAsRootTest : public TreesTest<> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    Chmod(dir_.path(), 0755);
  }
};

// A link of nobody's into daemon's shut directory leads nowhere: alone it is
// passed over, facing a file it gets a line. daemon's own link is followed,
// and its copy is as shut as the file it leads to; a link within its own
// directory (Makefile -> Makefile.linux) leaves its copy as open as it is.
// A hard link to a file only root may read gives a copy only root may read.
TEST_F(GrantsAsRootTest, ALinkLeadsOnlyToItsOwnersFileAndNoLinkOpensACopy) {
  MakeDirs(euc("d"));
  WriteFile(euc("d/secret.doc"), "daemon's");
  Own(euc("d/secret.doc"), kDaemon);
  Own(euc("d"), kDaemon);
  Chmod(euc("d"), 0700);
  SetTimes(euc("d/secret.doc"), kNew);
  for (const char* name : {"theirs.doc", "faced.doc", "own.doc"}) {
    ASSERT_EQ(0, symlink("d/secret.doc", euc(name).c_str()));
    Own(euc(name), std::string(name) == "own.doc" ? kDaemon : kNobody);
  }
  WriteFile(sjis("faced.doc"), "nobody's");
  Own(sjis("faced.doc"), kNobody);
  WriteFile(euc("Makefile.linux"), "all:\n");
  ASSERT_EQ(0, symlink("Makefile.linux", euc("Makefile").c_str()));
  Own(euc("Makefile.linux"), kDaemon);
  Own(euc("Makefile"), kDaemon);
  WriteFile(dir_ / "root-only", "root's");
  Chmod(dir_ / "root-only", 0600);
  SetTimes(dir_ / "root-only", kNew);
  ASSERT_EQ(0, link((dir_ / "root-only").c_str(), euc("hard.doc").c_str()));
  WriteFile(sjis("hard.doc"), "nobody's");
  Own(sjis("hard.doc"), kNobody);
  Chmod(sjis("hard.doc"), 0666);
  SetTimes(sjis("hard.doc"), kOld);

  RunResult run = Sync();
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(
      SortedLines("create directry \"" + sjis("d/") + "\"\n" +
                  TransferLine(euc("d/secret.doc"), "=>", sjis("d/secret.doc")) +
                  FailLine(euc("faced.doc"), "<=", sjis("faced.doc"), "destination is a link") +
                  TransferLine(euc("own.doc"), "=>", sjis("own.doc")) +
                  TransferLine(euc("Makefile"), "=>", sjis("Makefile")) +
                  TransferLine(euc("hard.doc"), "=>", sjis("hard.doc"))),
      SortedLines(run.out));
  EXPECT_FALSE(Exists(sjis("theirs.doc")));
  EXPECT_EQ("nobody's", ReadFile(sjis("faced.doc")));
  struct stat st;
  ASSERT_EQ(0, lstat(euc("faced.doc").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  struct Copy {
    std::string path;
    uid_t owner;
    mode_t mode;
    bool nobodyReads;
  };
  for (const Copy& copy :
       {Copy{sjis("d/secret.doc"), kDaemon, 0600, false},
        Copy{sjis("own.doc"), kDaemon, 0600, false}, Copy{sjis("Makefile"), kDaemon, 0644, true},
        Copy{sjis("hard.doc"), kRoot, 0600, false}}) {
    SCOPED_TRACE(copy.path);
    ASSERT_EQ(0, lstat(copy.path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(copy.owner, st.st_uid);
    EXPECT_EQ(copy.owner, st.st_gid);
    EXPECT_EQ(copy.mode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(copy.nobodyReads, NobodyReads(copy.path));
  }
  EXPECT_EQ("daemon's", ReadFile(sjis("own.doc")));
  EXPECT_EQ("root's", ReadFile(sjis("hard.doc")));
}

// A directory the run makes for one not everyone may list keeps none of its
// parent's default ACL, neither as its own access ACL nor as its default:
// what its owner saves there later is his alone too.
TEST_F(GrantsAsRootTest, ADirectoryMadeForAPrivateOneKeepsNoDefaultAcl) {
  if (!AclsIn(dir_.path())) GTEST_SKIP() << "no ACLs on " << dir_.path();
  MakeDirs(euc("d"));
  WriteFile(euc("d/f.doc"), "daemon's");
  Own(euc("d/f.doc"), kDaemon);
  Chmod(euc("d/f.doc"), 0600);
  Own(euc("d"), kDaemon);
  Chmod(euc("d"), 0700);
  SetAcl({"-d", "-m", "u:nobody:rwx"}, sjis());
  RunResult run = Sync();
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_EQ("", ExtendedAcl(sjis("d")));
  EXPECT_EQ("", RunCommand({"getfacl", "-cd", sjis("d")}).out) << "its default ACL";
  WriteFile(sjis("d/later.doc"), "saved later");
  EXPECT_EQ("", ExtendedAcl(sjis("d/later.doc")));
  EXPECT_FALSE(NobodyReads(sjis("d/f.doc")));
}

// A counterpart directory another user made before the run, open or shut,
// receives nothing private, and gives nothing into the private side: he
// could read what went in, or swap in a newer file of his own that the next
// run would write into the private one. Each such pair gets a line, both
// ways, and nothing changes; the source owner's own counterpart, and an
// open tree, go on as before.
struct Counterpart {
  const char* name;
  mode_t sourceMode;       // of daemon's euc/vic/priv, and of its files
  uid_t counterpartOwner;  // of sjis/vic/priv, made before the run
  mode_t counterpartMode;
  bool leftAlone;
};

class CounterpartTest : public TreesTest<testing::TestWithParam<Counterpart>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    Chmod(dir_.path(), 0755);
  }
};

INSTANTIATE_TEST_SUITE_P(
    Cases, CounterpartTest,
    testing::Values(Counterpart{"AnotherUsersOpenOne", 0700, kNobody, 0777, true},
                    Counterpart{"AnotherUsersShutOne", 0700, kNobody, 0700, true},
                    Counterpart{"TheOwnersOwn", 0700, kDaemon, 0755, false},
                    Counterpart{"AnOpenTreeAsBefore", 0755, kNobody, 0777, false}),
    [](const testing::TestParamInfo<Counterpart>& info) { return std::string(info.param.name); });

TEST_P(CounterpartTest, GetsNothingPrivateAndGivesNothingIntoIt) {
  const Counterpart& c = GetParam();
  MakeDirs(euc("vic/priv"));
  MakeDirs(sjis("vic/priv"));
  Own(euc("vic"), kDaemon);
  Own(euc("vic/priv"), kDaemon);
  Own(sjis("vic"), c.counterpartOwner);
  Own(sjis("vic/priv"), c.counterpartOwner);
  Chmod(sjis("vic/priv"), c.counterpartMode);
  WriteFile(euc("vic/priv/secret.doc"), "daemon's");
  WriteFile(euc("vic/priv/x.doc"), "daemon's");
  SetTimes(euc("vic/priv/x.doc"), kOld);
  for (const char* file : {"vic/priv/secret.doc", "vic/priv/x.doc"}) {
    Own(euc(file), kDaemon);
    Chmod(euc(file), c.sourceMode & 0666);
  }
  WriteFile(sjis("vic/priv/x.doc"), "planted");
  Own(sjis("vic/priv/x.doc"), c.counterpartOwner);
  Chmod(sjis("vic/priv/x.doc"), 0644);
  SetTimes(sjis("vic/priv/x.doc"), kNew);
  Chmod(euc("vic/priv"), c.sourceMode);

  // A preview prints the run's lines; the run makes no draft, not even for a
  // moment, in a directory it refuses (its creation counted on either side).
  RunResult preview = RunDorvane({"-n", euc(), sjis()});
  std::string count = dir_ / "count";
  RunResult run = RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                              "DORVANE_FAIL_CALL=openat", "DORVANE_FAIL_PATH=/vic/priv/.dorvane-",
                              "DORVANE_FAIL_AT=0", "DORVANE_FAIL_COUNT_TO=" + count, DORVANE_BINARY,
                              euc(), sjis()});
  EXPECT_EQ(run.out, preview.out);
  EXPECT_EQ(run.status, preview.status);
  EXPECT_EQ(c.leftAlone, ReadFile(count) == "0\n") << ReadFile(count);
  const std::string reason = "private file in directories of two owners; left as it is";
  std::string secret = euc("vic/priv/secret.doc"), x = euc("vic/priv/x.doc");
  std::string sjisSecret = sjis("vic/priv/secret.doc"), sjisX = sjis("vic/priv/x.doc");
  EXPECT_EQ(c.leftAlone ? 2 : 0, run.status);
  EXPECT_EQ(SortedLines(
                c.leftAlone
                    ? FailLine(secret, "=>", sjisSecret, reason) + FailLine(x, "<=", sjisX, reason)
                    : TransferLine(secret, "=>", sjisSecret) + TransferLine(x, "<=", sjisX)),
            SortedLines(run.out));
  EXPECT_EQ(!c.leftAlone, Exists(sjisSecret));
  EXPECT_EQ(c.leftAlone ? "daemon's" : "planted", ReadFile(x));
  if (!c.leftAlone && c.sourceMode == 0700) {
    EXPECT_FALSE(NobodyReads(sjisSecret));
  }
}

// A directory the run makes for a private one is the source owner's,
// whoever owns the one above it, and gets the private file: a preview,
// which makes no directory, says so too.
TEST_F(GrantsAsRootTest, APreviewForeseesACopyIntoADirectoryTheRunMakes) {
  MakeDirs(euc("vic/priv"));
  MakeDirs(sjis("vic"));
  Own(euc("vic"), kDaemon);
  Own(euc("vic/priv"), kDaemon);
  Own(sjis("vic"), kNobody);
  Chmod(sjis("vic"), 0777);
  WriteFile(euc("vic/priv/secret.doc"), "daemon's");
  Own(euc("vic/priv/secret.doc"), kDaemon);
  Chmod(euc("vic/priv/secret.doc"), 0600);
  Chmod(euc("vic/priv"), 0700);
  RunResult preview = RunDorvane({"-n", euc(), sjis()});
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("create directry \"" + sjis("vic/priv/") + "\"\n" +
                TransferLine(euc("vic/priv/secret.doc"), "=>", sjis("vic/priv/secret.doc")),
            run.out);
  EXPECT_EQ(run.out, preview.out);
  EXPECT_FALSE(NobodyReads(sjis("vic/priv/secret.doc")));
}

// An append-only destination directory (chattr +a) would let a draft be
// made and never removed or renamed: the pair gets a line, and nothing of
// the tool's is left there.
TEST_F(GrantsAsRootTest, AnAppendOnlyDirectoryGetsNoDraft) {
  WriteFile(euc("d/f.c"), kEucText);
  SetTimes(euc("d/f.c"), kNew);
  WriteFile(euc("d/new.c"), kEucText);
  WriteFile(sjis("d/f.c"), "old\n");
  SetTimes(sjis("d/f.c"), kOld);
  if (RunCommand({"chattr", "+a", sjis("d")}).status != 0)
    GTEST_SKIP() << "no append-only directories on " << dir_.path();
  RunResult run = Sync();
  RunCommand({"chattr", "-a", sjis("d")});
  EXPECT_EQ(2, run.status);
  const std::string reason = "destination directory not writable: append-only or immutable";
  EXPECT_EQ(SortedLines(FailLine(euc("d/f.c"), "=>", sjis("d/f.c"), reason) +
                        FailLine(euc("d/new.c"), "=>", sjis("d/new.c"), reason)),
            SortedLines(run.out));
  EXPECT_EQ(std::vector<std::string>{"f.c"}, ListTree(sjis("d")));
  EXPECT_EQ("old\n", ReadFile(sjis("d/f.c")));
}

// Run without root, a copy is the caller's. Of a file not everyone may
// read, it has the source's group where the caller is one of it, else his
// own and no group bits; never a setgid directory's, which an open file's
// copy gets as before.
TEST_F(GrantsAsRootTest, WithoutRootAPrivateCopyIsTheCallersAndTakesNoSetgidGroup) {
  ASSERT_EQ(0, RunCommand({"cp", DORVANE_BINARY, bin() + "/Dorvane"}).status);
  struct Case {
    const char* name;
    gid_t sourceGroup;
    mode_t sourceMode;
    gid_t group;
    mode_t mode;
  };
  const Case kCases[] = {{"own-group.doc", kNobody, 0640, kNobody, 0640},
                         {"other-group.doc", kRoot, 0640, kNobody, 0600},
                         {"open.doc", kNobody, 0644, kDaemon, 0644}};
  for (const Case& c : kCases) {
    WriteFile(euc(c.name), "nobody's");
    ASSERT_EQ(0, chown(euc(c.name).c_str(), kNobody, c.sourceGroup));
    Chmod(euc(c.name), c.sourceMode);
  }
  Own(sjis(), kDaemon);
  Chmod(sjis(), 02777);
  RunResult run =
      RunCommand({"sh", "-c", "umask 022; exec \"$@\"", "sh", "setpriv", "--reuid=nobody",
                  "--regid=nogroup", "--clear-groups", bin() + "/Dorvane", euc(), sjis()});
  EXPECT_EQ(0, run.status) << run.out;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    struct stat st;
    ASSERT_EQ(0, stat(sjis(c.name).c_str(), &st));
    EXPECT_EQ(kNobody, st.st_uid);
    EXPECT_EQ(c.group, st.st_gid);
    EXPECT_EQ(c.mode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
  }
}

// A sparse file just under the text cap and seven more names for it cost its
// owner a few blocks: as text it holds NUL bytes and is refused, each name
// with its line, and as a binary type each copy keeps its holes.
class SparseTest : public TreesTest<> {};

TEST_F(SparseTest, ASparseFileAndItsLinksTakeNoRoomOnTheOtherSide) {
  const off_t size = (64 << 20) - 1;
  std::string lines;
  for (const char* type : {".txt", ".doc"}) {
    std::string first = euc(std::string("big0") + type);
    WriteFile(first, "");
    if (truncate(first.c_str(), size) != 0) GTEST_SKIP() << "no sparse file here";
    int fd = open(first.c_str(), O_WRONLY);
    ASSERT_LE(0, fd);
    ASSERT_EQ(1, pwrite(fd, "\n", 1, size - 1));
    close(fd);
    for (int i = 0; i < 8; ++i) {
      std::string name = "big" + std::to_string(i) + type;
      if (i > 0) {
        ASSERT_EQ(0, link(first.c_str(), euc(name).c_str()));
      }
      lines += std::string(type) == ".txt"
                   ? FailLine(euc(name), "=>", sjis(name), "NUL byte in line 1")
                   : TransferLine(euc(name), "=>", sjis(name));
    }
  }
  RunResult run = RunDorvane({euc(), sjis()}, "", OneCpu());
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(SortedLines(lines), SortedLines(run.out));
  struct stat from;
  ASSERT_EQ(0, stat(euc("big0.doc").c_str(), &from));
  blkcnt_t blocks = 0;
  EXPECT_EQ(8u, ListTree(sjis()).size());
  for (const std::string& name : ListTree(sjis())) {
    SCOPED_TRACE(name);
    EXPECT_EQ(".doc", name.substr(name.size() - 4));
    struct stat to;
    ASSERT_EQ(0, stat(sjis(name).c_str(), &to));
    EXPECT_EQ(size, to.st_size);
    blocks += to.st_blocks;
  }
  EXPECT_LE(blocks, 8 * (from.st_blocks + 64));
}

}  // namespace
