#include "tree/dir_snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "flood_names.h"
#include "harness.h"
#include "messages.h"
#include "platform/name_hash.h"
#include "platform/platform.h"

namespace {

// Lets a test make the nth nothrow allocation from now fail.
int gAllocationsBeforeFailure = -1;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gAllocationsBeforeFailure == 0) return nullptr;
  if (gAllocationsBeforeFailure > 0) --gAllocationsBeforeFailure;
  return malloc(size);
}

namespace {

DirEntry* Node(const char* name, DirEntry* next) {
  DirEntry* e = new DirEntry{};
  snprintf(e->entry.name, sizeof(e->entry.name), "%s", name);
  e->next = next;
  return e;
}

TEST(NameIndexTest, FindsTheFirstUnmatchedNodeInListOrderWithoutRegardToCase) {
  DirEntry* third = Node("readme.txt", nullptr);
  DirEntry* second = Node("README.TXT", third);
  DirEntry* list = Node("main.c", second);
  NameIndex index;
  ASSERT_TRUE(index.Build(list));
  EXPECT_EQ(list, index.FindUnmatched("MAIN.C"));
  EXPECT_EQ(second, index.FindUnmatched("Readme.txt"));
  second->matched = true;
  EXPECT_EQ(third, index.FindUnmatched("Readme.txt"));
  third->matched = true;
  EXPECT_EQ(nullptr, index.FindUnmatched("Readme.txt"));
  EXPECT_EQ(nullptr, index.FindUnmatched("main.h"));
  FreeList(list);
}

// Where a side holds names that differ in case alone, each pairs with its
// own spelling on the other side, whatever the order of either listing.
TEST(NameIndexTest, TheSameSpellingWinsOverAnEarlierNodeInAnotherCase) {
  DirEntry* upper = Node("A.c", nullptr);
  DirEntry* lower = Node("a.c", upper);
  NameIndex index;
  ASSERT_TRUE(index.Build(lower));
  EXPECT_EQ(upper, index.FindUnmatched("A.c"));
  upper->matched = true;
  EXPECT_EQ(lower, index.FindUnmatched("A.c"));
  EXPECT_EQ(lower, index.FindUnmatched("a.c"));
  FreeList(lower);
}

// A case group counts every node of the name, matched or not; the exact
// spelling is found only while unmatched.
TEST(NameIndexTest, CountsACaseGroupAndFindsOnlyTheExactSpelling) {
  DirEntry* list = Node("a.c", Node("A.c", Node("b.c", nullptr)));
  NameIndex index;
  ASSERT_TRUE(index.Build(list));
  EXPECT_EQ(2, index.CountGroup("A.C"));
  EXPECT_EQ(1, index.CountGroup("B.c"));
  EXPECT_EQ(0, index.CountGroup("c.c"));
  EXPECT_EQ(nullptr, index.FindExact("A.C"));
  DirEntry* upper = index.FindExact("A.c");
  ASSERT_NE(nullptr, upper);
  EXPECT_STREQ("A.c", NameOf(*upper));
  upper->matched = true;
  EXPECT_EQ(nullptr, index.FindExact("A.c"));
  EXPECT_EQ(2, index.CountGroup("a.c"));
  FreeList(list);
}

TEST(NameIndexTest, KeepsListOrderAmongManyNodesOfOneName) {
  std::vector<DirEntry*> made;
  DirEntry* list = nullptr;
  for (int i = 0; i < 5000; ++i) {
    list = Node(("f" + std::to_string(i % 1000) + ".c").c_str(), list);
    made.push_back(list);
  }
  NameIndex index;
  ASSERT_TRUE(index.Build(list));
  // Nodes go to the front, so list order is the reverse of making order.
  for (int i : {4007, 3007, 2007, 1007, 7}) {
    DirEntry* found = index.FindUnmatched("F7.C");
    ASSERT_EQ(made[i], found);
    found->matched = true;
  }
  EXPECT_EQ(nullptr, index.FindUnmatched("f7.c"));
  FreeList(list);
}

// Every spelling of one name in case alone is a group of its own size, and
// each finds itself: 2^12 of them, as many as a hostile tree may hold.
TEST(NameIndexTest, EverySpellingOfOneNameFindsItselfInOneGroup) {
  const std::string base = "abcdefghijkl";
  DirEntry* list = nullptr;
  int count = 1 << base.size();
  std::vector<std::string> names;
  for (int bits = 0; bits < count; ++bits) {
    std::string name = base;
    for (size_t i = 0; i < base.size(); ++i) {
      if (bits & (1 << i)) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    names.push_back(name);
    list = Node(name.c_str(), list);
  }
  NameIndex index;
  ASSERT_TRUE(index.Build(list));
  for (const std::string& name : names) {
    EXPECT_EQ(count, index.CountGroup(name.c_str()));
    DirEntry* found = index.FindExact(name.c_str());
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(name, NameOf(*found));
  }
  FreeList(list);
}

// Names chosen to share one slot under an unkeyed hash spread over the
// table under the keyed one, whatever its key, and each is still found.
TEST(NameIndexTest, NamesChosenToShareASlotSpreadOverTheTable) {
  const int kBits = 16;
  std::vector<std::string> names = FloodNames(4096, kBits);
  std::set<uint32_t> unkeyed;
  for (const std::string& name : names) unkeyed.insert(Fnv1a(kFnv1aStart, name) & 0xffff);
  ASSERT_EQ(1u, unkeyed.size());
  for (uint64_t key : {0ull, 0x0123456789abcdefull}) {
    SetNameHashKey(key, ~key);
    std::set<uint32_t> slots;
    DirEntry* list = nullptr;
    for (const std::string& name : names) {
      slots.insert(NameHash(name.c_str()) & 0xffff);
      list = Node(name.c_str(), list);
    }
    // 4,096 random draws from 65,536 slots fill about 3,970.
    EXPECT_GT(slots.size(), 3800u);
    NameIndex index;
    ASSERT_TRUE(index.Build(list));
    for (const std::string& name : names) {
      EXPECT_EQ(1, index.CountGroup(name.c_str()));
      DirEntry* found = index.FindUnmatched(name.c_str());
      ASSERT_NE(nullptr, found);
      EXPECT_EQ(name, NameOf(*found));
    }
    FreeList(list);
  }
  SetNameHashKey(0, 0);
}

// The order the walk pairs in is the reverse of the listing's.
TEST(ListDirTest, ListsInTheReverseOfTheListingsOrder) {
  TempDir dir;
  WriteFile(dir / "a.c", "");
  WriteFile(dir / "b.c", "");
  WriteFile(dir / "c.c", "");
  FileSystem* fs = SystemFileSystem();
  Dir* root;
  ASSERT_TRUE(fs->OpenRoot((dir.path() + "/").c_str(), &root).ok());
  std::vector<std::string> listingOrder;
  auto add = [](void* context, const Entry& entry) {
    static_cast<std::vector<std::string>*>(context)->insert(
        static_cast<std::vector<std::string>*>(context)->begin(), entry.name);
    return true;
  };
  ASSERT_TRUE(fs->List(*root, add, &listingOrder).ok());

  DirEntry* list;
  ASSERT_TRUE(ListDir(*fs, *root, &list).ok());
  std::vector<std::string> listed;
  for (DirEntry* e = list; e; e = e->next) {
    listed.push_back(NameOf(*e));
    EXPECT_FALSE(e->matched);
  }
  EXPECT_EQ(listingOrder, listed);
  FreeList(list);
  root->Release();
}

TEST(ListDirTest, RunningOutOfMemoryGivesNoHalfListing) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) WriteFile(dir / (std::to_string(i) + ".c"), "");
  FileSystem* fs = SystemFileSystem();
  Dir* root;
  ASSERT_TRUE(fs->OpenRoot((dir.path() + "/").c_str(), &root).ok());
  DirEntry* list = nullptr;
  gAllocationsBeforeFailure = 5;
  Status result = ListDir(*fs, *root, &list);
  gAllocationsBeforeFailure = -1;
  EXPECT_EQ(kOutOfMemoryCause, result.failure().cause);
  EXPECT_EQ(nullptr, list);
  root->Release();
}

}  // namespace
