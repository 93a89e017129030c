// A run over a tree that another user can write: whatever that user swaps in
// at the moment it matters, nothing outside the two roots is read, written or
// changed. Each swap is made by a converter stand-in while a transfer is
// under way, or by a preloaded library just before the commit, never by luck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

extern char** environ;

namespace {

const uid_t kOtherUser = 65534;  // nobody

std::string Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += name + "\n";
  return all;
}

class AttackTest : public TreesTest<> {
 public:
  // Whether the tool runs as on a kernel without openat2.
  bool noOpenat2 = false;

 protected:
  void SetUp() override { MakeDirs(outside()); }
  std::string outside(const std::string& relative = "") const {
    return dir_ / ("outside/" + relative);
  }

  // The converter stand-in does `action` once, at the first conversion,
  // then converts as the real one does. One transfer runs at a time.
  RunResult SyncStriking(const std::string& action) {
    WriteScript(bin(), "nkf",
                "[ -e " + dir_ / "struck" + " ] || {\n: >" + dir_ / "struck" + "\n" + action +
                    "\n}\nexec /usr/bin/nkf \"$@\"\n");
    return Run(bin(), OneCpu());
  }
  RunResult Sync() { return Run("", ""); }
  RunResult Run(const std::string& extraPath, const std::string& cpus) {
    if (!noOpenat2) return RunDorvane({euc(), sjis()}, extraPath, cpus);
    std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                                     "DORVANE_NO_OPENAT2=1"};
    if (!cpus.empty()) argv.insert(argv.end(), {"taskset", "-c", cpus});
    argv.insert(argv.end(), {DORVANE_BINARY, euc(), sjis()});
    return RunCommand(argv, extraPath);
  }

  // What the tool left outside the roots, and nothing of its own.
  void ExpectOutsideAsItWas(const std::vector<std::string>& tree) {
    EXPECT_EQ(tree, ListTree(outside()));
    EXPECT_EQ(std::string::npos, Joined(ListTree(outside())).find(".dorvane-"));
  }
};

// --- Directories swapped for links while the run works in them ----------

// The same attacks with openat2 and, on a kernel without it, with the walk
// one component at a time.
class ResolutionTest : public AttackTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    AttackTest::SetUp();
    noOpenat2 = GetParam();
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, ResolutionTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithoutOpenat2" : "WithOpenat2");
                         });

// Resolving one component at a time reaches deep trees all the same.
TEST_P(ResolutionTest, ANestedTreeArrivesWhole) {
  WriteFile(euc("a/b/c/x.c"), kEucText);
  WriteFile(sjis("a/b/y.gif"), "gif");
  RunResult run = Sync();
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_EQ(ToSjis(euc("a/b/c/x.c")), ReadFile(sjis("a/b/c/x.c")));
  EXPECT_EQ("gif", ReadFile(euc("a/b/y.gif")));
  EXPECT_EQ("", Sync().out);
}

// A directory the run has just created, and one that was there, swapped for
// links to directories outside while the first file converts: nothing lands
// outside, and no file there changes.
TEST_P(ResolutionTest, ADirectorySwappedForALinkLeadsNothingOutside) {
  for (const char* dir : {"new", "old"}) {
    for (const char* name : {"a.c", "b.c", "c.c", "d.png"}) {
      WriteFile(euc(std::string(dir) + "/" + name), kEucText);
      SetTimes(euc(std::string(dir) + "/" + name), kNew);
    }
    WriteFile(outside(std::string(dir) + "/b.c"), "precious\n");
    SetTimes(outside(std::string(dir) + "/b.c"), kOld);
    chmod(outside(std::string(dir) + "/b.c").c_str(), 0600);
  }
  WriteFile(sjis("old/b.c"), "old\n");
  SetTimes(sjis("old/b.c"), kOld);
  std::string swap;
  for (const char* dir : {"new", "old"}) {
    swap += "mv " + sjis(dir) + " " + sjis(std::string(dir) + ".gone") + " 2>/dev/null; ln -s " +
            outside(dir) + " " + sjis(dir) + "\n";
  }
  SyncStriking(swap);
  ExpectOutsideAsItWas({"new/", "new/b.c", "old/", "old/b.c"});
  for (const char* dir : {"new", "old"}) {
    std::string victim = outside(std::string(dir) + "/b.c");
    EXPECT_EQ("precious\n", ReadFile(victim));
    EXPECT_EQ(kOld, WriteTime(victim).tv_sec);
    EXPECT_EQ(0600u, Mode(victim));
  }
  // Later runs see the links and leave them, and what is outside, alone.
  Sync();
  ExpectOutsideAsItWas({"new/", "new/b.c", "old/", "old/b.c"});
}

