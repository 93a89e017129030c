// The tool under faults: a converter that dies, a disk that fills, another
// process changing the trees, permissions it lacks, roots that make no pair.
// In each case it must not crash, leave no destination partial, say which
// transfer did not happen and why, exit with status 2, and bring the trees
// into step on the next run once the fault is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>

#include "harness.h"

namespace {

// A file as a user would check it after a run.
struct FileState {
  std::string bytes;
  struct timespec written;
};

FileState StateOf(const std::string& path) { return FileState{ReadFile(path), WriteTime(path)}; }

void ExpectSame(const FileState& before, const std::string& path) {
  ASSERT_TRUE(Exists(path)) << path;
  EXPECT_EQ(before.bytes, ReadFile(path)) << path;
  EXPECT_EQ(before.written.tv_sec, WriteTime(path).tv_sec) << path;
  EXPECT_EQ(before.written.tv_nsec, WriteTime(path).tv_nsec) << path;
}

// `to` holds what the real converter makes of `from`, with its times.
void ExpectConverted(const std::string& from, const std::string& to, bool toSjis) {
  ASSERT_TRUE(Exists(to)) << to;
  EXPECT_EQ(toSjis ? ToSjis(from) : ToEuc(from), ReadFile(to)) << to;
  ExpectSameTimes(from, to);
}

// A further run, with the real converter, finds nothing to do.
void ExpectSettles(const Trees& trees) {
  RunResult again = trees.Sync();
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("", again.out);
}

std::string ToSjisLine(const std::string& euc, const std::string& sjis) {
  return TransferLine(euc, "=>", sjis);
}
std::string ToEucLine(const std::string& euc, const std::string& sjis) {
  return TransferLine(euc, "<=", sjis);
}

// The text of the file a fault strikes during.
const std::string kMainText = std::string(kEucText) + "/* main.c */\n";

// --- The converter dies or fails -----------------------------------------

struct ConverterFault {
  const char* name;
  const char* script;  // the text comes on its standard input
  const char* reason;
};

const ConverterFault kConverterFaults[] = {
    {"killed mid-output", "/usr/bin/nkf \"$@\" | head -c 5\nkill -KILL $$\n",
     "nkf failed: killed by signal 9"},
    {"terminated mid-output", "/usr/bin/nkf \"$@\" | head -c 5\nkill -TERM $$\n",
     "nkf failed: killed by signal 15"},
    {"killed after all output", "/usr/bin/nkf \"$@\"\nkill -KILL $$\n",
     "nkf failed: killed by signal 9"},
    {"exit status 3 after all output", "/usr/bin/nkf \"$@\"\nexit 3\n",
     "nkf failed: exit status 3"},
};

// Which transfer the converter is asked for, and whether a destination
// already stands there.
struct ConverterJob {
  const char* name;
  bool toSjis;
  bool replaces;
};

const ConverterJob kConverterJobs[] = {
    {"new SJIS file", true, false},
    {"SJIS file replaced", true, true},
    {"new EUC file", false, false},
    {"EUC file replaced", false, true},
};

TEST(ConverterFaultTest, DestinationKeptUntilAConverterSucceeds) {
  for (const ConverterFault& fault : kConverterFaults) {
    for (const ConverterJob& job : kConverterJobs) {
      SCOPED_TRACE(std::string(fault.name) + ", " + job.name);
      TempDir dir;
      Trees trees(dir.path());
      std::string from = job.toSjis ? trees.euc("main.c") : trees.sjis("main.c");
      std::string to = job.toSjis ? trees.sjis("main.c") : trees.euc("main.c");
      WriteFile(from, job.toSjis ? kEucText : kSjisText);
      SetTimes(from, kNew);
      if (job.replaces) {
        WriteFile(to, "old\n");
        SetTimes(to, kOld);
      }
      FileState before = StateOf(to);
      trees.FakeConverter(fault.script);

      RunResult run = trees.Sync(trees.bin());
      EXPECT_EQ(2, run.status);
      EXPECT_EQ(FailLine(trees.euc("main.c"), job.toSjis ? "=>" : "<=", trees.sjis("main.c"),
                         fault.reason),
                run.out);
      if (job.replaces) {
        ExpectSame(before, to);
      } else {
        EXPECT_FALSE(Exists(to));
      }
      ExpectNoTemporaryFiles(trees);

      RunResult next = trees.Sync();
      EXPECT_EQ(job.toSjis ? ToSjisLine(trees.euc("main.c"), trees.sjis("main.c"))
                           : ToEucLine(trees.euc("main.c"), trees.sjis("main.c")),
                next.out);
      ExpectConverted(from, to, job.toSjis);
      ExpectSettles(trees);
    }
  }
}

// The tool itself dies while its converter writes: the temporary file stays
// behind, but no destination is partial and the leftover is never carried.
TEST(ConverterFaultTest, ToolKilledMidConversionLeavesNoPartialDestination) {
  TempDir dir;
  Trees trees(dir.path());
  WriteFile(trees.euc("main.c"), kEucText);
  SetTimes(trees.euc("main.c"), kNew);
  WriteFile(trees.sjis("main.c"), "old\n");
  SetTimes(trees.sjis("main.c"), kOld);
  FileState before = StateOf(trees.sjis("main.c"));
  trees.FakeConverter("head -c 5\nkill -KILL $PPID\n");

  RunResult run = trees.Sync(trees.bin());
  EXPECT_EQ(128 + SIGKILL, run.status);
  ExpectSame(before, trees.sjis("main.c"));
  std::vector<std::string> left = ListTree(trees.sjis());
  ASSERT_EQ(2u, left.size());
  EXPECT_EQ(0u, left[0].find(".dorvane-")) << left[0];

  RunResult next = trees.Sync();
  EXPECT_EQ(ToSjisLine(trees.euc("main.c"), trees.sjis("main.c")), next.out);
  ExpectConverted(trees.euc("main.c"), trees.sjis("main.c"), true);
  for (const std::string& entry : ListTree(trees.euc()))
    EXPECT_EQ(std::string::npos, entry.find(".dorvane-")) << entry;
  ExpectSettles(trees);
}

// --- The disk fills -------------------------------------------------------

class DiskFullTest : public testing::Test {
 protected:
  void SetUp() override {
    mount_ = dir_ / "small";
    MakeDirs(mount_);
    if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
  }
  void Grow() { ASSERT_EQ(0, mount("tmpfs", mount_.c_str(), "tmpfs", MS_REMOUNT, "size=4m")); }

