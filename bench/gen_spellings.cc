// Makes a directory pair of files of no class, which a run lists and pairs
// and transfers nothing of, for timing the pairing:
//
//   dorvane_gen_spellings OUT COUNT spellings|distinct|flooded
//
// "spellings": COUNT spellings of one name of letters that differ only in
// case, all in OUT/euc and every other one in OUT/sjis; "distinct": as many
// distinct names of the same length, spread the same way. "flooded": COUNT
// names that share one slot of an unkeyed name hash (test/flood_names.h),
// all of them on both sides.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flood_names.h"

namespace {

// Name `i` of `length` letters.
std::string Name(unsigned long i, size_t length, bool spellings) {
  std::string name(length, 'a');
  for (size_t k = 0; k < length; ++k) {
    if (spellings) {
      name[k] = static_cast<char>((i >> k & 1 ? 'A' : 'a') + k % 26);
    } else {
      name[k] = static_cast<char>('a' + i % 26);
      i /= 26;
    }
  }
  return name;
}

bool Touch(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(path.c_str());
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[3], "spellings") != 0 && strcmp(argv[3], "distinct") != 0 &&
                    strcmp(argv[3], "flooded") != 0)) {
    fprintf(stderr, "usage: %s OUT COUNT spellings|distinct|flooded\n", argv[0]);
    return 1;
  }
  std::string out = argv[1];
  unsigned long count = strtoul(argv[2], nullptr, 10);
  bool spellings = strcmp(argv[3], "spellings") == 0;
  bool flooded = strcmp(argv[3], "flooded") == 0;
  size_t length = 1;
  while ((1ul << length) < count) ++length;
  for (const char* side : {"", "/euc", "/sjis"}) {
    if (mkdir((out + side).c_str(), 0755) != 0) {
      perror((out + side).c_str());
      return 1;
    }
  }
  // As many bits as the index of a directory of COUNT names uses.
  int bits = 4;
  while ((1ul << bits) < 2 * count) ++bits;
  std::vector<std::string> floodNames =
      flooded ? FloodNames(count, bits) : std::vector<std::string>();
  for (unsigned long i = 0; i < count; ++i) {
    if (flooded) {
      if (!Touch(out + "/euc/" + floodNames[i]) || !Touch(out + "/sjis/" + floodNames[i])) return 1;
      continue;
    }
    std::string name = Name(i, length, spellings);
    if (!Touch(out + "/euc/" + name)) return 1;
    if (i % 2 == 0 && !Touch(out + "/sjis/" + name)) return 1;
  }
  return 0;
}
