// Transfers run several at once; what a user sees must be what one transfer
// at a time gives: the same lines in the same order, the same trees.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "harness.h"

namespace {

// Writes a file with a write time of its own: `*time`, which moves on.
void Put(const std::string& path, const std::string& bytes, time_t* time) {
  WriteFile(path, bytes);
  SetTimes(path, *time += 10);
}

// A pair of trees with work of every kind: one-sided and shared
// directories, nested, text both ways, binaries, files left alone, a
// read-only destination and a file facing a directory. Made the same way
// each time, so that two copies list in the same order.
void MakeMixedTrees(const std::string& top) {
  time_t time = 1500000000;
  for (int d = 0; d < 4; ++d) {
    std::string dir = "d" + std::to_string(d) + "/";
    for (int f = 0; f < 6; ++f) {
      std::string name = dir + "f" + std::to_string(f);
      Put(top + "/euc/" + name + ".c", kEucText, &time);
      Put(top + "/sjis/" + name + ".txt", kSjisText, &time);
      Put(top + "/euc/" + name + "/sub/deep.h", kEucText, &time);
    }
    Put(top + "/euc/" + dir + "logo.gif", std::string("GIF89a\0\xff", 8), &time);
    Put(top + "/sjis/" + dir + "notes.bak", "left alone", &time);
  }
  Put(top + "/sjis/shared.c", "older", &time);
  Put(top + "/euc/shared.c", kEucText, &time);
  Put(top + "/sjis/kept.c", "read-only", &time);
  Put(top + "/euc/kept.c", kEucText, &time);
  chmod((top + "/sjis/kept.c").c_str(), 0444);
  Put(top + "/euc/clash.c", kEucText, &time);
  MakeDirs(top + "/sjis/clash.c");
}

// Each path of `out` made relative to `top`.
std::string Relative(std::string out, const std::string& top) {
  for (size_t at; (at = out.find(top)) != std::string::npos;) out.replace(at, top.size(), "TOP");
  return out;
}

// Every file under `root` with its bytes and write time.
std::vector<std::string> Contents(const std::string& root) {
  std::vector<std::string> contents;
  for (const std::string& entry : ListTree(root)) {
    std::string path = root + "/" + entry;
    if (entry.back() == '/') {
      contents.push_back(entry);
      continue;
    }
    struct timespec written = WriteTime(path);
    contents.push_back(entry + " " + std::to_string(written.tv_sec) + "." +
                       std::to_string(written.tv_nsec) + " " + ReadFile(path));
  }
  return contents;
}

class ParallelTest : public testing::Test {
 protected:
  // Runs the tool on the trees under `top`, on `cpus`.
  static RunResult Sync(const std::string& top, const std::string& extraPath = "",
                        const std::string& cpus = "") {
    return RunDorvane({top + "/euc", top + "/sjis"}, extraPath, cpus);
  }

  // The same trees, synced one transfer at a time and many at once.
  void ExpectLikeOneAtATime(const std::string& extraPath = "", int status = 2,
                            void (*makeTrees)(const std::string& top) = MakeMixedTrees) {
    makeTrees(one_.path());
    makeTrees(many_.path());
    RunResult sequential = Sync(one_.path(), extraPath, OneCpu());
    RunResult parallel = Sync(many_.path(), extraPath);
    EXPECT_EQ(status, sequential.status);
    EXPECT_EQ(sequential.status, parallel.status);
    EXPECT_EQ(Relative(sequential.out, one_.path()), Relative(parallel.out, many_.path()));
    EXPECT_EQ(Contents(one_ / "euc"), Contents(many_ / "euc"));
    EXPECT_EQ(Contents(one_ / "sjis"), Contents(many_ / "sjis"));
  }