  TempDir dir_;
  std::string mount_;
  bool mounted_ = false;
};

TEST_F(DiskFullTest, EveryDestinationWholeOrAbsentThenInStepOnceThereIsRoom) {
  Trees trees(mount_);
  std::string text;
  while (text.size() < 7000) text += kEucText;
  const std::vector<std::string> names = {"a.txt", "b.c", "c.png", "d.h", "e.gif", "f.java"};
  for (size_t i = 0; i < names.size(); ++i) {
    WriteFile(trees.euc(names[i]), text + std::to_string(i));
    SetTimes(trees.euc(names[i]), kNew + static_cast<time_t>(i));
  }
  WriteFile(trees.sjis("a.txt"), "old\n");
  SetTimes(trees.sjis("a.txt"), kOld);
  FileState oldA = StateOf(trees.sjis("a.txt"));

  RunResult full = trees.Sync();
  EXPECT_EQ(2, full.status);
  ExpectNoTemporaryFiles(trees);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string to = trees.sjis(name);
    bool printed = full.out.find(ToSjisLine(trees.euc(name), to)) != std::string::npos;
    bool failed =
        full.out.find(FailLine(trees.euc(name), "=>", to,
                               "cannot write the destination: no space left on device")) !=
        std::string::npos;
    EXPECT_NE(printed, failed) << full.out;
    bool binary = name.find(".png") != std::string::npos || name.find(".gif") != std::string::npos;
    if (printed) {
      EXPECT_EQ(binary ? ReadFile(trees.euc(name)) : ToSjis(trees.euc(name)), ReadFile(to));
      ExpectSameTimes(trees.euc(name), to);
    } else if (name == "a.txt") {
      ExpectSame(oldA, to);
    } else {
      EXPECT_FALSE(Exists(to));
    }
  }
  ASSERT_NE(std::string::npos, full.out.find("=>")) << "nothing fitted at all";
  ASSERT_NE(std::string::npos, full.out.find("fale : ")) << "the disk never filled";

  Grow();
  trees.Sync();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    bool binary = name.find(".png") != std::string::npos || name.find(".gif") != std::string::npos;
    if (binary) {
      EXPECT_EQ(ReadFile(trees.euc(name)), ReadFile(trees.sjis(name)));
      ExpectSameTimes(trees.euc(name), trees.sjis(name));
    } else {
      ExpectConverted(trees.euc(name), trees.sjis(name), true);
    }
  }
  ExpectSettles(trees);
}

