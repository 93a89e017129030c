// "-n": the lines of a run, with nothing changed on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "harness.h"

namespace {

// Everything a run could change under `root`: each entry's kind, bytes,
// mode and times, directories' included.
std::map<std::string, std::string> Everything(const std::string& root) {
  // Keyed by path, so comparing two snapshots does not depend on the order of listing.
  std::map<std::string, std::string> all;
  for (const std::string& entry : ListTree(root)) {
    // Joined without a separator, so `root` must end in '/'.
    std::string path = root + entry;
    struct stat st;
    // Taken before the bytes are read, so the access time recorded is the one from before this
    // function opens the file. lstat describes a link itself, not its target.
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " +
                        std::to_string(st.st_atim.tv_sec) + "." +
                        std::to_string(st.st_atim.tv_nsec) + " ";
    if (S_ISREG(st.st_mode)) state += ReadQuietly(path);
    all[entry] = state;
  }
  return all;
}

// Each test previews first and then runs the tool on the same trees, because a real run settles
// the work the preview has to report. The two outputs are compared whole, so the order of the
// lines counts too.
class PreviewTest : public TreesTest<> {
 protected:
  // Trees with work of every kind: files either way, new directories nested
  // on both sides, a binary, and files left alone.
  void MakeTrees() {
    // The EUC copy is the newer one, so this pair goes "=>" and replaces "old".
    WriteFile(euc("src/main.c"), kEucText);
    SetTimes(euc("src/main.c"), kNew);
    WriteFile(sjis("src/main.c"), "old");
    SetTimes(sjis("src/main.c"), kOld);
    WriteFile(sjis("doc/readme.txt"), kSjisText);
    WriteFile(euc("new/deeper/a.h"), kEucText);
    WriteFile(euc("new/logo.gif"), "GIF89a");
    WriteFile(sjis("tools/x/y/run.pl"), kSjisText);
    WriteFile(euc("README"), "left alone");
    // A CVS directory is skipped by the walk, but its parent is not: "empty" still has to be
    // created on the SJIS side.
    MakeDirs(euc("empty/CVS"));
  }

  // Runs the preview and expects both trees exactly as they were.
  RunResult Preview() {
    // Access times are part of the snapshots, so even a source that the preview merely reads must
    // look untouched afterwards.
    auto eucBefore = Everything(euc()), sjisBefore = Everything(sjis());
    RunResult preview = RunDorvane({"-n", euc(), sjis()});
    EXPECT_EQ(eucBefore, Everything(euc()));
    EXPECT_EQ(sjisBefore, Everything(sjis()));
    return preview;
  }
};

TEST_F(PreviewTest, PrintsTheLinesOfTheRunAndChangesNothing) {
  MakeTrees();
  RunResult preview = Preview();
  EXPECT_EQ(0, preview.status);
  // Two levels deep on purpose: "new/" does not exist on the SJIS side either, and the preview
  // must go on below a directory it has only announced.
  EXPECT_NE(std::string::npos, preview.out.find("create directry \"" + sjis("new/deeper/") + "\""));
  EXPECT_NE(std::string::npos, preview.out.find(TransferLine(euc("tools/x/y/run.pl"),
                                                             "<=", sjis("tools/x/y/run.pl"))));

  RunResult run = RunDorvane({euc(), sjis()});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(run.out, preview.out);
  EXPECT_EQ(ToSjis(euc("src/main.c")), ReadFile(sjis("src/main.c")));

  // After the real run nothing is left to do, so a second preview prints nothing and returns 0.
  RunResult settled = Preview();
  EXPECT_EQ(0, settled.status);
  EXPECT_EQ("", settled.out);
}

// What a run would fail at, seen before it starts: the same lines, status 2.
TEST_F(PreviewTest, ForeseesWhatTheRunWouldFailAt) {
  MakeTrees();
  WriteFile(euc("kept.c"), kEucText);
  SetTimes(euc("kept.c"), kNew);
  WriteFile(sjis("kept.c"), "keep");
  SetTimes(sjis("kept.c"), kOld);
  // Comes after the write and the times, as the file has to be filled before it is closed to
  // writing. The older time makes this side the destination, which is what brings the read-only
  // check into play.
  chmod(sjis("kept.c").c_str(), 0444);
  WriteFile(euc("shadow.c"), kEucText);
  MakeDirs(sjis("shadow.c"));
  // A directory facing a file of the same name: the SJIS directory cannot be created, hence the
  // "create directry" failure expected below.
  MakeDirs(euc("clash"));
  WriteFile(sjis("clash"), "a file");
  WriteFile(euc("lcd.c"), "int a;\n\x8f\xb0\xa1\n");  // a JIS X 0212 kanji
  WriteFile(sjis("gaiji.txt"), "\xf0\x40\r\n");       // a user-defined character

  RunResult preview = Preview();
  EXPECT_EQ(2, preview.status);
  // Looked for one by one, so that a missing line is named in the failure message; the order is
  // checked by the comparison with the run.
  for (const std::string& line :
       {FailLine(euc("kept.c"), "=>", sjis("kept.c"), "read-only destination"),
        FailLine(euc("shadow.c"), "=>", sjis("shadow.c"), "partner is a directory"),
        "fale : create directry \"" + sjis("clash/") + "\"\n",
        FailLine(euc("lcd.c"), "=>", sjis("lcd.c"), "JIS X 0212 character in line 2"),
        FailLine(euc("gaiji.txt"), "<=", sjis("gaiji.txt"), "user-defined character in line 1")})
    EXPECT_NE(std::string::npos, preview.out.find(line)) << line << preview.out;

  RunResult run = RunDorvane({euc(), sjis()});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(run.out, preview.out);
}

TEST_F(PreviewTest, ForeseesAMissingConverter) {
  MakeTrees();
  std::string bin = dir_ / "bin";
  MakeDirs(bin);
  // PATH is set through env to an empty directory, so the tool finds no nkf while the test's own
  // PATH stays as it is for the helpers.
  auto without = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "PATH=" + bin, DORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  };
  // Preview() cannot pass a PATH of its own, so the snapshots are taken here around the call.
  auto eucBefore = Everything(euc()), sjisBefore = Everything(sjis());
  RunResult preview = without({"-n", euc(), sjis()});
  EXPECT_EQ(eucBefore, Everything(euc()));
  EXPECT_EQ(sjisBefore, Everything(sjis()));
  EXPECT_EQ(2, preview.status);
  EXPECT_NE(std::string::npos,
            preview.out.find(FailLine(euc("src/main.c"), "=>", sjis("src/main.c"),
                                      "nkf not found: install it or put it on PATH")))
      << preview.out;

  RunResult run = without({euc(), sjis()});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(run.out, preview.out);
}

}  // namespace
