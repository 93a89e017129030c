#include "tree/dir_snapshot.h"

#include <cstring>
#include <new>

#include "platform/name_hash.h"
#include "platform/platform.h"

namespace {

struct Listing {
  DirEntry* list = nullptr;
};

bool Add(void* context, const Entry& entry) {
  Listing* listing = static_cast<Listing*>(context);
  DirEntry* node = new (std::nothrow) DirEntry;
  if (!node) return false;
  node->entry = entry;
  node->matched = false;
  node->next = listing->list;
  node->nextInGroup = nullptr;
  listing->list = node;
  return true;
}

// The hash of the exact spelling.
uint32_t ExactHash(const char* name) { return HashBytes(name, strlen(name)); }

}  // namespace

Status ListDir(FileSystem& fs, Dir& dir, DirEntry** list) {
  Listing listing;
  Status result = fs.List(dir, Add, &listing);
  // Half a listing would make the missing entries look one-sided.
  if (!result.ok()) {
    FreeList(listing.list);
    listing.list = nullptr;
  }
  *list = listing.list;
  return result;
}

void FreeList(DirEntry* list) {
  while (list) {
    DirEntry* next = list->next;
    delete list;
    list = next;
  }
}

NameIndex::~NameIndex() {
  delete[] groups_;
  delete[] exact_;
}

// Open addressing with linear probing. A case group is found by comparing
// with its first node alone, and holds its nodes in list order, so names
// that differ in case alone cost no more than distinct ones.
bool NameIndex::Build(DirEntry* list) {
  size_t count = 0;
  for (DirEntry* e = list; e; e = e->next) ++count;
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  groups_ = new (std::nothrow) Group[size]();
  exact_ = new (std::nothrow) Exact[size]();
  if (!groups_ || !exact_) return false;
  mask_ = size - 1;
  for (DirEntry* e = list; e; e = e->next) {
    uint32_t hash = NameHash(NameOf(*e));
    Group* group = FindGroup(NameOf(*e), hash);
    if (!group) {
      size_t i = hash & mask_;
      while (groups_[i].first) i = (i + 1) & mask_;
      group = &groups_[i];
      *group = Group{hash, 0, e, nullptr};
    } else {
      group->last->nextInGroup = e;
    }
    group->last = e;
    ++group->count;
    uint32_t exact = ExactHash(NameOf(*e));
    size_t i = exact & mask_;
    while (exact_[i].entry) i = (i + 1) & mask_;
    exact_[i] = Exact{exact, e};
  }
  return true;
}

NameIndex::Group* NameIndex::FindGroup(const char* name, uint32_t hash) const {
  for (size_t i = hash & mask_; groups_[i].first; i = (i + 1) & mask_) {
    if (groups_[i].hash == hash && NamesMatch(NameOf(*groups_[i].first), name)) return &groups_[i];
  }
  return nullptr;
}

// A node spelt exactly as `name` comes first: where a side holds names that
// differ in case alone, the first in list order might be the twin of
// another name there, and the two files would cross over.
DirEntry* NameIndex::FindUnmatched(const char* name) const {
  DirEntry* exact = FindExact(name);
  if (exact) return exact;
  Group* group = FindGroup(name, NameHash(name));
  for (DirEntry* e = group ? group->first : nullptr; e; e = e->nextInGroup) {
    if (!e->matched) return e;
  }
  return nullptr;
}

DirEntry* NameIndex::FindExact(const char* name) const {
  uint32_t hash = ExactHash(name);
  for (size_t i = hash & mask_; exact_[i].entry; i = (i + 1) & mask_) {
    DirEntry* e = exact_[i].entry;
    if (exact_[i].hash == hash && !e->matched && strcmp(NameOf(*e), name) == 0) return e;
  }
  return nullptr;
}

int NameIndex::CountGroup(const char* name) const {
  Group* group = FindGroup(name, NameHash(name));
  return group ? group->count : 0;
}