// --- Another process changes the trees while the converter runs ------------

// What the other process does, once, just before the real converter starts
// on main.c.
struct Interference {
  const char* name;
  const char* dir;  // where main.c lies on both sides
  bool sjisExists;  // whether sjis main.c stands there before the run
  std::function<std::string(const Trees&)> action;
  std::function<void(const Trees&)> afterRun;      // nothing lost
  std::function<void(const Trees&)> afterSettled;  // and the trees in step
  std::function<std::string(const Trees&)> steadyOut = [](const Trees&) { return ""; };
  // A change to a directory the walk listed but has not yet entered lands
  // there only when one transfer runs at a time; with several, the walk has
  // handed that directory's files out while main.c still converts.
  bool oneAtATime = false;
};

void NothingToCheck(const Trees&) {}

const Interference kInterferences[] = {
    {"source edited", "", true,
     [](const Trees& t) { return "printf 'new\\n' >" + t.euc("main.c"); }, NothingToCheck,
     [](const Trees& t) { ExpectConverted(t.euc("main.c"), t.sjis("main.c"), true); }},
    {"source removed", "", true, [](const Trees& t) { return "rm " + t.euc("main.c"); },
     [](const Trees& t) { EXPECT_EQ("old\n", ReadFile(t.sjis("main.c"))); },
     [](const Trees& t) { ExpectConverted(t.sjis("main.c"), t.euc("main.c"), false); }},
    {"source replaced by a directory", "", true,
     [](const Trees& t) { return "rm " + t.euc("main.c") + "; mkdir " + t.euc("main.c"); },
     [](const Trees& t) { EXPECT_EQ("old\n", ReadFile(t.sjis("main.c"))); },
     [](const Trees& t) { EXPECT_EQ("old\n", ReadFile(t.sjis("main.c"))); },
     // A directory against a file of the same name is reported on every run,
     // and so is the file's own pair.
     [](const Trees& t) {
       return "fale : create directry \"" + t.sjis("main.c/") + "\"\n" +
              FailLine(t.euc("main.c"), "<=", t.sjis("main.c"), "partner is a directory");
     }},
    {"destination edited", "", true,
     [](const Trees& t) { return "printf 'edited\\n' >" + t.sjis("main.c"); },
     [](const Trees& t) { EXPECT_EQ("edited\n", ReadFile(t.sjis("main.c"))); },
     [](const Trees& t) { ExpectConverted(t.sjis("main.c"), t.euc("main.c"), false); }},
    {"destination created", "", false,
     [](const Trees& t) { return "printf 'mine\\n' >" + t.sjis("main.c"); },
     [](const Trees& t) { EXPECT_EQ("mine\n", ReadFile(t.sjis("main.c"))); },
     [](const Trees& t) { ExpectConverted(t.sjis("main.c"), t.euc("main.c"), false); }},
    {"destination replaced by a directory", "", true,
     [](const Trees& t) { return "rm " + t.sjis("main.c") + "; mkdir " + t.sjis("main.c"); },
     NothingToCheck, [](const Trees& t) { EXPECT_EQ(kMainText, ReadFile(t.euc("main.c"))); },
     // So is a file against a directory, whichever is newer.
     [](const Trees& t) {
       return FailLine(t.euc("main.c"), "=>", t.sjis("main.c"), "partner is a directory");
     }},
    {"destination directory removed", "sub/", true,
     [](const Trees& t) { return "rm -r " + t.sjis("sub"); }, NothingToCheck,
     [](const Trees& t) { ExpectConverted(t.euc("sub/main.c"), t.sjis("sub/main.c"), true); }},
    {"listed directory removed", "", true, [](const Trees& t) { return "rm -r " + t.euc("other"); },
     [](const Trees& t) { EXPECT_EQ(kSjisText, ReadFile(t.sjis("other/y.c"))); },
     [](const Trees& t) { ExpectConverted(t.sjis("other/y.c"), t.euc("other/y.c"), false); },
     [](const Trees&) { return std::string(); }, true},
    {"listed directory replaced by a file", "", true,
     [](const Trees& t) { return "rm -r " + t.euc("other") + "; echo >" + t.euc("other"); },
     [](const Trees& t) { EXPECT_EQ(kSjisText, ReadFile(t.sjis("other/y.c"))); },
     [](const Trees& t) { EXPECT_EQ(kSjisText, ReadFile(t.sjis("other/y.c"))); },
     [](const Trees&) { return std::string(); }, true},
};