// --- The temporary file swapped for a link -------------------------------

TEST_P(ResolutionTest, ATemporaryFileSwappedForALinkChangesNothingOutside) {
  WriteFile(euc("a.c"), kEucText);
  SetTimes(euc("a.c"), kNew);
  chmod(euc("a.c").c_str(), 0777);
  WriteFile(outside("victim"), "precious\n");
  SetTimes(outside("victim"), kOld);
  chmod(outside("victim").c_str(), 0600);
  RunResult run = SyncStriking("for t in " + sjis(".dorvane-*.tmp") + "; do rm \"$t\"; ln -s " +
                               outside("victim") + " \"$t\"; done");
  EXPECT_EQ(2, run.status) << run.out;
  EXPECT_FALSE(Exists(sjis("a.c")));
  EXPECT_EQ("precious\n", ReadFile(outside("victim")));
  EXPECT_EQ(kOld, WriteTime(outside("victim")).tv_sec);
  EXPECT_EQ(0600u, Mode(outside("victim")));
}

// --- Sources swapped for what must never be read -------------------------

// While the first file converts, every other source is swapped: for a link to
// a file only root may read, a pipe, a link to a device. None is read, none
// blocks the run, nothing of them arrives; the next run says the same.
TEST_F(AttackTest, ASourceSwappedForALinkAPipeOrADeviceIsNeverRead) {
  WriteFile(dir_ / "sample.c", kEucText);
  WriteFile(outside("secret"), "root only\n");
  chmod(outside("secret").c_str(), 0600);
  const char* const names[] = {"a.c", "secret.c", "fifo.c", "zero.png", "zero.c"};
  for (const char* name : names) {
    WriteFile(euc(name), kEucText);
    SetTimes(euc(name), kNew);
  }
  std::string swap;
  for (const char* name : names) {
    std::string path = euc(name);
    std::string what = std::string(name) == "secret.c" ? "ln -s " + outside("secret") + " " + path
                       : std::string(name) == "fifo.c" ? "mkfifo " + path
                                                       : "ln -s /dev/zero " + path;
    swap +=
        "[ \"$(readlink /proc/$$/fd/0)\" = " + path + " ] || { rm " + path + "; " + what + "; }; ";
  }
  WriteScript(bin(), "nkf",
              "[ -e " + dir_ / "struck" + " ] || { : >" + dir_ / "struck" + "; " + swap +
                  "}\nexec /usr/bin/nkf \"$@\"\n");
  RunResult struck = RunCommand({"timeout", "60", "env", "PATH=" + bin() + ":" + getenv("PATH"),
                                 "taskset", "-c", OneCpu(), DORVANE_BINARY, euc(), sjis()});
  ASSERT_NE(124, struck.status) << "the run hung";
  RunResult again = RunCommand({"timeout", "60", DORVANE_BINARY, euc(), sjis()});
  ASSERT_NE(124, again.status) << "the next run hung";
  // A file copied before the swap holds what the source held then.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    if (!Exists(sjis(name))) continue;
    std::string bytes = ReadFile(sjis(name));
    EXPECT_TRUE(bytes == kEucText || bytes == ToSjis(dir_ / "sample.c")) << bytes.size();
  }
  EXPECT_EQ(std::string::npos, Joined(ListTree(sjis())).find(".dorvane-"));
}

// --- The roots themselves -------------------------------------------------

