// Makes a pair of trees that are already in step, from one seed: the same
// files on both sides, text in EUC-JP under EUC/ and in Shift_JIS under
// SJIS/, binaries and other files byte for byte equal, equal times.
//
//   dorvane_gen_trees OUT FILES DIRS SEED [text]
//
// DIRS directories (1 puts every file in the root) nest ten to a parent.
// "text" makes text files only, the case of a first transfer.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kWords[] = {"src", "lib",   "net",  "ui",    "db",    "util", "core",
                              "io",  "print", "font", "kanji", "input", "disp", "conf"};
const int kWordCount = sizeof(kWords) / sizeof(kWords[0]);
const char* const kTextExtensions[] = {".c",   ".c",    ".c",   ".h",   ".h",  ".cpp",
                                       ".txt", ".html", ".mak", ".inc", ".pl", ".java"};
const char* const kBinaryExtensions[] = {".gif", ".png", ".jpg", ".doc", ".xls", ".pdf", ".dsp"};
const char* const kOtherExtensions[] = {".o", ".obj", ".bak", ".exe", ".lib", ".orig"};
const long long kBaseTime = 1500000000;  // mid-2017
const long long kTimeSpan = 3 * 365 * 86400;

std::mt19937_64 gRandom;

unsigned Pick(unsigned n) { return static_cast<unsigned>(gRandom() % n); }

template <typename T, size_t N>
const T& PickOf(const T (&table)[N]) {
  return table[Pick(N)];
}

// One JIS X 0208 character, appended in both encodings.
void AppendJis(int row, int cell, std::string* euc, std::string* sjis) {
  *euc += static_cast<char>(0xa0 + row);
  *euc += static_cast<char>(0xa0 + cell);
  int j1 = row + 0x20, j2 = cell + 0x20;
  *sjis += static_cast<char>(((j1 + 1) >> 1) + (j1 <= 0x5e ? 0x70 : 0xb0));
  *sjis += static_cast<char>(j2 + ((j1 & 1) ? (j2 >= 0x60 ? 0x20 : 0x1f) : 0x7e));
}

// A run of hiragana, katakana and level-1 kanji ending in a full stop.
void AppendJapanese(std::string* euc, std::string* sjis) {
  unsigned length = 6 + Pick(24);
  for (unsigned i = 0; i < length; ++i) {
    unsigned kind = Pick(10);
    if (kind < 4) {
      AppendJis(4, 1 + Pick(83), euc, sjis);
    } else if (kind < 6) {
      AppendJis(5, 1 + Pick(86), euc, sjis);
    } else {
      AppendJis(16 + Pick(31), 1 + Pick(94), euc, sjis);
    }
  }
  AppendJis(1, 3, euc, sjis);
}

void AppendBoth(const std::string& ascii, std::string* euc, std::string* sjis) {
  *euc += ascii;
  *sjis += ascii;
}

// Source-like lines with Japanese comments, a few KiB.
void MakeText(std::string* euc, std::string* sjis) {
  size_t size = 1024 + Pick(5 * 1024);
  while (euc->size() < size) {
    if (Pick(3) == 0) {
      AppendBoth("/* ", euc, sjis);
      AppendJapanese(euc, sjis);
      AppendBoth(" */\n", euc, sjis);
    } else {
      AppendBoth("    value_" + std::to_string(Pick(1000)) + " = lookup(table, " +
                     std::to_string(Pick(100000)) + ");\n",
                 euc, sjis);
    }
  }
}

void MakeBytes(std::string* bytes, size_t size, bool printable) {
  bytes->resize(size);
  for (char& c : *bytes) c = static_cast<char>(printable ? ' ' + Pick(95) : Pick(256));
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool SetTimes(const std::string& path, const struct timespec& t) {
  struct timespec times[2] = {t, t};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

// Directory i > 0 lies in directory (i - 1) / 10; 0 is the root.
std::vector<std::string> MakeDirs(const std::string& out, int count) {
  std::vector<std::string> dirs(1, "");
  for (int i = 1; i < count; ++i) {
    dirs.push_back(dirs[(i - 1) / 10] + PickOf(kWords) + std::to_string(i) + "/");
  }
  for (const std::string& dir : dirs) {
    for (const char* side : {"/EUC/", "/SJIS/"}) {
      if (!MakeDir(out + side + dir)) return {};
    }
  }
  return dirs;
}

// Writes one file on both sides with the same times.
bool MakeFile(const std::string& out, const std::string& name, const std::string& euc,
              const std::string& sjis) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(kBaseTime + static_cast<long long>(Pick(kTimeSpan)));
  t.tv_nsec = static_cast<long>(Pick(10000000)) * 100;
  std::string eucPath = out + "/EUC/" + name, sjisPath = out + "/SJIS/" + name;
  return WriteFile(eucPath, euc) && WriteFile(sjisPath, sjis) && SetTimes(eucPath, t) &&
         SetTimes(sjisPath, t);
}

bool MakeOneFile(const std::string& out, const std::string& dir, int index, bool textOnly) {
  std::string name = dir + PickOf(kWords) + "_" + std::to_string(index);
  std::string euc, sjis;
  unsigned kind = textOnly ? 0 : Pick(10);
  if (kind < 7) {
    name += PickOf(kTextExtensions);
    MakeText(&euc, &sjis);
  } else if (kind < 8) {
    name += PickOf(kBinaryExtensions);
    MakeBytes(&euc, 1024 + Pick(16 * 1024), false);
    sjis = euc;
  } else {
    if (Pick(4) == 0) {
      name = dir + (Pick(2) ? "README_" : ".cvsignore_") + std::to_string(index);
    } else {
      name += PickOf(kOtherExtensions);
    }
    MakeBytes(&euc, 256 + Pick(4 * 1024), Pick(2) == 0);
    sjis = euc;
  }
  return MakeFile(out, name, euc, sjis);
}

// Every twentieth directory keeps version-control bookkeeping, as checked
// out trees do.
bool MakeBookkeeping(const std::string& out, const std::vector<std::string>& dirs) {
  for (size_t i = 0; i < dirs.size(); i += 20) {
    std::string cvs = dirs[i] + "CVS/";
    if (!MakeDir(out + "/EUC/" + cvs) || !MakeDir(out + "/SJIS/" + cvs)) return false;
    std::string entries = "/" + std::string(kWords[i % kWordCount]) + ".c/1.1/\n";
    if (!MakeFile(out, cvs + "Entries", entries, entries)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6 || (argc == 6 && strcmp(argv[5], "text") != 0)) {
    fprintf(stderr, "usage: %s OUT FILES DIRS SEED [text]\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  int files = atoi(argv[2]), dirCount = atoi(argv[3]);
  bool textOnly = argc == 6;
  gRandom.seed(strtoull(argv[4], nullptr, 10));
  if (files < 0 || dirCount < 1 || !MakeDir(out) || !MakeDir(out + "/EUC") ||
      !MakeDir(out + "/SJIS")) {
    fprintf(stderr, "cannot make %s\n", out.c_str());
    return 1;
  }
  std::vector<std::string> dirs = MakeDirs(out, dirCount);
  if (dirs.empty()) return 1;
  for (int i = 0; i < files; ++i) {
    if (!MakeOneFile(out, dirs[Pick(static_cast<unsigned>(dirs.size()))], i, textOnly)) {
      perror(out.c_str());
      return 1;
    }
  }
  if (!textOnly && !MakeBookkeeping(out, dirs)) return 1;
  return 0;
}