TEST(InterferenceTest, NothingLostAndInStepOnTheNextRun) {
  for (const Interference& fault : kInterferences) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    Trees trees(dir.path());
    std::string file = std::string(fault.dir) + "main.c";
    WriteFile(trees.euc(file), kMainText);
    SetTimes(trees.euc(file), kNew);
    if (fault.sjisExists) {
      WriteFile(trees.sjis(file), "old\n");
      SetTimes(trees.sjis(file), kOld);
    }
    WriteFile(trees.euc("other/z.txt"), kEucText);
    WriteFile(trees.sjis("other/y.c"), kSjisText);
    // Only during main.c's conversion, told by its text, whichever
    // conversions run beside it.
    std::string input = dir / "input.$$";
    trees.FakeConverter("cat >" + input + "\nif grep -q main.c " + input + " && [ ! -e " +
                        dir / "done" + " ]; then : >" + dir / "done" + "; " + fault.action(trees) +
                        "; fi\n/usr/bin/nkf \"$@\" <" + input + "\ns=$?\nrm " + input +
                        "\nexit $s\n");

    // Whatever the other process did, what did not happen says so.
    RunResult run = trees.Sync(trees.bin(), fault.oneAtATime ? OneCpu() : "");
    EXPECT_EQ(2, run.status);
    EXPECT_NE(std::string::npos, run.out.find("fale : ")) << run.out;
    fault.afterRun(trees);
    ExpectNoTemporaryFiles(trees);

    trees.Sync();
    fault.afterSettled(trees);
    ExpectNoTemporaryFiles(trees);
    RunResult settled = trees.Sync();
    EXPECT_EQ(fault.steadyOut(trees), settled.out);
    EXPECT_EQ(settled.out.empty() ? 0 : 2, settled.status);
  }
}

// --- Directories and files the caller may not read or write ----------------

// Runs the tool as nobody, as a user without privileges would. The tool is
// run from a copy beside the trees, since nobody may not reach the build.
RunResult SyncAsNobody(const Trees& trees) {
  return RunCommand({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     trees.bin() + "/Dorvane", trees.euc(), trees.sjis()});
}

void RunOrFail(const std::vector<std::string>& argv) { ASSERT_EQ(0, RunCommand(argv).status); }

struct AccessFault {
  const char* name;
  std::function<void(const Trees&)> setUp;  // then every path is given to nobody
  std::function<void(const Trees&)> deny;
  std::function<std::string(const Trees&)> expectedOut;
  std::function<void(const Trees&)> allow;
};

void WriteNewerEuc(const Trees& t, const std::string& relative) {
  WriteFile(t.euc(relative), kEucText);
  SetTimes(t.euc(relative), kNew);
}
void WriteOlderSjis(const Trees& t, const std::string& relative) {
  WriteFile(t.sjis(relative), "old\n");
  SetTimes(t.sjis(relative), kOld);
}

