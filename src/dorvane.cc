// Dorvane: keeps an EUC-JP tree and a Shift_JIS tree of the same files in step.

#include <cstdio>

#include "path.h"
#include "platform/platform.h"
#include "transfer/file_pair.h"
#include "tree/tree_reconciler.h"

namespace {

const char kUsage[] = "usage: Dorvane.exe euc-path sjis-path\n";
const char kRootTooLong[] = "fale : path too long \"%s\"\n";

}  // namespace

int main(int argc, char** argv) {
  TreeReconciler reconciler(HandleFilePair);
  if (argc != 3) {
    printf("%s", kUsage);
    return 1;
  }
  char eucRoot[kMaxPathBytes];
  char sjisRoot[kMaxPathBytes];
  for (int i = 1; i <= 2; ++i) {
    if (!NormalizeRoot(argv[i], kPathSeparator, IsLeadByte, i == 1 ? eucRoot : sjisRoot,
                       kMaxPathBytes)) {
      printf(kRootTooLong, argv[i]);
      return 1;
    }
  }
  reconciler.ReconcileRoots(eucRoot, sjisRoot);
  return 0;
}
