// Runs the built tool on real temporary trees and reads back what a user
// would see: the lines printed, the exit status, the bytes and times on disk.
#ifndef DORVANE_TEST_HARNESS_H_
#define DORVANE_TEST_HARNESS_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

struct RunResult {
  int status;  // exit status, or 128 + signal
  std::string out;
};

// Runs `argv` with `extraPath` (when not empty) before PATH; standard output
// is captured, standard error left alone.
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& extraPath = "");

// Runs the tool built beside the tests with the given arguments; on the
// CPUs listed in `cpus` (as taskset takes them) when that is not empty. The
// tool runs as many transfers at once as it has CPUs.
RunResult RunDorvane(const std::vector<std::string>& args, const std::string& extraPath = "",
                     const std::string& cpus = "");

// One CPU this process may use, for `cpus`: the tool then carries out one
// transfer at a time.
std::string OneCpu();

// What the real converter makes of `path` with `options`; ToSjis and ToEuc
// give the options the tool is to use, spelled out here on their own.
std::string Convert(const std::vector<std::string>& options, const std::string& path);
std::string ToSjis(const std::string& eucPath);
std::string ToEuc(const std::string& sjisPath);

// A directory removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `bytes` to `path`, making its parent directories.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);

// Sets the last-write time (and the last-access time) of `path`.
void SetTimes(const std::string& path, time_t seconds, long nanoseconds = 0,
              time_t accessSeconds = 1000000000);
struct timespec WriteTime(const std::string& path);
struct timespec AccessTime(const std::string& path);
mode_t Mode(const std::string& path);

// The bytes of `path`, read without moving its access time, which the tool
// carries over and the tests check.
std::string ReadQuietly(const std::string& path);

// Expects the last-write times of `a` and `b` equal in the 100 ns units the
// tool carries times in, which both platforms keep.
void ExpectSameTimes(const std::string& a, const std::string& b);

// Every file and directory under `root`, relative, sorted; directories end in '/'.
std::vector<std::string> ListTree(const std::string& root);

// The line the tool prints for a transfer; `arrow` is "=>" or "<=".
std::string TransferLine(const std::string& euc, const char* arrow, const std::string& sjis,
                         const std::string& eol = "\n");

// The line the tool prints for a transfer that did not happen, and why.
std::string FailLine(const std::string& euc, const char* arrow, const std::string& sjis,
                     const std::string& reason, const std::string& eol = "\n");

// The lines of `out` without their ends, sorted: entries of one directory
// come in the file system's order.
std::vector<std::string> SortedLines(const std::string& out, const std::string& eol = "\n");

// Writes an executable shell script named `name` into `dir`.
void WriteScript(const std::string& dir, const std::string& name, const std::string& body);

// An EUC tree and an SJIS tree, and a directory for converter stand-ins.
class Trees {
 public:
  // top/euc, top/sjis and top/bin, made if they are not there.
  explicit Trees(const std::string& top);
  // The SJIS tree at `sjisRoot` instead, on a file system of its own.
  Trees(const std::string& top, const std::string& sjisRoot);

  // A path below a root; the root itself, ending in '/', by default.
  std::string euc(const std::string& relative = "") const { return euc_ + relative; }
  std::string sjis(const std::string& relative = "") const { return sjis_ + relative; }
  std::string bin() const { return bin_; }

  // Runs the tool on the two trees, with `extraPath` first on PATH and on
  // `cpus` when they are not empty.
  RunResult Sync(const std::string& extraPath = "", const std::string& cpus = "") const;

  // Installs `body` as the converter in bin(); the real one is /usr/bin/nkf.
  void FakeConverter(const std::string& body) const;

 private:
  std::string euc_, sjis_, bin_;
};

// No temporary file of the tool's is left in either tree.
void ExpectNoTemporaryFiles(const Trees& trees);

// A test with trees of its own in a temporary directory `dir_`.
template <class Base = testing::Test>
class TreesTest : public Base {
 protected:
  std::string euc(const std::string& relative = "") const { return trees_.euc(relative); }
  std::string sjis(const std::string& relative = "") const { return trees_.sjis(relative); }
  std::string bin() const { return trees_.bin(); }
  RunResult Sync(const std::string& extraPath = "", const std::string& cpus = "") const {
    return trees_.Sync(extraPath, cpus);
  }

  TempDir dir_;
  Trees trees_{dir_.path()};
};

// Write times for the older and the newer file of a pair.
constexpr time_t kOld = 1500000000;
constexpr time_t kNew = 1600000000;

// Sample texts: the same Japanese lines in each encoding.
extern const char kEucText[];
extern const char kSjisText[];

#endif  // DORVANE_TEST_HARNESS_H_
