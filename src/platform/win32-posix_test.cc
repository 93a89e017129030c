/*
 * Runs the Win32-style calls against real files in a temporary directory and checks what they
 * report, from time conversion and listing to attributes and name comparison. The listing tests
 * share a fixture that owns the directory and wraps the find calls: one helper walks a whole
 * directory through FindFirstEntry, the other asks FindFirstFileA about a single path. Expected
 * times go through ToFileTime, whose own results are pinned first against literal numbers. Name
 * comparison is driven by a table of byte strings, and names that compare equal must hash alike
 * too.
 */
#include "platform/win32-posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "case_name.h"
#include "harness.h"
#include "platform/file_time-posix.h"
#include "platform/platform.h"

namespace {

// Joins the two halves into one count of 100 ns units, so that times compare as plain integers.
uint64_t Units(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Unit 0 is the start of 1601, which puts 1970 at 116444736000000000. Fractions are cut, not
// rounded: 199 ns gives 1 unit, and 123456789 ns gives 1234567.
TEST(FileTimeTest, ConvertsExactlyAndTruncatesTo100ns) {
  EXPECT_EQ(116444736000000000ull, Units(ToFileTime(timespec{0, 0})));
  EXPECT_EQ(116444736000000001ull, Units(ToFileTime(timespec{0, 199})));
  EXPECT_EQ(116444736000000000ull + 1700000000ull * 10000000ull + 1234567,
            Units(ToFileTime(timespec{1700000000, 123456789})));
  // The way back loses the last 89 ns, but converting the result again gives the same units, so
  // repeated copying of a time does not make it drift.
  timespec back = FromFileTime(ToFileTime(timespec{1700000000, 123456789}));
  EXPECT_EQ(1700000000, back.tv_sec);
  EXPECT_EQ(123456700, back.tv_nsec);
  EXPECT_EQ(Units(ToFileTime(timespec{1700000000, 123456789})), Units(ToFileTime(back)));
  // The count is unsigned, so a time one second before its start must stop at 0 instead of
  // wrapping to a huge value.
  EXPECT_EQ(0u, Units(ToFileTime(timespec{-11644473601, 0})));  // before 1601
}

class ListingTest : public testing::Test {
 protected:
  // The first call already fills `data`, hence the do-while. The set makes the result independent
  // of directory order, but it would also hide an entry delivered twice.
  std::set<std::string> List() {
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstEntry((dir_.path() + "/*.*").c_str(), &data);
    // ASSERT_NE needs a void function, so the check is followed by an explicit return.
    EXPECT_NE(INVALID_HANDLE_VALUE, find);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      names.insert(data.cFileName);
    } while (FindNextFileA(find, &data));
    // Read before FindClose, so that it is the error that ended the loop.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    FindClose(find);
    return names;
  }
  // The record FindFirstFileA gives the one path; none: not found.
  DWORD AttributesOf(const std::string& name) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir_ / name).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    // The record holds the last component alone, not the path asked for.
    EXPECT_STREQ(name.c_str(), data.cFileName);
    FindClose(find);
    return data.dwFileAttributes;
  }
  TempDir dir_;
};

// "*.*" must also match a name without a dot, such as Makefile, and "." and ".." are delivered
// like other entries.
TEST_F(ListingTest, ListsEveryEntryWithDotsAndWithout) {
  WriteFile(dir_ / "main.c", "");
  WriteFile(dir_ / "Makefile", "");
  MakeDirs(dir_ / "sub");
  EXPECT_EQ((std::set<std::string>{".", "..", "Makefile", "main.c", "sub"}), List());
}

TEST_F(ListingTest, MapsKindsAndWriteBitsToAttributes) {
  WriteFile(dir_ / "rw.c", "");
  WriteFile(dir_ / "ro.c", "");
  chmod((dir_ / "ro.c").c_str(), 0444);
  MakeDirs(dir_ / "sub");
  // Link targets are relative to the link's own directory, so "sub" means the one inside `dir_`.
  symlink("sub", (dir_ / "dirlink").c_str());
  symlink("rw.c", (dir_ / "filelink.c").c_str());
  symlink("nowhere", (dir_ / "dangling.c").c_str());
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), AttributesOf("rw.c"));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), AttributesOf("ro.c"));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), AttributesOf("sub"));
  // A link to a directory keeps its reparse mark beside the directory bit, while a link to a file
  // looks just like its target.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            AttributesOf("dirlink"));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), AttributesOf("filelink.c"));
  // The two calls differ on a dangling link: the find call fails, while GetFileAttributesA still
  // reports the link itself.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, AttributesOf("dangling.c"));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT),
            GetFileAttributesA((dir_ / "dangling.c").c_str()));
}

