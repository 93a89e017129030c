// Names that differ in case alone, on a case-sensitive destination and on
// one that folds case (an ext4 casefold directory). A name pairs across
// case only where each side has it once; no file ever lands on a file of
// another spelling, and the lines and trees are the same on one CPU and
// on many.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "harness.h"

namespace {

struct File {
  const char* name;
  bool newer;
};

// The lines use the names below each root: "E" => "S", or a twin line.
struct CaseGroup {
  const char* title;
  std::vector<File> euc;
  std::vector<File> sjis;
  std::vector<std::vector<std::string>> lines;   // {euc, arrow, sjis}, arrow "twin" for a twin line
  std::vector<std::vector<std::string>> folded;  // where the SJIS side folds case
  bool sjisTwins;                                // the SJIS side itself holds twins
};

const CaseGroup kCaseGroups[] = {
    {"two EUC twins and one SJIS file",
     {{"A.c", false}, {"a.c", true}},
     {{"a.c", false}},
     {{"A.c", "=>", "A.c"}, {"a.c", "=>", "a.c"}},
     {{"A.c", "twin", "A.c"}, {"a.c", "=>", "a.c"}},
     false},
    {"one name on each side, spelt differently",
     {{"Readme.TXT", true}},
     {{"README.txt", false}},
     {{"Readme.TXT", "=>", "README.txt"}},
     {{"Readme.TXT", "=>", "README.txt"}},
     false},
    {"the newer SJIS file and two EUC twins",
     {{"A.c", false}, {"a.c", false}},
     {{"a.c", true}},
     {{"A.c", "=>", "A.c"}, {"a.c", "<=", "a.c"}},
     {{"A.c", "twin", "A.c"}, {"a.c", "<=", "a.c"}},
     false},
    {"one EUC file and two SJIS twins",
     {{"A.c", true}},
     {{"a.c", false}, {"a.C", false}},
     {{"A.c", "=>", "A.c"}, {"a.c", "<=", "a.c"}, {"a.C", "<=", "a.C"}},
     {},
     true},
};

std::string Line(const std::string& euc, const std::string& arrow, const std::string& sjis) {
  if (arrow != "twin") return TransferLine(euc, arrow.c_str(), sjis);
  return FailLine(euc, "=>", sjis, "another file differs only in case");
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const std::string& entry : ListTree(root)) files[entry] = ReadFile(root + "/" + entry);
  return files;
}

class CaseGroupTest : public TreesTest<> {
 protected:
  void Make(const CaseGroup& c) {
    // The SJIS root is emptied, not made again: it may carry the casefold mark.
    MakeDirs(sjis());
    RunCommand({"sh", "-c", "rm -rf \"$1\" && mkdir -p \"$1\" && find \"$2\" -mindepth 1 -delete",
                "sh", euc(), sjis()});
    ForgetRecords();
    for (const File& f : c.euc) Write(euc(f.name), kEucText, f.newer);
    for (const File& f : c.sjis) Write(sjis(f.name), kSjisText, f.newer);
  }
  static void Write(const std::string& path, const char* bytes, bool newer) {
    WriteFile(path, std::string(bytes) + path.substr(path.rfind('/') + 1) + "\n");
    SetTimes(path, newer ? kNew : kOld);
  }
  std::string Expected(const std::vector<std::vector<std::string>>& lines) const {
    std::string out;
    for (const auto& l : lines) out += Line(euc(l[0]), l[1], sjis(l[2]));
    return out;
  }

  // Two runs from the same trees, on one CPU and on every CPU: the same
  // lines in the same order, the same trees; then a second run.
  void Check(const CaseGroup& c, const std::vector<std::vector<std::string>>& lines) {
    SCOPED_TRACE(c.title);
    Make(c);
    std::map<std::string, std::string> eucBefore = Contents(euc());
    RunResult one = RunDorvane({euc(), sjis()}, "", OneCpu());
    std::map<std::string, std::string> eucAfter = Contents(euc()), sjisAfter = Contents(sjis());
    EXPECT_EQ(SortedLines(Expected(lines)), SortedLines(one.out));
    // No EUC file lost its bytes unless its own spelling brought newer ones.
    for (const auto& [name, bytes] : eucBefore) {
      bool updated = std::any_of(lines.begin(), lines.end(),
                                 [&](const auto& l) { return l[0] == name && l[1] == "<="; });
      if (!updated) {
        EXPECT_EQ(bytes, eucAfter[name]) << name;
      }
    }
    for (const auto& l : lines) {
      if (l[1] == "=>") {
        EXPECT_EQ(ToSjis(euc(l[0])), sjisAfter[l[2]]) << l[2];
      } else if (l[1] == "<=") {
        EXPECT_EQ(ToEuc(sjis(l[2])), eucAfter[l[0]]) << l[0];
      }
    }
    Make(c);
    RunResult many = RunDorvane({euc(), sjis()});
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(eucAfter, Contents(euc()));
    EXPECT_EQ(sjisAfter, Contents(sjis()));
    // Only the twin lines come again, each on every run.
    std::string twins;
    for (const auto& l : lines) {
      if (l[1] == "twin") twins += Line(euc(l[0]), l[1], sjis(l[2]));
    }
    EXPECT_EQ(SortedLines(twins), SortedLines(RunDorvane({euc(), sjis()}).out));
    EXPECT_EQ(eucAfter, Contents(euc()));
    EXPECT_EQ(sjisAfter, Contents(sjis()));
  }
};

TEST_F(CaseGroupTest, OnACaseSensitiveDestinationEachNameGoesToItsOwnSpelling) {
  for (const CaseGroup& c : kCaseGroups) Check(c, c.lines);
}

// ext4 folds case in a directory marked +F on a file system made with the
// casefold feature; the kernel needs Unicode support for it.
TEST_F(CaseGroupTest, WhereTheDestinationFoldsCaseATwinGetsALineEveryRun) {
  if (geteuid() != 0) GTEST_SKIP() << "loop-mounting an ext4 image needs root";
  std::string image = dir_ / "casefold.img", mount = dir_ / "casefold";
  MakeDirs(mount);
  WriteFile(image, "");
  if (truncate(image.c_str(), 16 << 20) != 0) GTEST_SKIP() << "no room for an ext4 image";
  auto shell = [](const std::string& script, const std::string& a, const std::string& b) {
    return RunCommand({"sh", "-c", script, "sh", a, b}).status;
  };
  if (shell("mkfs.ext4 -q -F -O casefold \"$1\" >/dev/null 2>&1", image, "") != 0)
    GTEST_SKIP() << "mkfs.ext4 cannot make a casefold file system here";
  if (shell("mount -o loop \"$1\" \"$2\" 2>/dev/null", image, mount) != 0)
    GTEST_SKIP() << "this kernel cannot mount an ext4 casefold file system";
  MakeDirs(mount + "/sjis");
  bool folds = shell("chattr +F \"$1\" 2>/dev/null && touch \"$1/X\" && test -e \"$1/x\"",
                     mount + "/sjis", "") == 0;
  unlink((mount + "/sjis/X").c_str());
  if (!folds) {
    shell("umount \"$1\"", mount, "");
    GTEST_SKIP() << "the kernel does not fold case in an ext4 directory (chattr +F)";
  }
  trees_ = Trees(dir_.path(), mount + "/sjis");
  for (const CaseGroup& c : kCaseGroups) {
    if (!c.sjisTwins) Check(c, c.folded);
  }
  shell("umount \"$1\"", mount, "");
}

}  // namespace
