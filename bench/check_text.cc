// Times the content check the tool runs before each conversion, over the
// files named on standard input, one a line:
//
//   dorvane_check_text euc|sjis < LIST
//
// Prints the files checked, how many were refused, and the time per file
// (median of seven passes; the first pass also brings the files into the
// cache).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "transfer/text_check.h"

namespace {

const int kPasses = 7;

// Seconds for one pass over `files`; counts the refused ones.
double CheckAll(const std::vector<std::string>& files, TextSource source, int* refused) {
  auto start = std::chrono::steady_clock::now();
  *refused = 0;
  for (const std::string& file : files) {
    if (CheckTextFile(file.c_str(), source).result != TextVerdict::kFaithful) ++*refused;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "euc") != 0 && strcmp(argv[1], "sjis") != 0)) {
    fprintf(stderr, "usage: %s euc|sjis < LIST\n", argv[0]);
    return 2;
  }
  TextSource source = strcmp(argv[1], "euc") == 0 ? TextSource::kEuc : TextSource::kSjis;
  std::vector<std::string> files;
  for (std::string line; std::getline(std::cin, line);) files.push_back(line);
  if (files.empty()) return 2;
  std::vector<double> seconds;
  int refused = 0;
  for (int i = 0; i < kPasses; ++i) seconds.push_back(CheckAll(files, source, &refused));
  std::sort(seconds.begin(), seconds.end());
  printf("%zu files, %d refused, %.2f us per file\n", files.size(), refused,
         seconds[kPasses / 2] * 1e6 / static_cast<double>(files.size()));
  return 0;
}
