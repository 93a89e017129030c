#include "platform/threads.h"

namespace {

// The most transfers that run at once, however many CPUs there are.
const int kMostTransfers = 8;

}  // namespace

int ParallelTransfers() {
  int cpus = UsableCpus();
  if (cpus < 1) return 1;
  return cpus < kMostTransfers ? cpus : kMostTransfers;
}