const AccessFault kAccessFaults[] = {
    {"EUC directory unreadable",
     [](const Trees& t) {
       WriteNewerEuc(t, "sub/a.c");
       WriteOlderSjis(t, "sub/a.c");
       WriteFile(t.sjis("sub/b.c"), kSjisText);
     },
     [](const Trees& t) { chmod(t.euc("sub").c_str(), 0300); },
     [](const Trees& t) { return "fale : read directry \"" + t.euc("sub/") + "\"\n"; },
     [](const Trees& t) { chmod(t.euc("sub").c_str(), 0755); }},
    {"SJIS directory unreadable",
     [](const Trees& t) {
       WriteNewerEuc(t, "sub/a.c");
       WriteOlderSjis(t, "sub/a.c");
       WriteFile(t.sjis("sub/b.c"), kSjisText);
     },
     [](const Trees& t) { chmod(t.sjis("sub").c_str(), 0300); },
     [](const Trees& t) { return "fale : read directry \"" + t.sjis("sub/") + "\"\n"; },
     [](const Trees& t) { chmod(t.sjis("sub").c_str(), 0755); }},
    {"sources unreadable",
     [](const Trees& t) {
       WriteNewerEuc(t, "a.c");
       WriteFile(t.euc("b.png"), std::string("\x89PNG\r\n\x1a\n\0", 9));
     },
     [](const Trees& t) {
       chmod(t.euc("a.c").c_str(), 0200);
       chmod(t.euc("b.png").c_str(), 0200);
     },
     [](const Trees& t) {
       return FailLine(t.euc("a.c"), "=>", t.sjis("a.c"), "source unreadable: permission denied") +
              FailLine(t.euc("b.png"), "=>", t.sjis("b.png"),
                       "source unreadable: permission denied");
     },
     [](const Trees& t) {
       chmod(t.euc("a.c").c_str(), 0644);
       chmod(t.euc("b.png").c_str(), 0644);
     }},
    {"destination directory unwritable",
     [](const Trees& t) {
       WriteNewerEuc(t, "sub/a.c");
       MakeDirs(t.euc("sub/d"));
       MakeDirs(t.sjis("sub"));
     },
     [](const Trees& t) { chmod(t.sjis("sub").c_str(), 0555); },
     [](const Trees& t) {
       return "fale : create directry \"" + t.sjis("sub/d/") + "\"\n" +
              FailLine(t.euc("sub/a.c"), "=>", t.sjis("sub/a.c"),
                       "destination directory not writable: permission denied");
     },
     [](const Trees& t) { chmod(t.sjis("sub").c_str(), 0755); }},
    {"destination owned by another user",
     [](const Trees& t) {
       WriteNewerEuc(t, "a.c");
       WriteOlderSjis(t, "a.c");
     },
     [](const Trees& t) {
       RunOrFail({"chown", "root:root", t.sjis("a.c")});
     },
     [](const Trees& t) {
       return FailLine(t.euc("a.c"), "=>", t.sjis("a.c"),
                       "destination not writable: permission denied");
     },
     [](const Trees& t) {
       RunOrFail({"chown", "nobody:nogroup", t.sjis("a.c")});
     }},
};

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every file of both trees with its bytes and write time.
std::vector<std::pair<std::string, FileState>> Files(const Trees& t) {
  std::vector<std::pair<std::string, FileState>> files;
  for (const std::string& root : {t.euc(), t.sjis()}) {
    if (!IsDirectory(root)) continue;
    for (const std::string& entry : ListTree(root)) {
      if (entry.back() != '/') files.push_back({root + entry, StateOf(root + entry)});
    }
  }
  return files;
}

// Every file has its partner on the other side, with the same write time.
void ExpectPaired(const Trees& t) {
  for (const auto& [from, to] : {std::pair{t.euc(), t.sjis()}, std::pair{t.sjis(), t.euc()}}) {
    for (const std::string& entry : ListTree(from)) {
      if (entry.back() == '/') continue;
      ASSERT_TRUE(Exists(to + entry)) << to + entry;
      ExpectSameTimes(from + entry, to + entry);
    }
  }
}

TEST(AccessTest, WhatCannotBeReadOrWrittenIsLeftAloneAndRetried) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  for (const AccessFault& fault : kAccessFaults) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    Trees trees(dir.path());
    fault.setUp(trees);
    RunOrFail({"cp", DORVANE_BINARY, trees.bin() + "/Dorvane"});
    RunOrFail({"chown", "-R", "nobody:nogroup", dir.path()});
    auto before = Files(trees);
    fault.deny(trees);

    RunResult run = SyncAsNobody(trees);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(SortedLines(fault.expectedOut(trees)), SortedLines(run.out));
    fault.allow(trees);
    for (const auto& [path, state] : before) ExpectSame(state, path);
    ExpectNoTemporaryFiles(trees);

    EXPECT_EQ(0, SyncAsNobody(trees).status);
    ExpectPaired(trees);
    RunResult settled = SyncAsNobody(trees);
    EXPECT_EQ("", settled.out);
  }
}

// --- A step after the content fails ----------------------------------------

// One system call that fails in the tool, through the preloaded library.
struct MetadataFault {
  const char* name;
  const char* call;
  const char* pathPart;  // relative to the top directory; null for any
  bool afterTempFile;    // only once the temporary file exists
  bool replaces;         // a destination stands there before the run
  bool readOnlySource;
  const char* reason;
  const char* arrow = "=>";  // "<>": the pair is left alone both ways
};

