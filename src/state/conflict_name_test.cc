/*
 * Checks composed names against exact strings, the buffer size at which composing begins to fail,
 * and which names are taken for conflict copies. The tests share one moment, kKept, and mostly go
 * through Named, which also expects composing to succeed.
 */
#include "state/conflict_name.h"

#include <gtest/gtest.h>

#include <string>

#include "transfer/file_class.h"

namespace {

// 2027-01-03 13:15:00 UTC, in 100 ns units since 1601.
const FileTime kKept = 134434557000000000ull;

std::string Named(const char* name, FileTime kept, int attempt = 1) {
  char out[kMaxNameBytes];
  EXPECT_TRUE(ComposeConflictName(name, kept, attempt, out, sizeof(out)));
  return out;
}

TEST(ConflictNameTest, SaysWhenTheCopyWasKeptInUtc) {
  EXPECT_EQ("main.c.conflict-20270103-131500", Named("main.c", kKept));
  EXPECT_EQ("main.c.conflict-20270103-131500-2", Named("main.c", kKept, 2));
  EXPECT_EQ("README.conflict-20270103-131559", Named("README", kKept + 59 * 10000000ull));
  // The first of March of a leap year, and the first day of 1601.
  EXPECT_EQ("a.txt.conflict-20240301-000000", Named("a.txt", 133537248000000000ull));
  EXPECT_EQ("a.txt.conflict-16010101-000000", Named("a.txt", 0));
  // The last second that a four-digit year can hold.
  EXPECT_EQ("a.txt.conflict-99991231-235959", Named("a.txt", 2650467743990000000ull));
}

TEST(ConflictNameTest, FailsWhereTheNameWouldNotFit) {
  // The name is 31 characters long, so with its terminating zero it needs 32 bytes.
  char out[31];
  EXPECT_FALSE(ComposeConflictName("main.c", kKept, 1, out, sizeof(out)));
  char fits[32];
  EXPECT_TRUE(ComposeConflictName("main.c", kKept, 1, fits, sizeof(fits)));
}

// What the tool names so is never transferred again, whatever class the
// file it was belongs to.
TEST(ConflictNameTest, TellsItsOwnNamesAndNoOther) {
  // The last of these already holds a mark with a broken stamp; the mark added after it must
  // decide.
  for (const char* name : {"main.c", "a.txt", "b.jpg", "Makefile.conflict-2027"}) {
    std::string copy = Named(name, kKept);
    EXPECT_TRUE(IsConflictName(copy.c_str())) << copy;
    EXPECT_TRUE(IsConflictName(Named(name, kKept, 12).c_str())) << copy;
    EXPECT_EQ(FileClass::kNeither, ClassOf(copy.c_str())) << copy;
    EXPECT_TRUE(IsConflictName(Named(copy.c_str(), kKept).c_str())) << copy;
  }
  // In order: no mark, no name before it, a digit short, a letter in the date, an empty counter,
  // then text after the stamp or counter, and no stamp.
  for (const char* name :
       {"main.c", ".conflict-20270103-131500", "a.conflict-20270103-13150",
        "a.conflict-2027010x-131500", "a.conflict-20270103-131500-", "a.conflict-20270103-131500x",
        "a.conflict-20270103-131500-2x", "a.conflict-20270103-131500.c", "a.conflict-"})
    EXPECT_FALSE(IsConflictName(name)) << name;
}

}  // namespace
