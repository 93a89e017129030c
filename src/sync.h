// One run of the tool over two opened roots, as the program and the tests
// of the whole policy carry it out.
#ifndef DORVANE_SYNC_H_
#define DORVANE_SYNC_H_

#include "platform/file_system.h"
#include "tree/name_filter.h"

// Finds the volumes' time shift, walks the trees, looks at each pair's
// files once on the walk's thread, and carries out the pairs with something
// to do on up to `workers` threads while the walk goes on. A `preview`
// makes the same decisions and prints the same lines, changing nothing.
// Neither the walk nor the survey of the volumes' times sees what
// `excluded`, when given, leaves out.
void Synchronize(FileSystem* fs, Dir* eucRoot, Dir* sjisRoot, bool preview, int workers,
                 const NameFilter* excluded = nullptr);

#endif  // DORVANE_SYNC_H_
