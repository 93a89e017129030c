/*
 * Checks NameFilter from outside, by the names a filter leaves out and the message Add gives for a
 * pattern it refuses. A table drives the matching test: each row loads its patterns into one
 * filter, then tries names that must go and names that must stay. The second test gives each wrong
 * pattern to a fresh filter and ends with a filter that holds no pattern.
 */
#include "tree/name_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "messages.h"

namespace {

struct FilterCase {
  const char* what;
  // These go into one filter together, so a name in `excluded` needs just one pattern to take it,
  // while a name in `kept` must get past them all.
  std::vector<std::string> patterns;
  std::vector<const char*> excluded;
  std::vector<const char*> kept;
};

// The same on every system: ASCII letters in either case, every other byte
// itself; a byte after one of 0x80 or above is never a letter.
const FilterCase kCases[] = {
    {"a literal, in any case",
     {"build"},
     {"build", "BUILD", "Build"},
     {"builds", "rebuild", "buil"}},
    {"a star", {"*.o"}, {"a.o", ".o", "A.O", "x.y.o"}, {"a.obj", "o", "a.o~"}},
    {"a star in the middle", {"tmp*cache"}, {"tmpcache", "TMP-x-Cache"}, {"tmpcach", "xtmpcache"}},
    {"stars that backtrack", {"*a*b*c"}, {"abc", "xxaxxbxxc", "aabbcc"}, {"acb", "ab"}},
    {"a question mark is one byte", {"?.c"}, {"a.c", "_.C"}, {".c", "ab.c"}},
    {"a set", {"[Tt]humbs.db"}, {"Thumbs.db", "thumbs.DB"}, {"humbs.db", "xhumbs.db"}},
    {"a range, folded", {"[A-C]x"}, {"ax", "Bx", "cx"}, {"dx", "x"}},
    {"a set outside", {"[!0-9]*"}, {"a1", "_"}, {"1a", "9"}},
    {"a caret is a set outside too", {"[^a]"}, {"b"}, {"a", "A"}},
    {"a bracket first in a set", {"[]x]"}, {"]", "x"}, {"y"}},
    {"a star and a tilde", {"*~"}, {"a.c~"}, {"a.c"}},
    {"several, literal and not",
     {"node_modules", "__pycache__", "*.pyc", "#*#"},
     {"node_modules", "__PYCACHE__", "x.PYC", "#a.c#"},
     {"node_module", "x.py", "#a.c"}},
    // ア is 83 41 and ヂ is 83 61 in Shift_JIS: their second bytes are no
    // letters, so neither matches the other nor an ASCII pattern.
    {"Japanese names",
     {"\x83\x41", "*\x83\x61.c"},
     {"\x83\x41", "x\x83\x61.c"},
     {"\x83\x61", "x\x83\x41.c", "xA.c"}},
};

class NameFilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(NameFilterTest, LeavesOutWhatItsPatternsMatch) {
  NameFilter filter;
  // A refused pattern is not stored, so the row stops here rather than go on to fail on names that
  // the pattern should have taken.
  for (const std::string& pattern : GetParam().patterns) ASSERT_EQ(nullptr, filter.Add(pattern));
  for (const char* name : GetParam().excluded) EXPECT_TRUE(filter.Excludes(name)) << name;
  for (const char* name : GetParam().kept) EXPECT_FALSE(filter.Excludes(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, NameFilterTest, testing::ValuesIn(kCases), NamedByWhat());

TEST(NameFilterTest, RefusesWhatIsNoName) {
  // The patterns are std::string so that the bytes after the zero in `a\0b` count. A length of 256
  // is the first that the filter's length bits, 0 to 255, cannot record.
  const std::pair<std::string, const char*> kWrong[] = {
      {"", kEmptyMistake},
      {"a/b", kSeparatorMistake},
      {"*\\*", kSeparatorMistake},
      {std::string("a\0b", 3), kNulMistake},
      {std::string(256, 'x'), kTooLongMistake},
      {"[ab", kUnclosedBracketMistake},
      {"a[]", kUnclosedBracketMistake},
  };
  for (const auto& wrong : kWrong) {
    NameFilter filter;
    EXPECT_STREQ(wrong.second, filter.Add(wrong.first)) << wrong.first;
  }
  NameFilter none;
  EXPECT_FALSE(none.Excludes("anything"));
}

}  // namespace