// Each would leave a destination wrong for good if the transfer went on:
// newer than its source (and sent back over it next run), writable where the
// source is read-only, or with mode 0600.
const MetadataFault kMetadataFaults[] = {
    {"times of the temporary file", "futimens", nullptr, false, true, false,
     "cannot set the times: input/output error"},
    {"mode of a read-only source's copy", "fchmod", nullptr, false, true, true,
     "cannot set the mode: input/output error"},
    {"mode of the temporary file", "fchmod", nullptr, false, true, false,
     "cannot set the mode: input/output error"},
    // Which side is newer cannot be told: nothing moves either way.
    {"the destination examined", "fstatat", "sjis/main.c", false, true, false,
     "cannot examine the SJIS file: input/output error", "<>"},
    {"the temporary file examined", "fstat", nullptr, true, false, false,
     "cannot write the destination: input/output error"},
};

RunResult SyncFailingCall(const Trees& trees, const std::string& top, const MetadataFault& fault) {
  std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                                   std::string("DORVANE_FAIL_CALL=") + fault.call};
  if (fault.pathPart) argv.push_back("DORVANE_FAIL_PATH=" + top + "/" + fault.pathPart);
  if (fault.afterTempFile) argv.push_back("DORVANE_FAIL_ARMED_BY=openat");
  argv.insert(argv.end(), {DORVANE_BINARY, trees.euc(), trees.sjis()});
  return RunCommand(argv);
}

TEST(MetadataFaultTest, AFailedStepAbandonsTheTransferAndTheNextRunMakesItWhole) {
  for (const MetadataFault& fault : kMetadataFaults) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    Trees trees(dir.path());
    std::string target = trees.sjis("main.c");
    WriteNewerEuc(trees, "main.c");
    if (fault.readOnlySource) chmod(trees.euc("main.c").c_str(), 0444);
    if (fault.replaces) {
      WriteFile(target, "old\n");
      SetTimes(target, kOld);
      chmod(target.c_str(), 0640);
    }
    FileState before = StateOf(target);

    RunResult run = SyncFailingCall(trees, dir.path(), fault);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(FailLine(trees.euc("main.c"), fault.arrow, trees.sjis("main.c"), fault.reason),
              run.out);
    if (fault.replaces) {
      ExpectSame(before, target);
      EXPECT_EQ(0640u, Mode(target));
    } else {
      EXPECT_FALSE(Exists(trees.sjis("main.c")));
    }
    ExpectNoTemporaryFiles(trees);

    RunResult next = trees.Sync();
    EXPECT_EQ(0, next.status);
    EXPECT_EQ(ToSjisLine(trees.euc("main.c"), trees.sjis("main.c")), next.out);
    ExpectConverted(trees.euc("main.c"), target, true);
    mode_t mode = fault.replaces ? 0640u : Mode(trees.euc("main.c"));
    if (fault.readOnlySource) mode &= ~0222u;
    EXPECT_EQ(mode, Mode(target));
    ExpectSettles(trees);
  }
}

// --- A directory the run makes ------------------------------------------------

// A directory the run made but could not open, look at or give its mode is
// not left for the next run to walk into as if it were the user's: it is
// removed again, the line says it was not made, and the next run makes it.
TEST(DirectoryFaultTest, ADirectoryWhoseSetUpFailsIsRemovedAndMadeByTheNextRun) {
  for (const char* call : {"openat", "fstat", "fchmod"}) {
    SCOPED_TRACE(call);
    TempDir dir;
    Trees trees(dir.path());
    WriteNewerEuc(trees, "d/main.c");
    RunResult run = RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                                std::string("DORVANE_FAIL_CALL=") + call,
                                "DORVANE_FAIL_PATH=" + trees.sjis("d"), DORVANE_BINARY, trees.euc(),
                                trees.sjis()});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("fale : create directry \"" + trees.sjis("d/") + "\"\n", run.out);
    EXPECT_EQ(std::vector<std::string>{}, ListTree(trees.sjis()));

    RunResult next = trees.Sync();
    EXPECT_EQ(0, next.status);
    EXPECT_EQ("create directry \"" + trees.sjis("d/") + "\"\n" +
                  ToSjisLine(trees.euc("d/main.c"), trees.sjis("d/main.c")),
              next.out);
    ExpectConverted(trees.euc("d/main.c"), trees.sjis("d/main.c"), true);
  }
}

