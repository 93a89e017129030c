// A snapshot of one directory: its entries as the platform listed them.
#ifndef DORVANE_TREE_DIR_SNAPSHOT_H_
#define DORVANE_TREE_DIR_SNAPSHOT_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct DirEntry {
  WIN32_FIND_DATAA findData;  // name and kind; the rest may be left empty
  bool matched;               // paired already, or set aside for a name the system refuses
  DirEntry* next;
};

enum ListResult {
  LIST_OK,          // every entry listed; none at all when the directory is missing
  LIST_UNREADABLE,  // the directory exists but could not be read to its end
  LIST_OUT_OF_MEMORY,
};

// Lists every entry matching `pattern` into `*list`, newest first: the list
// runs in the reverse of the platform's order. On failure `*list` is empty.
ListResult ListDir(const char* pattern, DirEntry** list);

// Deletes every node of `list`.
void FreeList(DirEntry* list);

bool IsDirectory(const DirEntry& entry);

// True, saying why, for an entry the listing named but could not examine.
bool IsUnexamined(const DirEntry& entry, Failure* failure);

// True for a name the tool gives its own temporary files.
bool IsTemporaryName(const char* name);

// A link to a directory, which is never walked.
bool IsDirectoryLink(const DirEntry& entry);

// Finds entries by name, without regard to case, in constant time.
class NameIndex {
 public:
  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  ~NameIndex();

  // False when there is no memory for the index.
  bool Build(DirEntry* list);

  // The unmatched node spelt exactly as `name`, else the first node in list
  // order that is not yet matched and whose name equals `name` under
  // lstrcmpiA; null when there is none.
  DirEntry* FindUnmatched(const char* name) const;

  // The unmatched node spelt exactly as `name`; null when there is none.
  DirEntry* FindExact(const char* name) const;

  // How many nodes, matched or not, equal `name` under lstrcmpiA: the size
  // of its case group.
  int CountGroup(const char* name) const;

 private:
  struct Slot {
    uint32_t hash;
    DirEntry* entry;
  };
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
};

#endif  // DORVANE_TREE_DIR_SNAPSHOT_H_
