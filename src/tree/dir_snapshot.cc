#include "tree/dir_snapshot.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// Every temporary file is named `.dorvane-` ... `.tmp`, on each platform.
const char kTempPrefix[] = ".dorvane-";
const char kTempSuffix[] = ".tmp";

}  // namespace

ListResult ListDir(const char* pattern, DirEntry** list) {
  *list = nullptr;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstEntry(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return missing ? LIST_OK : LIST_UNREADABLE;
  }
  ListResult result = LIST_OK;
  do {
    DirEntry* node = new (std::nothrow) DirEntry;
    if (!node) {
      result = LIST_OUT_OF_MEMORY;
      break;
    }
    node->findData = data;
    node->matched = false;
    node->next = *list;
    *list = node;
  } while (FindNextEntry(find, &data));
  if (result == LIST_OK && GetLastError() != ERROR_NO_MORE_FILES) result = LIST_UNREADABLE;
  FindClose(find);
  // Half a listing would make the missing entries look one-sided.
  if (result != LIST_OK) {
    FreeList(*list);
    *list = nullptr;
  }
  return result;
}

void FreeList(DirEntry* list) {
  while (list) {
    DirEntry* next = list->next;
    delete list;
    list = next;
  }
}

bool IsDirectory(const DirEntry& entry) {
  return (entry.findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDirectoryLink(const DirEntry& entry) {
  return IsDirectory(entry) && (entry.findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsUnexamined(const DirEntry& entry, Failure* failure) {
  return EntryUnexamined(entry.findData, failure);
}

bool IsTemporaryName(const char* name) {
  size_t length = strlen(name);
  size_t prefix = sizeof(kTempPrefix) - 1, suffix = sizeof(kTempSuffix) - 1;
  return length > prefix + suffix && memcmp(name, kTempPrefix, prefix) == 0 &&
         memcmp(name + length - suffix, kTempSuffix, suffix) == 0;
}

NameIndex::~NameIndex() { delete[] slots_; }

// Open addressing with linear probing: nodes of one name are met in the
// order they were added, which is list order.
bool NameIndex::Build(DirEntry* list) {
  size_t count = 0;
  for (DirEntry* e = list; e; e = e->next) ++count;
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  slots_ = new (std::nothrow) Slot[size]();
  if (!slots_) return false;
  mask_ = size - 1;
  for (DirEntry* e = list; e; e = e->next) {
    uint32_t hash = NameHash(e->findData.cFileName);
    size_t i = hash & mask_;
    while (slots_[i].entry) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, e};
  }
  return true;
}

// A node spelt exactly as `name` comes first: where a side holds names that
// differ in case alone, the first in list order might be the twin of
// another name there, and the two files would cross over.
DirEntry* NameIndex::FindUnmatched(const char* name) const {
  uint32_t hash = NameHash(name);
  DirEntry* first = nullptr;
  for (size_t i = hash & mask_; slots_[i].entry; i = (i + 1) & mask_) {
    DirEntry* e = slots_[i].entry;
    if (slots_[i].hash != hash || e->matched || lstrcmpiA(e->findData.cFileName, name) != 0)
      continue;
    if (strcmp(e->findData.cFileName, name) == 0) return e;
    if (!first) first = e;
  }
  return first;
}

DirEntry* NameIndex::FindExact(const char* name) const {
  uint32_t hash = NameHash(name);
  for (size_t i = hash & mask_; slots_[i].entry; i = (i + 1) & mask_) {
    DirEntry* e = slots_[i].entry;
    if (slots_[i].hash == hash && !e->matched && strcmp(e->findData.cFileName, name) == 0) return e;
  }
  return nullptr;
}

int NameIndex::CountGroup(const char* name) const {
  uint32_t hash = NameHash(name);
  int count = 0;
  for (size_t i = hash & mask_; slots_[i].entry; i = (i + 1) & mask_) {
    if (slots_[i].hash == hash && lstrcmpiA(slots_[i].entry->findData.cFileName, name) == 0)
      ++count;
  }
  return count;
}
