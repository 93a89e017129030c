/*
 * Checks the two time rules on plain numbers, in units of 100 ns, with no files involved.
 * CompareWriteTimes is tried first on exact times, then on pairs where one side is a whole coarse
 * step. MayStillBeWritten is tried on both sides of the same step sizes.
 */
#include "transfer/file_times.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "case_name.h"

namespace {

struct CompareCase {
  uint64_t a;
  uint64_t b;
  int expected;
};

class CompareWriteTimesTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareWriteTimesTest, ComparesAsUnsigned64Bits) {
  EXPECT_EQ(GetParam().expected, CompareWriteTimes(GetParam().a, GetParam().b));
}

// The values lie around the 32-bit and sign boundaries. Comparing low halves alone would put
// 0x100000000 before 0xffffffff, and a signed comparison would make 0xffffffff00000000 negative
// and so the earlier one.
INSTANTIATE_TEST_SUITE_P(
    Times, CompareWriteTimesTest,
    testing::Values(CompareCase{100, 100, 0}, CompareCase{101, 100, 1}, CompareCase{100, 101, -1},
                    CompareCase{0x100000000ull, 0xffffffffull, 1},
                    CompareCase{0x1ffffffffull, 0x200000000ull, -1},
                    CompareCase{0x80000000ull, 0x7fffffffull, 1},
                    CompareCase{0xffffffff00000000ull, 0x7fffffffffffffffull, 1}),
    [](const testing::TestParamInfo<CompareCase>& info) {
      return CaseName(info.index,
                      std::to_string(info.param.a) + "_" + std::to_string(info.param.b));
    });

// 2020-09-13 12:26:40 UTC, a whole even second.
const uint64_t kEven = 132444736000000000ull;
const uint64_t kSecond = 10000000;
const uint64_t kTenMs = 100000;

// One side kept only whole steps; `fine` is the other side's time.
struct CoarseCase {
  const char* what;
  uint64_t coarse;
  uint64_t fine;
  int fineNewer;  // CompareWriteTimes(fine, coarse)
};

class CoarseTimesTest : public testing::TestWithParam<CoarseCase> {};

TEST_P(CoarseTimesTest, AreEqualWithinTheCoarserStepAndExactOutside) {
  const CoarseCase& c = GetParam();
  EXPECT_EQ(c.fineNewer, CompareWriteTimes(c.fine, c.coarse)) << c.what;
  // Swapping the arguments must flip the sign, so the coarse time sets the step from either
  // position.
  EXPECT_EQ(-c.fineNewer, CompareWriteTimes(c.coarse, c.fine)) << c.what;
}

// The step comes from the coarser time. kEven + kSecond is a multiple of 1 s but not of 2 s, so
// its step is 10000000: kEven + 1 lies 9999999 away and is equal, while kEven - 1 lies 10000001
// away and is earlier.
INSTANTIATE_TEST_SUITE_P(
    Times, CoarseTimesTest,
    testing::Values(
        CoarseCase{"FAT rounded down", kEven, kEven + 2 * kSecond - 1, 0},
        CoarseCase{"FAT rounded up", kEven, kEven - 2 * kSecond + 1, 0},
        CoarseCase{"edit 2 s and 100 ns after a FAT time", kEven, kEven + 2 * kSecond + 1, 1},
        CoarseCase{"two FAT times 2 s apart", kEven, kEven + 2 * kSecond, 1},
        CoarseCase{"odd second rounded down", kEven + kSecond, kEven + 2 * kSecond - 1, 0},
        CoarseCase{"odd second rounded up", kEven + kSecond, kEven + 1, 0},
        CoarseCase{"edit just over 1 s after an odd second", kEven + kSecond,
                   kEven + 2 * kSecond + 1, 1},
        CoarseCase{"edit just over 1 s before an odd second", kEven + kSecond, kEven - 1, -1},
        CoarseCase{"10 ms rounded down", kEven + kTenMs, kEven + 2 * kTenMs - 1, 0},
        CoarseCase{"10 ms rounded up", kEven + kTenMs, kEven + 1, 0},
        CoarseCase{"edit just over 10 ms after", kEven + kTenMs, kEven + 2 * kTenMs + 1, 1},
        CoarseCase{"two 10 ms times 10 ms apart", kEven + kTenMs, kEven + 2 * kTenMs, 1},
        CoarseCase{"neither coarse, 100 ns apart", kEven + 1, kEven + 2, 1}),
    NamedByWhat());

// A write within the step after a coarse time would not move it.
TEST(MayStillBeWrittenTest, OnlyACoarseTimeLessThanItsStepBeforeTheStart) {
  struct Case {
    const char* what;
    uint64_t written;
    uint64_t started;
    bool waits;
  };
  // The limit itself is excluded: 1.9 s is 19000000 units, below the step of 20000000, but a full
  // 2 s is not. A time ahead of the start waits only within one step, so the one a year ahead does
  // not. The last row is no multiple of 10 ms, so its step is 1 and it never waits.
  const Case kCases[] = {
      {"2 s clock, started 1.9 s after", kEven, kEven + 19 * kSecond / 10, true},
      {"2 s clock, started 2 s after", kEven, kEven + 2 * kSecond, false},
      {"1 s clock, started 0.5 s after", kEven + kSecond, kEven + kSecond + kSecond / 2, true},
      {"1 s clock, started 1 s after", kEven + kSecond, kEven + 2 * kSecond, false},
      {"10 ms clock, started 9 ms after", kEven + kTenMs, kEven + kTenMs + 90000, true},
      {"10 ms clock, started 10 ms after", kEven + kTenMs, kEven + 2 * kTenMs, false},
      {"a time just ahead of the start", kEven + kSecond, kEven + kSecond / 2, true},
      {"a time years ahead of the start", kEven + kSecond, kEven - 365 * 86400 * kSecond, false},
      {"a fine clock, started at once", kEven + 1234567, kEven + 1234568, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.waits, MayStillBeWritten(c.written, c.started)) << c.what;
  }
}

}  // namespace