// A directory moved out of its tree in the moment between its open and
// anything the tool learns of it afterwards (here its first look through
// the new descriptor) is still found moved: where it must be is known from
// its parent, never read after the open. It is not listed, nothing lands in
// it, and the next run makes the directories afresh.
TEST(DirectoryFaultTest, ADirectoryMovedJustAfterItsOpenIsFoundMoved) {
  TempDir dir;
  Trees trees(dir.path());
  WriteNewerEuc(trees, "p/d/main.c");
  MakeDirs(trees.sjis("p/d"));
  std::string outside = dir / "outside";
  MakeDirs(outside);
  RunResult run =
      RunCommand({"env", std::string("LD_PRELOAD=") + DORVANE_FAIL_CALL_LIBRARY,
                  "DORVANE_STRIKE_CALL=fstat", "DORVANE_STRIKE_PATH=" + trees.sjis("p/d"),
                  "DORVANE_STRIKE_RUN=mv " + trees.sjis("p") + " " + outside + "/p", DORVANE_BINARY,
                  trees.euc(), trees.sjis()});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("fale : read directry \"" + trees.sjis("p/d/") + "\"\n", run.out);
  EXPECT_EQ((std::vector<std::string>{"p/", "p/d/"}), ListTree(outside));

  RunResult next = trees.Sync();
  EXPECT_EQ(0, next.status);
  ExpectConverted(trees.euc("p/d/main.c"), trees.sjis("p/d/main.c"), true);
}

// --- The tool's own output ---------------------------------------------------

// A run whose lines cannot be written is no success, though its transfers
// were done.
TEST(OutputTest, OutputThatCannotBeWrittenMakesStatus2) {
  TempDir dir;
  Trees trees(dir.path());
  WriteNewerEuc(trees, "main.c");
  RunResult run =
      RunCommand({"sh", "-c", std::string("exec ") + DORVANE_BINARY + " \"$0\" \"$1\" >/dev/full",
                  trees.euc(), trees.sjis()});
  EXPECT_EQ(2, run.status);
  ExpectConverted(trees.euc("main.c"), trees.sjis("main.c"), true);

  RunResult quiet =
      RunCommand({"sh", "-c", std::string("exec ") + DORVANE_BINARY + " \"$0\" \"$1\" >/dev/full",
                  trees.euc(), trees.sjis()});
  EXPECT_EQ(0, quiet.status) << "nothing to print, nothing failed";
}

// Each line is out as soon as its action is done: the log of a run killed
// during its third conversion, one conversion at a time, holds the first
// two, whole. The files are too big to share a converter.
TEST(OutputTest, ARunKilledMidTransferLeavesALogOfWholeLines) {
  TempDir dir;
  Trees trees(dir.path());
  std::string big;
  while (big.size() <= (1u << 20)) big += kEucText;
  for (const char* name : {"a.c", "b.c", "c.c", "d.c"}) {
    WriteFile(trees.euc(name), big);
    SetTimes(trees.euc(name), kNew);
  }
  std::string count = dir / "count";
  trees.FakeConverter("echo >>" + count + "\n[ $(wc -l <" + count +
                      ") -lt 3 ] || kill -KILL $PPID\nexec /usr/bin/nkf \"$@\"\n");

  RunResult run = trees.Sync(trees.bin(), OneCpu());
  EXPECT_EQ(128 + SIGKILL, run.status);
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ('\n', run.out.back());
  std::vector<std::string> lines = SortedLines(run.out);
  ASSERT_EQ(2u, lines.size()) << run.out;
  for (const std::string& line : lines) {
    std::string name = line.substr(line.rfind('/') + 1, 3);
    EXPECT_EQ(ToSjisLine(trees.euc(name), trees.sjis(name)), line + "\n");
    ExpectConverted(trees.euc(name), trees.sjis(name), true);
  }
}

// --- Roots that make no proper pair --------------------------------------

// A mistyped root would make every entry of the other tree fail; the run is
// refused instead, naming the root.

struct BrokenRoot {
  const char* name;
  bool euc;  // which root is broken
  bool isFile;
};

const BrokenRoot kBrokenRoots[] = {
    {"EUC root missing", true, false},
    {"SJIS root missing", false, false},
    {"EUC root is a file", true, true},
    {"SJIS root is a file", false, true},
};

