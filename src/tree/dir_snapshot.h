// A snapshot of one directory: its entries as the listing gave them, and an
// index that finds them by name without regard to case.
#ifndef DORVANE_TREE_DIR_SNAPSHOT_H_
#define DORVANE_TREE_DIR_SNAPSHOT_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

struct DirEntry {
  Entry entry;
  bool matched;  // paired already, or set aside for a name the system refuses
  DirEntry* next;
  DirEntry* nextInGroup;  // the next node of its case group, in list order
};

// Lists every entry of `dir` into `*list`, newest first: the list runs in
// the reverse of the listing's order. On failure `*list` is empty and
// the status says why.
Status ListDir(FileSystem& fs, Dir& dir, DirEntry** list);

// Deletes every node of `list`.
void FreeList(DirEntry* list);

inline bool IsDirectory(const DirEntry& e) { return IsPresent(e.entry, EntryKind::kDirectory); }

inline const char* NameOf(const DirEntry& e) { return e.entry.name; }

// Finds entries by name, exactly or without regard to case, in constant
// time whatever the number of names that differ in case alone.
class NameIndex {
 public:
  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  ~NameIndex();

  // False when there is no memory for the index.
  bool Build(DirEntry* list);

  // The unmatched node spelt exactly as `name`, else the first node in list
  // order that is not yet matched and whose name matches `name` without
  // regard to case; null when there is none.
  DirEntry* FindUnmatched(const char* name) const;

  // The unmatched node spelt exactly as `name`; null when there is none.
  DirEntry* FindExact(const char* name) const;

  // How many nodes, matched or not, match `name` without regard to case:
  // the size of its case group.
  int CountGroup(const char* name) const;

 private:
  struct Group {
    uint32_t hash;
    int count;
    DirEntry* first;
    DirEntry* last;
  };
  struct Exact {
    uint32_t hash;
    DirEntry* entry;
  };
  Group* FindGroup(const char* name, uint32_t hash) const;

  Group* groups_ = nullptr;
  Exact* exact_ = nullptr;
  size_t mask_ = 0;  // both tables have the same size
};

#endif  // DORVANE_TREE_DIR_SNAPSHOT_H_