// A root that is another user's link would let that user pick the tree;
// the run stops before anything is done. The superuser's own link is fine.
TEST_F(AttackTest, ARootThatIsAnotherUsersLinkStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  WriteFile(euc("a.c"), kEucText);
  WriteFile(outside("b.c"), kSjisText);
  std::string link = dir_ / "link";
  ASSERT_EQ(0, symlink(outside().c_str(), link.c_str()));
  ASSERT_EQ(0, lchown(link.c_str(), kOtherUser, kOtherUser));
  for (const std::string& given : {link, link + "/"}) {
    RunResult run = RunDorvane({euc(), given});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("fale : link owned by another user \"" + given + "\"\n", run.out);
    EXPECT_EQ((std::vector<std::string>{"b.c"}), ListTree(outside()));
    EXPECT_EQ((std::vector<std::string>{"a.c"}), ListTree(euc()));
  }
  // A link on the way to the root counts as much.
  std::string below = link + "/deeper";
  MakeDirs(outside("deeper"));
  RunResult through = RunDorvane({euc(), below});
  EXPECT_EQ(1, through.status);
  EXPECT_EQ("fale : link owned by another user \"" + below + "\"\n", through.out);
  EXPECT_EQ((std::vector<std::string>{"b.c", "deeper/"}), ListTree(outside()));
  rmdir(outside("deeper").c_str());
  ASSERT_EQ(0, lchown(link.c_str(), 0, 0));
  RunResult own = RunDorvane({euc(), link});
  EXPECT_EQ(0, own.status);
  EXPECT_EQ(SortedLines(TransferLine(euc("a.c"), "=>", link + "/a.c") +
                        TransferLine(euc("b.c"), "<=", link + "/b.c")),
            SortedLines(own.out));
}

// An unset variable in a crontab gives an empty root, which is no root. (A
// preview, so that a tool taking it for "/" would still change nothing.)
TEST_F(AttackTest, AnEmptyRootDoesNothing) {
  WriteFile(euc("a.c"), kEucText);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", euc(), ""}, {"-n", "", euc()}}) {
    RunResult run = RunDorvane(args);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("fale : no such directry \"\"\n", run.out);
    EXPECT_EQ((std::vector<std::string>{"a.c"}), ListTree(euc()));
  }
}

// --- What a copy may carry --------------------------------------------------

TEST_F(AttackTest, ACopyNeverCarriesSetIdBitsAndANewFileHonoursTheUmask) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's set-id file needs root";
  WriteFile(euc("id.png"),
            "\x7f"
            "ELF");
  ASSERT_EQ(0, chown(euc("id.png").c_str(), kOtherUser, kOtherUser));
  ASSERT_EQ(0, chmod(euc("id.png").c_str(), 06755));
  WriteFile(euc("dir.png"), "x");
  ASSERT_EQ(0, chmod(euc("dir.png").c_str(), 01777));
  WriteFile(euc("kept.png"), "new");
  SetTimes(euc("kept.png"), kNew);
  WriteFile(sjis("kept.png"), "old");
  SetTimes(sjis("kept.png"), kOld);
  ASSERT_EQ(0, chown(sjis("kept.png").c_str(), kOtherUser, 0));
  ASSERT_EQ(0, chmod(sjis("kept.png").c_str(), 0604));
  RunResult run = RunCommand(
      {"sh", "-c", "umask 027; exec \"$0\" \"$1\" \"$2\"", DORVANE_BINARY, euc(), sjis()});
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_EQ(0750u, Mode(sjis("id.png")));
  EXPECT_EQ(0750u, Mode(sjis("dir.png")));
  struct stat st;
  ASSERT_EQ(0, stat(sjis("id.png").c_str(), &st));
  EXPECT_EQ(kOtherUser, st.st_uid) << "a new copy is its source owner's, without his set-id bits";
  EXPECT_EQ(0604u, Mode(sjis("kept.png")));
  ASSERT_EQ(0, stat(sjis("kept.png").c_str(), &st));
  EXPECT_EQ(kOtherUser, st.st_uid);
  EXPECT_EQ("new", ReadFile(sjis("kept.png")));
}

