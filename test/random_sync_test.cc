// Random tree pairs, each checked after one run against a model that works
// out from the trees as they were before the run, never from the tool's
// output, where every file must be and what it must hold.
//
// DORVANE_SEED=n replays one seed; DORVANE_RANDOM_SEEDS=n sets how many
// fresh seeds run besides the fixed ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "harness.h"
#include "transfer/text_check.h"

namespace {

// --- Trees as read from disk -----------------------------------------------

struct Entry {
  bool dir = false;
  std::string bytes;
  struct timespec written {};
  struct timespec accessed {};
  mode_t mode = 0;
  bool read = false;  // read by the tool, so its access time may have moved
};

// Every entry below a root, by its path relative to the root.
using Tree = std::map<std::string, Entry>;

Tree Snapshot(const std::string& root) {
  Tree tree;
  for (const std::string& relative : ListTree(root)) {
    struct stat st;
    std::string path = root + relative;
    lstat(path.c_str(), &st);
    Entry& e = tree[relative.back() == '/' ? relative.substr(0, relative.size() - 1) : relative];
    e.dir = S_ISDIR(st.st_mode);
    if (e.dir) continue;
    e.written = st.st_mtim;
    e.accessed = st.st_atim;
    e.mode = st.st_mode & 07777;
    e.bytes = ReadQuietly(path);
  }
  return tree;
}

// Names of the entries directly in `dir` ("" for the root, else ending in '/').
std::vector<std::string> Children(const Tree& tree, const std::string& dir) {
  std::vector<std::string> names;
  for (auto it = tree.lower_bound(dir); it != tree.end(); ++it) {
    if (it->first.compare(0, dir.size(), dir) != 0) break;
    std::string rest = it->first.substr(dir.size());
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// --- The rules -----------------------------------------------------------

enum FileClass { TEXT, BINARY, NEITHER };

FileClass ClassOf(const std::string& name) {
  static const std::set<std::string> kText = {".c",   ".cpp",  ".h",   ".s",   ".asm", ".src",
                                              ".inc", ".cfg",  ".x",   ".sub", ".txt", ".log",
                                              ".mak", ".html", ".htm", ".cgi", ".pl",  ".java"};
  static const std::set<std::string> kBinary = {".dsw", ".dsp", ".doc", ".xls", ".ppt",
                                                ".jpg", ".gif", ".png", ".pdf"};
  std::string lower = Lower(name);
  size_t dot = lower.rfind('.');
  std::string extension = dot == std::string::npos ? "" : lower.substr(dot);
  if (extension.empty()) return lower == "makefile" ? TEXT : NEITHER;
  if (kText.count(extension)) return TEXT;
  return kBinary.count(extension) ? BINARY : NEITHER;
}

bool IsSkippedDirectory(const std::string& name) { return Lower(name) == "cvs"; }

// Times are carried in 100 ns units.
struct timespec Truncated(struct timespec t) {
  return {t.tv_sec, t.tv_nsec / 100 * 100};
}

long long Nanoseconds(struct timespec t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

struct timespec FromNanoseconds(long long ns) {
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The steps of coarse file systems' times, coarsest first. 1601 and 1970
// are a whole even number of seconds apart, so either epoch will do.
const long long kCoarseSteps[] = {2000000000, 1000000000, 10000000};

// How finely a time may have been kept: the coarsest step it is a whole
// multiple of, else 100 ns.
long long Precision(long long ns) {
  for (long long step : kCoarseSteps) {
    if (ns % step == 0) return step;
  }
  return 100;
}

// Times closer than the coarser one's precision are the same time.
int CompareTimes(struct timespec a, struct timespec b) {
  long long x = Nanoseconds(Truncated(a));
  long long y = Nanoseconds(Truncated(b));
  if (std::llabs(x - y) < std::max(Precision(x), Precision(y))) return 0;
  return x > y ? 1 : -1;
}

// What the real converter makes of some bytes, each asked once.
class Converter {
 public:
  std::string Run(bool toSjis, const std::string& bytes) {
    auto key = std::make_pair(toSjis, bytes);
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    std::string path = scratch_ / "input";
    WriteFile(path, bytes);
    return cache_[key] = toSjis ? ToSjis(path) : ToEuc(path);
  }

 private:
  TempDir scratch_;
  std::map<std::pair<bool, std::string>, std::string> cache_;
};

// Why a text file is refused, "" when it is converted. Which bytes the
// converter keeps is the check's own test; here it decides which files move.
std::string Refusal(bool toSjis, const std::string& bytes) {
  TextCheck check(toSjis ? TextSource::kEuc : TextSource::kSjis);
  check.Feed(bytes.data(), bytes.size());
  TextVerdict verdict = check.Finish();
  if (verdict.result == TextVerdict::kFaithful) return "";
  return std::string(verdict.reason) + " in line " + std::to_string(verdict.line);
}

// Walks the trees as they were before the run and works out the trees
// after it and the lines printed.
class Model {
 public:
  Model(const Tree& euc, const Tree& sjis, const std::string& eucRoot, const std::string& sjisRoot,
        Converter* converter)
      : eucBefore_(euc),
        sjisBefore_(sjis),
        euc_(euc),
        sjis_(sjis),
        eucRoot_(eucRoot),
        sjisRoot_(sjisRoot),
        converter_(converter) {}

  void Run() { ReconcileDirs("", ""); }
  const Tree& euc() const { return euc_; }
  const Tree& sjis() const { return sjis_; }
  std::vector<std::string> lines() const {
    std::vector<std::string> sorted = lines_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  void ReconcileDirs(const std::string& e, const std::string& s) {
    std::vector<std::string> eucNames = Children(eucBefore_, e);
    std::vector<std::string> sjisNames = Children(sjisBefore_, s);
    std::vector<bool> matched(sjisNames.size(), false);
    for (const std::string& name : eucNames) {
      bool dir = eucBefore_.at(e + name).dir;
      if (dir && IsSkippedDirectory(name)) continue;
      // Its own spelling, else the one name of a case group of one on each side.
      int partner = -1, eucGroup = 0, sjisGroup = 0;
      for (const std::string& n : eucNames) eucGroup += Lower(n) == Lower(name);
      for (size_t i = 0; i < sjisNames.size(); ++i) {
        if (Lower(sjisNames[i]) != Lower(name)) continue;
        ++sjisGroup;
        if (!matched[i] && (sjisNames[i] == name || partner < 0)) partner = static_cast<int>(i);
      }
      if (partner >= 0 && sjisNames[partner] != name && (eucGroup > 1 || sjisGroup > 1))
        partner = -1;
      if (partner >= 0) matched[partner] = true;
      if (partner < 0) {
        if (dir) {
          Create(&sjis_, sjisRoot_, s + name);
          ReconcileDirs(e + name + "/", s + name + "/");
        } else {
          Transfer(true, e + name, s + name);
        }
        continue;
      }
      const std::string& other = sjisNames[partner];
      bool otherDir = sjisBefore_.at(s + other).dir;
      if (dir && otherDir) {
        ReconcileDirs(e + name + "/", s + other + "/");
      } else if (dir) {
        lines_.push_back("fale : create directry \"" + sjisRoot_ + s + other + "/\"");
        Transfer(false, e + name, s + other);
      } else {
        TransferNewer(e + name, s + other);
      }
    }
    for (size_t i = 0; i < sjisNames.size(); ++i) {
      if (matched[i]) continue;
      const std::string& name = sjisNames[i];
      if (!sjisBefore_.at(s + name).dir) {
        Transfer(false, e + name, s + name);
      } else if (!IsSkippedDirectory(name)) {
        Create(&euc_, eucRoot_, e + name);
        ReconcileDirs(e + name + "/", s + name + "/");
      }
    }
  }

  void Create(Tree* tree, const std::string& root, const std::string& relative) {
    (*tree)[relative].dir = true;
    lines_.push_back("create directry \"" + root + relative + "/\"");
  }

  // A directory facing a file is always the destination.
  void TransferNewer(const std::string& e, const std::string& s) {
    if (sjisBefore_.at(s).dir) return Transfer(true, e, s);
    int order = CompareTimes(eucBefore_.at(e).written, sjisBefore_.at(s).written);
    if (order > 0) Transfer(true, e, s);
    if (order < 0) Transfer(false, e, s);
  }

  void Transfer(bool toSjis, const std::string& e, const std::string& s) {
    const std::string& from = toSjis ? e : s;
    const std::string& to = toSjis ? s : e;
    const Tree& sourceTree = toSjis ? eucBefore_ : sjisBefore_;
    const Tree& destinationTree = toSjis ? sjisBefore_ : eucBefore_;
    Tree& result = toSjis ? sjis_ : euc_;
    const Entry& source = sourceTree.at(from);
    FileClass kind = ClassOf(from.substr(from.rfind('/') + 1));
    if (kind == NEITHER) return;
    std::string line =
        "\"" + eucRoot_ + e + "\" " + (toSjis ? "=>" : "<=") + " \"" + sjisRoot_ + s + "\"";
    auto existing = destinationTree.find(to);
    bool replaces = existing != destinationTree.end();
    std::string refusal = !replaces                            ? ""
                          : existing->second.dir               ? "partner is a directory"
                          : !(existing->second.mode & S_IWUSR) ? "read-only destination"
                                                               : "";
    if (refusal.empty() && kind == TEXT) refusal = Refusal(toSjis, source.bytes);
    if (!refusal.empty()) {
      lines_.push_back("fale : " + line + " : " + refusal);
      return;
    }

    Entry made;
    made.bytes = kind == TEXT ? converter_->Run(toSjis, source.bytes) : source.bytes;
    made.written = Truncated(source.written);
    made.accessed = Truncated(source.accessed);
    // A replaced file keeps its own bits where everyone may read the source
    // (every directory here lets everyone search it), else they are limited
    // by the source's.
    bool open = (source.mode & 0444) == 0444;
    made.mode = !replaces ? source.mode
                : open    ? existing->second.mode
                          : existing->second.mode & source.mode;
    if (!(source.mode & S_IWUSR)) made.mode &= ~static_cast<mode_t>(0222);
    result[to] = made;
    (toSjis ? euc_ : sjis_)[from].read = true;
    lines_.push_back(line);
  }

  const Tree& eucBefore_;
  const Tree& sjisBefore_;
  Tree euc_;
  Tree sjis_;
  std::string eucRoot_;
  std::string sjisRoot_;
  Converter* converter_;
  std::vector<std::string> lines_;
};

// --- Random trees ----------------------------------------------------------

const char* const kTextNames[] = {"main.c",   "util.cpp",  "util.h",    "start.s",    "boot.asm",
                                  "x.src",    "defs.inc",  "app.cfg",   "lex.x",      "run.sub",
                                  "memo.txt", "build.log", "rules.mak", "index.html", "top.htm",
                                  "form.cgi", "tool.pl",   "App.java",  "makefile"};
const char* const kBinaryNames[] = {"ws.dsw",    "proj.dsp", "spec.doc", "table.xls", "talk.ppt",
                                    "photo.jpg", "logo.gif", "icon.png", "manual.pdf"};
const char* const kOtherNames[] = {"README", ".cvsignore", "makefile.bak", "GNUmakefile",
                                   "core.o", "notes.bak",  "cvs",          "tags"};
const char* const kDirNames[] = {"src", "doc", "lib", "include", "src.old", "tools", "cvs"};
const mode_t kModes[] = {0644, 0644, 0644, 0600, 0755, 0444, 0400};

class Generator {
 public:
  Generator(unsigned seed, const std::string& eucRoot, const std::string& sjisRoot)
      : rng_(seed), eucRoot_(eucRoot), sjisRoot_(sjisRoot) {}

  void Run() { Fill(eucRoot_, sjisRoot_, 0); }

 private:
  int Below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T, size_t N>
  const T& Pick(const T (&table)[N]) {
    return table[Below(N)];
  }

  // A name as one side spells it: now and then in another case.
  std::string Spelling(const std::string& name) {
    if (!Chance(30)) return name;
    std::string s = name;
    for (char& c : s) {
      if (Chance(50)) c = static_cast<char>(isupper(c) ? tolower(c) : toupper(c));
    }
    return s;
  }

  // Fills the directory pair; an empty path is a side that has no such
  // directory. Names in one directory never differ in case alone, so the
  // outcome does not hang on the order entries are listed in.
  void Fill(const std::string& euc, const std::string& sjis, int depth) {
    std::set<std::string> taken;
    int count = depth == 0 ? 6 + Below(10) : 1 + Below(7);
    for (int i = 0; i < count; ++i) {
      int roll = Below(100);
      bool dir = roll >= 70 && depth < 3;
      std::string name = dir ? Pick(kDirNames) : FileName();
      if (!taken.insert(Lower(name)).second) continue;
      int sides = Below(100);  // both, EUC only, SJIS only
      bool onEuc = !euc.empty() && sides < 80;
      bool onSjis = !sjis.empty() && (sides < 60 || sides >= 80);
      // Now and then a file on one side where the other has a directory.
      bool eucDir = dir, sjisDir = dir;
      if (onEuc && onSjis && depth < 4 && Chance(8)) (Chance(50) ? eucDir : sjisDir) = !dir;
      std::string eucName = Spelling(name);
      std::string sjisName = Spelling(name);
      std::string eucSub = onEuc && eucDir ? euc + eucName + "/" : "";
      std::string sjisSub = onSjis && sjisDir ? sjis + sjisName + "/" : "";
      if (onEuc && !eucDir) MakeFile(euc + eucName, true);
      if (onSjis && !sjisDir) MakeFile(sjis + sjisName, false);
      if (!eucSub.empty()) MakeDirs(eucSub);
      if (!sjisSub.empty()) MakeDirs(sjisSub);
      if (!eucSub.empty() || !sjisSub.empty()) Fill(eucSub, sjisSub, depth + 1);
      if (onEuc && onSjis && !eucDir && !sjisDir) PairTimes(euc + eucName, sjis + sjisName);
    }
  }

  std::string FileName() {
    int roll = Below(100);
    if (roll < 55) return Pick(kTextNames);
    if (roll < 80) return Pick(kBinaryNames);
    return Pick(kOtherNames);
  }

  void MakeFile(const std::string& path, bool onEuc) {
    std::string name = path.substr(path.rfind('/') + 1);
    FileClass kind = ClassOf(name);
    WriteFile(path, kind == TEXT ? Text(Chance(75) == onEuc) : Bytes());
    chmod(path.c_str(), Pick(kModes));
    Stamp(path, RandomTime());
  }

  struct timespec RandomTime() {
    return {1000000000 + Below(700000000), static_cast<long>(rng_() % 1000000000)};
  }

  void Stamp(const std::string& path, struct timespec written) {
    struct timespec times[2] = {RandomTime(), written};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  // Last-write times equal, in the same 100 ns unit, 100 ns apart, seconds
  // apart, or one of them a whole coarse step: as a coarse file system
  // rounds the other down or up, or a step or two further off. Either way
  // round.
  void PairTimes(const std::string& a, const std::string& b) {
    struct timespec t = RandomTime();
    struct timespec u = t;
    int kind = Below(6);
    switch (kind) {
      case 0:
        break;
      case 1:
        u.tv_nsec = t.tv_nsec / 100 * 100 + Below(100);
        break;
      case 2:
        u.tv_nsec = t.tv_nsec + 100;
        if (u.tv_nsec >= 1000000000) u = {t.tv_sec + 1, u.tv_nsec - 1000000000};
        break;
      case 3:
        u.tv_sec = t.tv_sec + 1 + Below(1000000);
        break;
      case 4:
      case 5: {
        long long step = Pick(kCoarseSteps);
        long long ns = Nanoseconds(t) / step * step + (Chance(50) ? step : 0);
        if (kind == 5) ns += (Chance(50) ? step : -step) * (1 + Below(2));
        u = FromNanoseconds(ns);
        break;
      }
    }
    if (Chance(50)) std::swap(t, u);
    Stamp(a, t);
    Stamp(b, u);
  }

  // Japanese lines in EUC-JP or Shift_JIS, with LF or CRLF.
  std::string Text(bool euc) {
    std::string eol = Chance(50) ? "\n" : "\r\n";
    std::string text;
    for (int lines = Below(7); lines > 0; --lines) {
      for (int words = Below(6); words > 0; --words) {
        if (Chance(30)) {
          text += "int x = 0; ";
          continue;
        }
        for (int chars = 1 + Below(5); chars > 0; --chars) {
          // Hiragana, or a kanji of the first level.
          int row = Chance(30) ? 0x24 : 0x30 + Below(0x1f);
          int cell = 0x21 + Below(row == 0x24 ? 83 : 94);
          text += euc ? EucChar(row, cell) : SjisChar(row, cell);
        }
        text += ' ';
      }
      text += eol;
    }
    return text;
  }

  static std::string EucChar(int row, int cell) {
    return {static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
  }

  static std::string SjisChar(int row, int cell) {
    int lead = ((row + 1) >> 1) + (row <= 0x5e ? 0x70 : 0xb0);
    int trail = cell + ((row & 1) ? (cell >= 0x60 ? 0x20 : 0x1f) : 0x7e);
    return {static_cast<char>(lead), static_cast<char>(trail)};
  }

  std::string Bytes() {
    std::string bytes(Below(3000), '\0');
    for (char& c : bytes) c = static_cast<char>(rng_());
    return bytes;
  }

  std::mt19937 rng_;
  std::string eucRoot_;
  std::string sjisRoot_;
};

// --- Comparing -----------------------------------------------------------

bool SameTime(struct timespec a, struct timespec b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string Show(struct timespec t) {
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

void ExpectTree(const Tree& expected, const Tree& actual, const std::string& root) {
  std::vector<std::string> expectedPaths, actualPaths;
  for (const auto& [path, entry] : expected) expectedPaths.push_back(path);
  for (const auto& [path, entry] : actual) actualPaths.push_back(path);
  ASSERT_EQ(expectedPaths, actualPaths) << "entries under " << root;
  for (const auto& [path, want] : expected) {
    const Entry& got = actual.at(path);
    SCOPED_TRACE(root + path);
    ASSERT_EQ(want.dir, got.dir);
    if (want.dir) continue;
    EXPECT_EQ(want.bytes, got.bytes);
    EXPECT_TRUE(SameTime(want.written, got.written))
        << "written " << Show(got.written) << ", expected " << Show(want.written);
    if (!want.read) {
      EXPECT_TRUE(SameTime(want.accessed, got.accessed))
          << "accessed " << Show(got.accessed) << ", expected " << Show(want.accessed);
    }
    EXPECT_EQ(want.mode, got.mode) << std::oct << "mode " << got.mode << ", expected " << want.mode;
  }
}

void CheckSeed(unsigned seed, Converter* converter) {
  TempDir dir;
  std::string euc = dir / "euc/";
  std::string sjis = dir / "sjis/";
  MakeDirs(euc);
  MakeDirs(sjis);
  Generator(seed, euc, sjis).Run();
  Tree eucBefore = Snapshot(euc);
  Tree sjisBefore = Snapshot(sjis);
  Model model(eucBefore, sjisBefore, euc, sjis, converter);
  model.Run();

  // Only a failure line makes the status 2.
  std::vector<std::string> failures;
  for (const std::string& line : model.lines()) {
    if (line.rfind("fale", 0) == 0) failures.push_back(line);
  }
  RunResult first = RunDorvane({euc, sjis});
  EXPECT_EQ(failures.empty() ? 0 : 2, first.status);
  EXPECT_EQ(model.lines(), SortedLines(first.out));
  Tree eucAfter = Snapshot(euc);
  Tree sjisAfter = Snapshot(sjis);
  ExpectTree(model.euc(), eucAfter, euc);
  ExpectTree(model.sjis(), sjisAfter, sjis);

  // Only the failures are reported again: nothing has changed what they meet.
  RunResult second = RunDorvane({euc, sjis});
  EXPECT_EQ(failures.empty() ? 0 : 2, second.status);
  EXPECT_EQ(failures, SortedLines(second.out));
  Tree eucAgain = Snapshot(euc);
  Tree sjisAgain = Snapshot(sjis);
  for (auto* tree : {&eucAfter, &sjisAfter}) {
    for (auto& [path, entry] : *tree) entry.read = false;
  }
  ExpectTree(eucAfter, eucAgain, euc);
  ExpectTree(sjisAfter, sjisAgain, sjis);
}

const unsigned kFixedSeeds[] = {1,     2,      3,      4,      5,       7,          11,
                                42,    99,     123,    256,    1000,    4242,       31337,
                                65535, 100003, 271828, 314159, 1234567, 4000000000u};
const int kDefaultFreshSeeds = 300;

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* value = getenv(name);
  return value && *value ? static_cast<unsigned>(strtoul(value, nullptr, 10)) : fallback;
}

std::vector<unsigned> Seeds() {
  if (getenv("DORVANE_SEED")) return {EnvNumber("DORVANE_SEED", 0)};
  std::vector<unsigned> seeds(std::begin(kFixedSeeds), std::end(kFixedSeeds));
  std::random_device fresh;
  for (unsigned i = EnvNumber("DORVANE_RANDOM_SEEDS", kDefaultFreshSeeds); i > 0; --i)
    seeds.push_back(fresh());
  return seeds;
}

TEST(RandomSyncTest, EveryPairWhereTheRulesPutItAndASecondRunChangesNothing) {
  Converter converter;
  for (unsigned seed : Seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 "; replay with DORVANE_SEED=" + std::to_string(seed));
    CheckSeed(seed, &converter);
    if (HasFailure()) break;
  }
}

}  // namespace
