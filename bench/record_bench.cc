// What the record of the last run costs a run over many pairs: its size,
// and the time to make it, read it back and look every pair up in it, in
// this process, without the disk.
//
//   dorvane_record_bench PAIRS
//
// The pairs are named as dorvane_gen_trees names them: a hundred
// directories of nested words, each file a word and a number.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/record.h"

namespace {

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

// The pairs as a run finds them: the `i`th.
RecordEntry PairAt(const std::vector<std::string>& paths, int i) {
  FileTime write = 131000000000000000ull + static_cast<FileTime>(i) * 10000000;
  SideState euc{true, 1000u + i, write, FileId{2049, 1000000u + i}};
  SideState sjis{true, 1040u + i, write, FileId{2050, 2000000u + i}};
  return RecordEntry{paths[i].c_str(), paths[i].c_str(), euc, sjis, true};
}

int main(int argc, char** argv) {
  int pairs = argc > 1 ? atoi(argv[1]) : 100000;
  std::vector<std::string> paths;
  for (int i = 0; i < pairs; ++i) {
    char path[128];
    snprintf(path, sizeof(path), "src/module%02d/part%02d/file%06d.c", i % 10, i / 10 % 100, i);
    paths.push_back(path);
  }
  // A first run: every pair new, the whole record written.
  auto start = std::chrono::steady_clock::now();
  NewRecord first;
  if (!first.Start()) return 1;
  for (int i = 0; i < pairs; ++i) {
    if (!first.Add(PairAt(paths, i), nullptr)) return 1;
  }
  char* bytes;
  size_t size;
  if (!first.Encode("/home/u/euc", "/home/u/sjis", &bytes, &size)) return 1;
  double made = Milliseconds(start);
  // A no-op run: the record read and checked, every pair looked up and
  // found as recorded, nothing written.
  start = std::chrono::steady_clock::now();
  Record last;
  if (last.Load(bytes, size, "/home/u/euc", "/home/u/sjis") != RecordProblem::kNone) return 1;
  double loaded = Milliseconds(start);
  start = std::chrono::steady_clock::now();
  NewRecord next;
  if (!next.Start()) return 1;
  int found = 0;
  for (int i = 0; i < pairs; ++i) {
    const RecordEntry* recorded = last.Find(paths[i].c_str(), paths[i].c_str());
    found += recorded != nullptr;
    if (!next.Add(PairAt(paths, i), recorded)) return 1;
  }
  bool differs = next.Differs(last);
  double looked = Milliseconds(start);
  printf("pairs %d, found %d, differs %d\n", pairs, found, differs);
  printf("record %zu bytes, %.1f bytes a pair\n", size, static_cast<double>(size) / pairs);
  printf("first run: gather and encode %.1f ms\n", made);
  printf("no-op run: check and load %.1f ms, look up and keep every pair %.1f ms\n", loaded,
         looked);
  free(bytes);
  return found == pairs && !differs ? 0 : 1;
}