// A file that is almost all hole takes no more room in the copy. (1 GB, so
// that a copy written out in full fails the test without filling the disk.)
TEST_F(AttackTest, ASparseFileArrivesSparse) {
  const off_t size = 1LL << 30;
  std::string big = euc("big.png");
  WriteFile(big, "start");
  if (truncate(big.c_str(), size) != 0) GTEST_SKIP() << "no sparse file here";
  int fd = open(big.c_str(), O_WRONLY);
  ASSERT_LE(0, fd);
  ASSERT_EQ(3, pwrite(fd, "end", 3, size - 3));
  close(fd);
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(TransferLine(big, "=>", sjis("big.png")), run.out);
  struct stat from, to;
  ASSERT_EQ(0, stat(big.c_str(), &from));
  ASSERT_EQ(0, stat(sjis("big.png").c_str(), &to));
  EXPECT_EQ(from.st_size, to.st_size);
  EXPECT_LE(to.st_blocks, from.st_blocks + 64);
  char head[6] = {}, tail[4] = {};
  fd = open(sjis("big.png").c_str(), O_RDONLY);
  ASSERT_LE(0, fd);
  EXPECT_EQ(5, pread(fd, head, 5, 0));
  EXPECT_EQ(3, pread(fd, tail, 3, size - 3));
  close(fd);
  EXPECT_STREQ("start", head);
  EXPECT_STREQ("end", tail);
}

// A text file is checked and converted in pieces, so no size is too big:
// a sparse one of 256 MB is refused for the NUL bytes it holds, not for its
// size, and a text file over 64 MB arrives.
TEST_F(AttackTest, AHugeTextFileIsRefusedForWhatItHolds) {
  std::string big = euc("big.txt");
  WriteFile(big, "start\n");
  if (truncate(big.c_str(), 256LL << 20) != 0) GTEST_SKIP() << "no sparse file here";
  std::string large = euc("large.txt");
  std::string line = std::string("a ") + kEucText;
  std::string text;
  while (text.size() <= (64u << 20)) text += line;
  WriteFile(large, text);
  RunResult run = Sync();
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(SortedLines(FailLine(big, "=>", sjis("big.txt"), "NUL byte in line 2") +
                        TransferLine(large, "=>", sjis("large.txt"))),
            SortedLines(run.out));
  EXPECT_FALSE(Exists(sjis("big.txt")));
  EXPECT_EQ(ToSjis(large), ReadFile(sjis("large.txt")));
}

// --- The tool's own descriptors and output -----------------------------------

// With standard input, output or error closed, no file of the tool's takes
// their place: every destination holds its converted text and no line.
TEST_F(AttackTest, ClosedStandardDescriptorsNeverReceiveAFile) {
  for (const char* closing : {">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
      names.push_back("f" + std::to_string(i) + ".c");
      WriteFile(euc(names.back()), kEucText);
      SetTimes(euc(names.back()), kNew);
      unlink(sjis(names.back()).c_str());
    }
    RunResult run = RunCommand({"sh", "-c", std::string("exec \"$0\" \"$1\" \"$2\" ") + closing,
                                DORVANE_BINARY, euc(), sjis()});
    EXPECT_EQ(0, run.status) << "the lines went to the null device";
    for (const std::string& name : names)
      EXPECT_EQ(ToSjis(euc(name)), ReadFile(sjis(name))) << name;
    EXPECT_EQ("", Sync().out);
  }
}

// Runs the tool with its standard output on a pipe nobody reads any more.
int RunIntoClosedPipe(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  close(fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) abort();
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A reader that stops early (`| head -1`) ends no run part way: all work is
// done, no temporary file is left, and the status says lines were lost.
TEST_F(AttackTest, AReaderThatStopsEarlyLeavesAllWorkDone) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("f" + std::to_string(i) + (i % 2 ? ".c" : ".png"));
    WriteFile(euc(names.back()), kEucText);
  }
  EXPECT_EQ(2, RunIntoClosedPipe({DORVANE_BINARY, euc(), sjis()}));
  std::vector<std::string> tree = ListTree(sjis());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, tree) << "every file there, no temporary one";
  EXPECT_EQ("", Sync().out);
}

