// The tool when reading the trees fails part way: a stat or a directory
// read that fails once, or from one call on, through the preloaded library.
// What could not be read is never taken for missing or older: no newer file
// changes, every pair left as it was has a line that names it, and no
// temporary file of the run's is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "harness.h"

namespace {

// The pairs, by path below each root; each side holds the newer file of some.
const char* const kPairs[] = {"new.c", "back.c", "linked.c", "only.c", "sub/deep.c", "sub/up.c"};

class ListingFaultTest : public TreesTest<> {
 protected:
  // Links make the listing examine entries itself, which it does not do for
  // a regular file whose type the directory gives. Each leads to a file of
  // neither class beside it, which is followed since it is beneath its root.
  void MakeTrees() {
    RunCommand({"rm", "-rf", euc(), sjis()});
    MakeDirs(euc("sub"));
    MakeDirs(sjis("sub"));
    Newer(euc("new.c"), kEucText);
    Older(sjis("new.c"));
    Newer(sjis("back.c"), kSjisText);
    Older(euc("back.c"));
    Newer(euc("linked.c.orig"), kEucText);
    symlink("linked.c.orig", euc("linked.c").c_str());
    Older(sjis("linked.c"));
    Newer(sjis("only.c"), kSjisText);
    Newer(euc("sub/deep.c"), kEucText);
    Older(sjis("sub/deep.c"));
    Newer(sjis("sub/up.c.orig"), kSjisText);
    symlink("up.c.orig", sjis("sub/up.c").c_str());
    Older(euc("sub/up.c"));
    newer_.clear();
    for (const std::string& path : {euc("new.c"), sjis("back.c"), euc("linked.c.orig"),
                                    sjis("only.c"), euc("sub/deep.c"), sjis("sub/up.c.orig")})
      newer_[path] = ReadFile(path);
  }
  static void Newer(const std::string& path, const char* bytes) {
    WriteFile(path, bytes);
    SetTimes(path, kNew);
  }
  static void Older(const std::string& path) {
    WriteFile(path, "old\n");
    SetTimes(path, kOld);
  }

  // One transfer at a time, so that the nth call is the same call each run.
  RunResult Sync(const std::string& call, const std::string& mode, int n) {
    std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                                     "DORVANE_FAIL_CALL=" + call,
                                     "DORVANE_FAIL_" + mode + "=" + std::to_string(n),
                                     "DORVANE_FAIL_COUNT_TO=" + (dir_ / "count")};
    argv.insert(argv.end(), {"taskset", "-c", OneCpu(), DORVANE_BINARY, euc(), sjis()});
    return RunCommand(argv);
  }

  // A run in which every `call` on a path holding `part` fails.
  RunResult SyncFailingOn(const std::string& call, const std::string& part) {
    return RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                       "DORVANE_FAIL_CALL=" + call, "DORVANE_FAIL_PATH=" + part, DORVANE_BINARY,
                       euc(), sjis()});
  }

  // How many calls a run without faults makes.
  int CountCalls(const std::string& call) {
    MakeTrees();
    Sync(call, "AT", 0);
    return std::stoi(ReadFile(dir_ / "count"));
  }

  void ExpectNewerFilesKept() {
    for (const auto& [path, bytes] : newer_) {
      EXPECT_EQ(bytes, ReadFile(path)) << path;
      EXPECT_EQ(kNew, WriteTime(path).tv_sec) << path;
    }
  }

  std::map<std::string, std::string> newer_;
};

// The quoted paths of the failure lines.
std::vector<std::string> FailedPaths(const std::string& out) {
  std::vector<std::string> paths;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    if (line.rfind("fale : ", 0) != 0) continue;
    for (size_t open = line.find('"'); open != std::string::npos;) {
      size_t close = line.find('"', open + 1);
      if (close == std::string::npos) break;
      paths.push_back(line.substr(open + 1, close - open - 1));
      open = line.find('"', close + 1);
    }
  }
  return paths;
}

// A path is named when a failure line names it or a directory above it.
bool Named(const std::vector<std::string>& failed, const std::string& path) {
  for (const std::string& f : failed) {
    if (f == path || (!f.empty() && f.back() == '/' && path.rfind(f, 0) == 0)) return true;
  }
  return false;
}

TEST_F(ListingFaultTest, NoNewerFileChangesAndEveryPairLeftAloneHasALine) {
  for (const char* call : {"fstatat", "readdir", "fstat", "openat"}) {
    int calls = CountCalls(call);
    ASSERT_GT(calls, 0) << call;
    for (const char* mode : {"AT", "FROM"}) {
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::string(call) + " failing " + (mode[0] == 'A' ? "at" : "from") + " call " +
                     std::to_string(n));
        MakeTrees();
        RunResult faulted = Sync(call, mode, n);
        ExpectNewerFilesKept();
        ExpectNoTemporaryFiles(trees_);
        // What a run without the fault still does is what the faulted run
        // left alone; each of those pairs has its line.
        RunResult rest = RunDorvane({euc(), sjis()});
        std::vector<std::string> failed = FailedPaths(faulted.out);
        for (const char* pair : kPairs) {
          if (rest.out.find("\"" + euc(pair) + "\"") == std::string::npos) continue;
          EXPECT_TRUE(Named(failed, euc(pair)) || Named(failed, sjis(pair)))
              << pair << " was left alone without a line:\n"
              << faulted.out;
        }
        // A root that cannot be examined stops the run before anything is
        // done, with status 1; one that cannot be listed is a failure of the run.
        bool root = std::find(failed.begin(), failed.end(), euc()) != failed.end() ||
                    std::find(failed.begin(), failed.end(), sjis()) != failed.end();
        int status = failed.empty() ? 0 : 2;
        if (root && faulted.status == 1) status = 1;
        EXPECT_EQ(status, faulted.status) << faulted.out;
        ExpectNewerFilesKept();
        EXPECT_EQ("", RunDorvane({euc(), sjis()}).out);
        if (HasFailure()) return;
      }
    }
  }
}

// The link the listing could not examine counts as there: its partner,
// older, does not replace it, and the line says why. The listing looks at
// what a link leads to through the link's own descriptor.
TEST_F(ListingFaultTest, AnEntryThatCannotBeExaminedIsReportedAndItsPairLeftAlone) {
  MakeTrees();
  RunResult run = SyncFailingOn("fstat", "euc/linked.c");
  EXPECT_EQ(2, run.status);
  std::string line = FailLine(euc("linked.c"), "<>", sjis("linked.c"),
                              "cannot examine the EUC file: input/output error");
  EXPECT_NE(std::string::npos, run.out.find(line)) << run.out;
  EXPECT_EQ("old\n", ReadFile(sjis("linked.c")));
  ExpectNewerFilesKept();
}

// A side whose times cannot be read might be the newer one.
TEST_F(ListingFaultTest, ASideWhoseTimesCannotBeReadMovesNothing) {
  MakeTrees();
  RunResult run = SyncFailingOn("fstatat", "sjis/back.c");
  EXPECT_EQ(2, run.status);
  std::string line = FailLine(euc("back.c"), "<>", sjis("back.c"),
                              "cannot examine the SJIS file: input/output error");
  EXPECT_NE(std::string::npos, run.out.find(line)) << run.out;
  EXPECT_EQ("old\n", ReadFile(euc("back.c")));
  ExpectNewerFilesKept();
}

}  // namespace