// '*' is a byte of a name like any other: a file called "*.*" is that file.
TEST_F(ListingTest, APatternIsOnePathAndListsNothing) {
  WriteFile(dir_ / "*.*", "12");
  WriteFile(dir_ / "other.c", "12345");
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir_ / "*.*").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  EXPECT_STREQ("*.*", data.cFileName);
  // The sizes tell the files apart: 2 bytes is the literal "*.*", 5 would be other.c.
  EXPECT_EQ(2u, data.nFileSizeLow);
  EXPECT_FALSE(FindNextFileA(find, &data));
  FindClose(find);
}

// A missing parent, or a plain file used as one, gives ERROR_PATH_NOT_FOUND; a missing name in an
// existing directory gives ERROR_FILE_NOT_FOUND.
TEST_F(ListingTest, TellsAMissingDirectoryFromAnUnreadableOne) {
  WIN32_FIND_DATAA data;
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstEntry((dir_ / "none/*.*").c_str(), &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  WriteFile(dir_ / "file", "");
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstEntry((dir_ / "file/*.*").c_str(), &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((dir_ / "none.c").c_str(), &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(ListingTest, OnePathDeliversItsRecord) {
  WriteFile(dir_ / "a.c", "12345");
  // 500 ns is exactly 5 units, so nothing is cut, and the two times differ so that a swap would
  // show.
  SetTimes(dir_ / "a.c", 1500000000, 500, 1400000000);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir_ / "a.c").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  EXPECT_STREQ("a.c", data.cFileName);
  EXPECT_EQ(5u, data.nFileSizeLow);
  EXPECT_EQ(Units(ToFileTime(timespec{1500000000, 500})), Units(data.ftLastWriteTime));
  EXPECT_EQ(Units(ToFileTime(timespec{1400000000, 0})), Units(data.ftLastAccessTime));
  EXPECT_FALSE(FindNextFileA(find, &data));
  FindClose(find);
}

TEST(AttributesTest, ReadOnlyClearsEveryWriteBitAndWritableRestoresTheOwners) {
  TempDir dir;
  std::string path = dir / "script.pl";
  WriteFile(path, "");
  chmod(path.c_str(), 0775);
  EXPECT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(0555u, Mode(path));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), GetFileAttributesA(path.c_str()));
  EXPECT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  // Only the owner's write bit comes back: 0775 becomes 0555 and then 0755, so the group's is
  // lost. The execute bits survive both steps.
  EXPECT_EQ(0755u, Mode(path));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir / "none").c_str()));
}

// `equal` covers only zero against non-zero; the sign of the result is not checked.
struct CompareCase {
  const char* a;
  const char* b;
  bool equal;
};

class CompareNamesTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareNamesTest, IgnoresTheCaseOfAsciiLettersAloneAndHashesEqualNamesAlike) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(c.equal, lstrcmpiA(c.a, c.b) == 0) << c.a << " / " << c.b;
  EXPECT_EQ(c.equal, lstrcmpiA(c.b, c.a) == 0);
  // Unequal names may share a hash, so only equal ones are held to it.
  if (c.equal) {
    EXPECT_EQ(NameHash(c.a), NameHash(c.b));
  }
}

// "[" and "{" differ by 0x20, just as "A" and "a" do, so folding that bit blindly would merge
// them. Some literals are split because a hex escape would otherwise swallow the "A" or "a" after
// it.
INSTANTIATE_TEST_SUITE_P(
    Names, CompareNamesTest,
    testing::Values(CompareCase{"Readme.TXT", "README.txt", true}, CompareCase{"CVS", "cvs", true},
                    CompareCase{"main.c", "main.cc", false}, CompareCase{"", "", true},
                    CompareCase{"a", "", false}, CompareCase{"[", "{", false},
                    // Shift_JIS ア and ヂ differ in a second byte that is A or a.
                    CompareCase{"\x83\x41.txt", "\x83\x61.txt", false},
                    CompareCase{"\x83\x41.txt", "\x83\x41.TXT", true},
                    // ソ ends in a backslash; the letter after it is a letter.
                    CompareCase{"\x83\x5c"
                                "A.c",
                                "\x83\x5c"
                                "a.c",
                                true},
                    // 表 in EUC-JP and in UTF-8.
                    CompareCase{"\xc9\xbd.c", "\xc9\xbd.C", true},
                    CompareCase{"\xe8\xa1\xa8.c", "\xe8\xa1\xa8.C", true},
                    CompareCase{"\xe8\xa1\xa8.c", "\xe8\xa1\xa9.c", false},
                    // Right after a Japanese character, case tells names apart.
                    CompareCase{"\xc9\xbd"
                                "A.c",
                                "\xc9\xbd"
                                "a.c",
                                false},
                    // Letters outside ASCII keep their case.
                    CompareCase{"\xc3\x84rger.txt", "\xc3\xa4rger.txt", false},  // Ä / ä
                    CompareCase{"\xef\xbc\xa1.c", "\xef\xbd\x81.c", false}),
    [](const testing::TestParamInfo<CompareCase>& info) {
      // gtest wants unique names of plain characters, so the index goes along with the raw
      // strings.
      return CaseName(info.index, std::string(info.param.a) + "_" + info.param.b);
    });  // Ａ / ａ

}  // namespace