// The tool ignores SIGPIPE; the converter it starts gets the default back.
TEST_F(AttackTest, TheConverterDiesOfSigpipeAsUsual) {
  WriteFile(euc("a.c"), kEucText);
  WriteScript(bin(), "nkf", "kill -PIPE $$\nexec /usr/bin/nkf \"$@\"\n");
  RunResult run = RunDorvane({euc(), sjis()}, bin());
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(FailLine(euc("a.c"), "=>", sjis("a.c"), "nkf failed: killed by signal 13"), run.out);
  EXPECT_FALSE(Exists(sjis("a.c")));
}

// A name cannot forge a line: its control bytes, and the UTF-8 forms of the
// C1 controls and of U+2028 and U+2029, print as \xNN wherever they stand,
// in a Shift_JIS name too; every other byte prints as it is.
TEST_F(AttackTest, ControlBytesInANamePrintEscapedOnOneLine) {
  struct {
    std::string name;
    std::string printed;
  } cases[] = {
      {"line\nbreak\x1b[2J\x7f.c", "line\\x0Abreak\\x1B[2J\\x7F.c"},
      {"nel\xc2\x85.c", "nel\\xC2\\x85.c"},
      {"csi\xc2\x9b"
       "2J\xc2\x80\xc2\x9f.c",
       "csi\\xC2\\x9B2J\\xC2\\x80\\xC2\\x9F.c"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9.c", "ls\\xE2\\x80\\xA8ps\\xE2\\x80\\xA9.c"},
      // U+00A0, U+2027, a C2 and an E2 80 that start nothing escaped, quotes.
      {"\xc2\xa0\xe2\x80\xa7\xc2.\xe2\x80\"q\".c", "\xc2\xa0\xe2\x80\xa7\xc2.\xe2\x80\"q\".c"},
      // Shift_JIS for tsuki: the C2 82 in it is U+0082 to a UTF-8 reader.
      {"\x82\xc2\x82\xab.c", "\x82\\xC2\\x82\xab.c"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    WriteFile(euc(c.name), kEucText);
    expected.push_back(TransferLine(euc(c.printed), "=>", sjis(c.printed), ""));
  }
  WriteFile(sjis("tab\there.c"), kSjisText);
  expected.push_back(TransferLine(euc("tab\\x09here.c"), "<=", sjis("tab\\x09here.c"), ""));
  std::sort(expected.begin(), expected.end());
  RunResult run = Sync();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(expected, SortedLines(run.out));
  for (const auto& c : cases) EXPECT_EQ(ToSjis(euc(c.name)), ReadFile(sjis(c.name)));
}

// --- A file written at the destination at the last moment -------------------

RunResult SyncWritingAtCommit(const std::string& euc, const std::string& sjis,
                              const std::string& bytes) {
  return RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                     "DORVANE_WRITE_AT_COMMIT=" + bytes, DORVANE_BINARY, euc, sjis});
}

// A new file never takes the place of one that has appeared meanwhile, and
// a replacement never that of an edit saved at the last moment. The next
// run takes each as it is then.
TEST_F(AttackTest, AFileWrittenJustBeforeTheCommitIsKept) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing" : "new");
    ForgetRecords();
    WriteFile(euc("a.c"), kEucText);
    SetTimes(euc("a.c"), kNew);
    if (existed) {
      WriteFile(sjis("a.c"), "old\n");
      SetTimes(sjis("a.c"), kOld);
    } else {
      unlink(sjis("a.c").c_str());
    }
    RunResult run = SyncWritingAtCommit(euc(), sjis(), "mine\n");
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(FailLine(euc("a.c"), "=>", sjis("a.c"),
                       existed ? "changed during the transfer; the next run takes it as it is then"
                               : "a file appeared at the destination; it is left as it is"),
              run.out);
    EXPECT_EQ("mine\n", ReadFile(sjis("a.c")));
    EXPECT_EQ((std::vector<std::string>{"a.c"}), ListTree(sjis())) << "no temporary file";
    EXPECT_EQ(TransferLine(euc("a.c"), "<=", sjis("a.c")), Sync().out);
    EXPECT_EQ("mine\n", ReadFile(sjis("a.c")));
  }
}

}  // namespace
