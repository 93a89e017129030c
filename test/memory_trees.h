// Two trees in memory, the EUC one at /euc and the SJIS one at /sjis, and
// runs of the tool over them: the walk and the per-file policy put together
// as the program puts them, with the lines they print. For the unit tests of
// the walk and the policy on every system: nothing here touches a disk.
#ifndef DORVANE_TEST_MEMORY_TREES_H_
#define DORVANE_TEST_MEMORY_TREES_H_

#include <functional>
#include <string>

#include "fault_file_system.h"
#include "memory_file_system.h"
#include "tree/name_filter.h"
#include "tree/pair.h"

// Write times well apart, none a whole step of a coarse clock, and a clock
// long after them, so that no source counts as still being written.
const FileTime kOld = 130000000000000000ull + 1234567;
const FileTime kNew = kOld + 600 * 10000000ull;
const FileTime kHourUnits = 3600 * 10000000ull;
const FileTime kNow = kNew + 24 * kHourUnits;

// `relative` ("sub/a.c") beneath each root, as the tool's lines name it and
// as the memory's building calls take it.
std::string Euc(const std::string& relative = "");
std::string Sjis(const std::string& relative = "");

// The lines of a transfer done and of one that failed; `arrow` is "=>" or
// "<=", the paths relative to their roots.
std::string Done(const std::string& euc, const char* arrow, const std::string& sjis);
std::string Failed(const std::string& euc, const char* arrow, const std::string& sjis,
                   const std::string& reason);

class MemoryTrees {
 public:
  // Both roots there, empty, the clock at kNow.
  MemoryTrees();

  // One run: the roots opened, walked with the program's handler, the
  // transfers carried out on this thread (or on `workers` threads), with
  // what `excluded` leaves out unseen. The lines printed, in order.
  std::string Run(bool preview = false, int workers = 1, const NameFilter* excluded = nullptr);

  // A walk alone, each pair handed to `handler`; `after` runs before the
  // lines are taken.
  std::string Walk(FileHandler* handler, bool preview = false,
                   const std::function<void()>& after = nullptr);

  // The temporary names in the directory at `path`.
  int Drafts(const std::string& path);

  // The trees, built and read back through `fs`; the runs go through
  // `faults` around it, which fails, strikes and counts.
  MemoryFileSystem fs;
  FaultFileSystem faults{&fs};
};

#endif  // DORVANE_TEST_MEMORY_TREES_H_