TEST(RootTest, BrokenRootChangesNothingThenInStepOnceItIsThere) {
  for (const BrokenRoot& root : kBrokenRoots) {
    SCOPED_TRACE(root.name);
    TempDir dir;
    Trees trees(dir.path());
    std::string broken = root.euc ? trees.euc() : trees.sjis();
    std::string other = root.euc ? trees.sjis() : trees.euc();
    rmdir(broken.c_str());
    if (root.isFile) WriteFile(broken.substr(0, broken.size() - 1), "not a directory\n");
    WriteFile(other + "a.c", root.euc ? kSjisText : kEucText);
    WriteFile(other + "sub/b.txt", root.euc ? kSjisText : kEucText);
    auto before = Files(trees);

    RunResult run = trees.Sync();
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(std::string("fale : ") + (root.isFile ? "not a directry" : "no such directry") +
                  " \"" + broken + "\"\n",
              run.out);
    EXPECT_EQ(root.isFile, Exists(broken.substr(0, broken.size() - 1)));
    if (root.isFile) {
      EXPECT_EQ("not a directory\n", ReadFile(broken.substr(0, broken.size() - 1)));
      unlink(broken.substr(0, broken.size() - 1).c_str());
    }
    for (const auto& [path, state] : before) ExpectSame(state, path);

    MakeDirs(broken);
    EXPECT_EQ(0, trees.Sync().status);
    for (const std::string& file : {std::string("a.c"), std::string("sub/b.txt")})
      ExpectConverted(other + file, broken + file, !root.euc);
    ExpectSettles(trees);
  }
}

TEST(RootTest, SameDirectoryTwiceChangesNothing) {
  TempDir dir;
  Trees trees(dir.path());
  WriteFile(trees.euc("a.c"), kEucText);
  WriteFile(trees.euc("b.png"), "png");
  WriteFile(trees.euc("README"), "read me");
  WriteFile(trees.euc("sub/c.h"), kEucText);
  WriteFile(trees.euc("CVS/Entries"), "");
  auto before = ListTree(trees.euc());
  auto files = Files(trees);
  for (const std::string& spelling : {trees.euc(), trees.euc("."), trees.euc("sub/..")}) {
    SCOPED_TRACE(spelling);
    RunResult run = RunDorvane({trees.euc(), spelling});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(before, ListTree(trees.euc()));
    for (const auto& [path, state] : files) ExpectSame(state, path);
  }
}

struct NestedRoot {
  bool outerIsEuc;
  const char* inner;  // the inner root, relative to the outer one
};

const NestedRoot kNestedRoots[] = {
    {true, "in"},  {true, "a/in"},  {true, "a/b/in"},
    {false, "in"}, {false, "a/in"}, {false, "a/b/in"},
};

// The inner root is a directory of the outer tree; the walk never enters it
// from the outer side, so each tree gets one copy of the other, not a copy
// of itself at every level.
TEST(RootTest, RootInsideTheOtherIsNeverWalkedIntoItself) {
  for (const NestedRoot& nested : kNestedRoots) {
    SCOPED_TRACE(std::string(nested.outerIsEuc ? "EUC" : "SJIS") + " holds " + nested.inner);
    TempDir dir;
    std::string outer = dir / "outer/";
    std::string inner = outer + nested.inner + "/";
    const char* outerText = nested.outerIsEuc ? kEucText : kSjisText;
    const char* innerText = nested.outerIsEuc ? kSjisText : kEucText;
    WriteFile(outer + "main.c", outerText);
    WriteFile(outer + "a/b/note.txt", outerText);
    WriteFile(inner + "x.c", innerText);
    std::vector<std::string> args = {outer, inner};
    if (!nested.outerIsEuc) std::swap(args[0], args[1]);

    RunResult run = RunDorvane(args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(std::string::npos, run.out.find("fale")) << run.out;

    const std::vector<std::string> copied = {"a/", "a/b/", "a/b/note.txt", "main.c", "x.c"};
    std::set<std::string> expected(copied.begin(), copied.end());
    expected.insert(std::string(nested.inner) + "/");
    for (const std::string& entry : copied) expected.insert(nested.inner + ("/" + entry));
    std::vector<std::string> tree = ListTree(outer);
    EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.end()), tree);
    ExpectConverted(outer + "main.c", inner + "main.c", nested.outerIsEuc);
    ExpectConverted(inner + "x.c", outer + "x.c", !nested.outerIsEuc);

    RunResult again = RunDorvane(args);
    EXPECT_EQ("", again.out);
  }
}

}  // namespace