  TempDir one_, many_;
};

TEST_F(ParallelTest, ManyAtOnceGiveTheLinesAndTreesOfOneAtATime) { ExpectLikeOneAtATime(); }

// Lines wait for a slow transfer before them; later transfers go on. The
// first conversion of each run is the slow one.
TEST_F(ParallelTest, ASlowConversionDoesNotReorderTheLines) {
  TempDir bin;
  WriteScript(
      bin.path(), "nkf",
      "! mkdir " + bin / "slow.$PPID" + " 2>/dev/null || sleep 1\nexec /usr/bin/nkf \"$@\"\n");
  ExpectLikeOneAtATime(bin.path());
}

// Where names differ in case alone, two pairs can share a file: an EUC
// file pairs with the SJIS file spelt the other way, and its twin, spelt
// as that SJIS file, finds no partner left and goes to the same file. That
// happens when the twin comes second in the listing, whose order is the
// file system's: so letters alternate the order of creation and which
// spelling the SJIS side has.
void MakeTwinsInCase(const std::string& top) {
  time_t time = 1500000000;
  for (char letter = 'a'; letter < 'i'; ++letter) {
    std::string lower = std::string(1, letter) + ".c";
    std::string upper = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ".c";
    bool even = (letter - 'a') % 2 == 0;
    Put(top + "/sjis/" + (even ? lower : upper), "old", &time);
    for (const std::string& name : {even ? upper : lower, even ? lower : upper})
      Put(top + "/euc/" + name, kEucText + name, &time);
  }
}

TEST_F(ParallelTest, TwoPairsThatShareAFileTakeTheirTurns) {
  TempDir bin;
  WriteScript(bin.path(), "nkf", "sleep 0.1\nexec /usr/bin/nkf \"$@\"\n");
  ExpectLikeOneAtATime(bin.path(), 0, MakeTwinsInCase);
}

// As many transfers as the tool runs at once here: one per CPU, at most 8.
int TransfersAtOnce() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::min(CPU_COUNT(&set), 8);
}

// Counts the lines of `path` that start with `word`.
int CountLines(const std::string& path, const std::string& word) {
  if (!Exists(path)) return 0;
  std::string log = ReadFile(path);
  int count = 0;
  for (size_t at = 0; (at = log.find(word, at)) != std::string::npos; at += word.size()) ++count;
  return count;
}

// Killed while several conversions run, the tool leaves whole lines, at
// most one temporary file per transfer in flight, and no converter that
// goes on to write a file. On one CPU one converter takes the files in
// turn, so the kill comes at its start.
TEST_F(ParallelTest, AKilledRunTakesItsConvertersWithIt) {
  TempDir bin;
  std::string log = bin / "log";
  std::string killAt = std::to_string(std::min(TransfersAtOnce(), 2));
  WriteScript(bin.path(), "nkf",
              "echo start >>" + log + "\n[ $(grep -c start " + log + ") -lt " + killAt +
                  " ] || { echo kill >>" + log + "; kill -KILL $PPID; }\nsleep 0.3\ncat >" +
                  bin / "in.$$" + "\n/usr/bin/nkf \"$@\" <" + bin / "in.$$" +
                  "\necho end $? $(wc -c <" + bin / "in.$$" + ") >>" + log + "\n");
  for (int f = 0; f < 12; ++f) WriteFile(many_ / ("euc/f" + std::to_string(f) + ".c"), kEucText);
  MakeDirs(many_ / "sjis");
  RunResult run = Sync(many_.path(), bin.path());
  EXPECT_EQ(128 + SIGKILL, run.status);
  if (!run.out.empty()) {
    EXPECT_EQ('\n', run.out.back());
  }

  int started = CountLines(log, "start");
  for (int wait = 0; wait < 100 && CountLines(log, "end") < started; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(started, CountLines(log, "end"));
  // A converter whose reader is gone dies of the broken pipe; one whose
  // input ended with the tool has nothing to write.
  std::string afterKill = ReadFile(log).substr(ReadFile(log).find("kill"));
  for (size_t at = 0; (at = afterKill.find("end 0 ", at)) != std::string::npos; ++at)
    EXPECT_EQ(0, std::stoi(afterKill.substr(at + 6))) << ReadFile(log);
  int temporary = 0;
  for (const std::string& entry : ListTree(many_ / "sjis")) {
    if (entry.find(".dorvane-") != std::string::npos) {
      ++temporary;
    } else {
      EXPECT_EQ(ToSjis(many_ / ("euc/" + entry)), ReadFile(many_ / ("sjis/" + entry))) << entry;
    }
  }
  EXPECT_LE(temporary, TransfersAtOnce());
}

}  // namespace
