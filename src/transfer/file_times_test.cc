#include "transfer/file_times.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "harness.h"

namespace {

FileTimes WrittenAt(uint64_t units) {
  FileTimes t{};
  t.lastWriteTime = FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  return t;
}

struct CompareCase {
  uint64_t a;
  uint64_t b;
  int expected;
};

class CompareWriteTimesTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareWriteTimesTest, ComparesAsUnsigned64Bits) {
  EXPECT_EQ(GetParam().expected,
            CompareWriteTimes(WrittenAt(GetParam().a), WrittenAt(GetParam().b)));
}

INSTANTIATE_TEST_SUITE_P(
    Times, CompareWriteTimesTest,
    testing::Values(CompareCase{100, 100, 0}, CompareCase{101, 100, 1}, CompareCase{100, 101, -1},
                    CompareCase{0x100000000ull, 0xffffffffull, 1},
                    CompareCase{0x1ffffffffull, 0x200000000ull, -1},
                    CompareCase{0x80000000ull, 0x7fffffffull, 1},
                    CompareCase{0xffffffff00000000ull, 0x7fffffffffffffffull, 1}));

TEST(CompareWriteTimesTest, IgnoresCreationAndAccessTimes) {
  FileTimes a = WrittenAt(5), b = WrittenAt(5);
  a.creationTime = FILETIME{1, 0};
  b.lastAccessTime = FILETIME{9, 9};
  EXPECT_EQ(0, CompareWriteTimes(a, b));
}

TEST(FileTimesTest, TimesWrittenReadBackEqualAndMissingFileOrDirectoryLeavesRecordAlone) {
  TempDir dir;
  WriteFile(dir / "from.c", "a");
  WriteFile(dir / "to.c", "b");
  SetTimes(dir / "from.c", 1234567890, 987654321, 1111111111);
  FileTimes from{}, to{};
  ASSERT_EQ(1, ReadFileTimes((dir / "from.c").c_str(), &from));
  ASSERT_EQ(1, WriteFileTimes((dir / "to.c").c_str(), from));
  ASSERT_EQ(1, ReadFileTimes((dir / "to.c").c_str(), &to));
  EXPECT_EQ(0, CompareWriteTimes(from, to));
  EXPECT_EQ(987654300, WriteTime(dir / "to.c").tv_nsec);
  EXPECT_EQ(1111111111, AccessTime(dir / "to.c").tv_sec);

  FileTimes untouched = WrittenAt(42);
  EXPECT_EQ(0, ReadFileTimes((dir / "missing.c").c_str(), &untouched));
  EXPECT_EQ(42u, untouched.lastWriteTime.dwLowDateTime);
  MakeDirs(dir / "sub.c");
  EXPECT_EQ(0, ReadFileTimes((dir / "sub.c").c_str(), &untouched));
  EXPECT_EQ(42u, untouched.lastWriteTime.dwLowDateTime);
  EXPECT_EQ(0, WriteFileTimes((dir / "missing.c").c_str(), from));
}

}  // namespace
