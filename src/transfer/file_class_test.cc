/*
 * Looks names up in the built-in lists through ClassOf, and in local FileClasses tables that the
 * tests fill themselves, so nothing here changes the lists the process uses. The paths are only
 * strings to be classed; no test makes a file. One parameterised suite runs fixed names, another
 * adds entries to a new table and checks the refusal or the resulting classes, and the rest hold
 * the table to its source lists and to its bytes. The ClassOf checks need UseFileClasses not to
 * have run earlier in the process.
 */
#include "transfer/file_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "messages.h"

namespace {

constexpr FileClass kNeither = FileClass::kNeither;
constexpr FileClass kText = FileClass::kText;
constexpr FileClass kBinary = FileClass::kBinary;

struct ClassCase {
  const char* path;
  FileClass expected;
};

class FileClassTest : public testing::TestWithParam<ClassCase> {};

TEST_P(FileClassTest, ClassifiesByName) {
  const char* path = GetParam().path;
  EXPECT_EQ(GetParam().expected, ClassOf(path)) << path;
}

// The last extension of the last path component decides. In "a.c.orig" that is ".orig", so
// neither; the dot in "src.c/readme" belongs to a directory. In the row before the last, the trail
// byte 0x5C is also the code of a backslash: taken for a separator it would leave "makefile",
// which is text, while the whole name is of neither class.
INSTANTIATE_TEST_SUITE_P(
    Names, FileClassTest,
    testing::Values(
        ClassCase{"/e/main.c", kText}, ClassCase{"/e/MAIN.C", kText}, ClassCase{"/e/a.Cpp", kText},
        ClassCase{"/e/x.h", kText}, ClassCase{"/e/boot.s", kText}, ClassCase{"/e/boot.asm", kText},
        ClassCase{"/e/a.src", kText}, ClassCase{"/e/a.inc", kText}, ClassCase{"/e/a.cfg", kText},
        ClassCase{"/e/a.x", kText}, ClassCase{"/e/a.sub", kText}, ClassCase{"/e/a.txt", kText},
        ClassCase{"/e/a.log", kText}, ClassCase{"/e/a.mak", kText}, ClassCase{"/e/a.html", kText},
        ClassCase{"/e/a.HTM", kText}, ClassCase{"/e/a.cgi", kText}, ClassCase{"/e/a.pl", kText},
        ClassCase{"/e/A.java", kText}, ClassCase{"/e/makefile", kText},
        ClassCase{"/e/Makefile", kText}, ClassCase{"/e/MAKEFILE", kText},
        ClassCase{"/e/makefile.bak", kNeither}, ClassCase{"/e/GNUmakefile", kNeither},
        ClassCase{"/e/README", kNeither}, ClassCase{"/e/.cvsignore", kNeither},
        ClassCase{"/e/src.old/readme", kNeither}, ClassCase{"/e/src.c/readme", kNeither},
        ClassCase{"/e/a.cc", kNeither}, ClassCase{"/e/a.c.orig", kNeither},
        ClassCase{"/e/a.", kNeither}, ClassCase{"/e/.dorvane-AbC123.tmp", kNeither},
        ClassCase{"/e/LOGO.GIF", kBinary}, ClassCase{"/e/project.dsp", kBinary},
        ClassCase{"/e/project.dsw", kBinary}, ClassCase{"/e/a.doc", kBinary},
        ClassCase{"/e/a.xls", kBinary}, ClassCase{"/e/a.ppt", kBinary},
        ClassCase{"/e/a.jpg", kBinary}, ClassCase{"/e/a.png", kBinary},
        ClassCase{"/e/a.PDF", kBinary},
        // Japanese names: 表示制御.c in EUC-JP, 表makefile and ア.gif in Shift_JIS.
        ClassCase{"/e/\xc9\xbd\xbc\xa8\xc0\xa9\xb8\xe6.c", kText},
        ClassCase{"/s/\x95\x5cmakefile", kNeither}, ClassCase{"/s/\x83\x41.gif", kBinary}),
    [](const testing::TestParamInfo<ClassCase>& info) {
      return CaseName(info.index, info.param.path);
    });

// What a user adds: each entry as given, then names with the class they
// take; an entry in both classes, or one that is no name, is refused.
struct AddedCase {
  const char* what;
  std::vector<std::string> text;
  std::vector<std::string> binary;
  const char* mistake;  // of the last entry; null when every one is taken
  std::vector<std::pair<const char*, FileClass>> names;
};

// Entries match in either case, so ".INL" clashes with ".inl". The longest entry is 255 bytes, dot
// included: the dot and 254 letters are taken, the dot and 255 refused. The NUL entry gives its
// length, 4, because a string made from the literal alone would end at the NUL and be ".a".
const AddedCase kAdded[] = {
    {"extensions and names of either class",
     {".hpp", ".CC", "GNUmakefile", "README"},
     {".zip", ".Bmp"},
     nullptr,
     {{"/e/foo.hpp", FileClass::kText},
      {"/e/FOO.HPP", FileClass::kText},
      {"/e/a.cc", FileClass::kText},
      {"/e/gnumakefile", FileClass::kText},
      {"/e/Readme", FileClass::kText},
      {"/e/README.md", FileClass::kNeither},
      {"/e/lib.ZIP", FileClass::kBinary},
      {"/e/icon.bmp", FileClass::kBinary},
      {"/e/a.c", FileClass::kText},
      {"/e/makefile", FileClass::kText},
      {"/e/a.gif", FileClass::kBinary},
      {"/e/hpp", FileClass::kNeither},
      {"/e/a.hpp.orig", FileClass::kNeither},
      {"/e/hpp.d/readme", FileClass::kText}}},
    {"a built-in entry again, in its own class",
     {".C", "Makefile"},
     {".GIF"},
     nullptr,
     {{"/e/a.c", FileClass::kText}, {"/e/a.gif", FileClass::kBinary}}},
    {"an entry added to both", {".inl"}, {".INL"}, kBothClassesMistake, {}},
    {"a built-in text entry made binary", {}, {".c"}, kBothClassesMistake, {}},
    {"a built-in name made binary", {}, {"MAKEFILE"}, kBothClassesMistake, {}},
    {"a built-in binary entry made text", {".Pdf"}, {}, kBothClassesMistake, {}},
    {"empty", {""}, {}, kEmptyMistake, {}},
    {"a lone dot", {"."}, {}, kInnerDotMistake, {}},
    {"a name with an extension", {"README.md"}, {}, kInnerDotMistake, {}},
    {"two extensions", {}, {".tar.gz"}, kInnerDotMistake, {}},
    {"a slash", {"doc/README"}, {}, kSeparatorMistake, {}},
    {"a backslash", {}, {".a\\b"}, kSeparatorMistake, {}},
    {"a NUL", {std::string(".a\0b", 4)}, {}, kNulMistake, {}},
    {"longer than a name", {"." + std::string(255, 'x')}, {}, kTooLongMistake, {}},
    {"the longest name",
     {"." + std::string(254, 'x')},
     {},
     nullptr,
     {{"/e/a.XXXXXXXXXX", FileClass::kNeither}}},
};

class AddedClassTest : public testing::TestWithParam<AddedCase> {};

TEST_P(AddedClassTest, ClassifiesWhatIsAddedAndRefusesWhatCannotBe) {
  const AddedCase& c = GetParam();
  // A new table already holds the built-in lists, which is why ".c" as binary clashes with no
  // entry added first.
  FileClasses classes;
  std::vector<std::pair<FileClass, std::string>> entries;
  for (const std::string& t : c.text) entries.push_back({FileClass::kText, t});
  for (const std::string& b : c.binary) entries.push_back({FileClass::kBinary, b});
  const char* mistake = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    mistake = classes.Add(entries[i].first, entries[i].second);
    // Checked inside the loop because the next Add overwrites `mistake`; only the last entry's
    // answer is left for the check below.
    if (i + 1 < entries.size()) {
      EXPECT_EQ(nullptr, mistake) << entries[i].second;
    }
  }
  // A std::string cannot be made from a null pointer, so null becomes an empty string; the
  // messages then compare by text, not by address.
  EXPECT_EQ(c.mistake ? std::string(c.mistake) : "", mistake ? std::string(mistake) : "");
  for (const auto& name : c.names)
    EXPECT_EQ(static_cast<int>(name.second), static_cast<int>(classes.Of(name.first)))
        << name.first;
}

INSTANTIATE_TEST_SUITE_P(Entries, AddedClassTest, testing::ValuesIn(kAdded), NamedByWhat());

// The built-in table answers as the lists do, and a table a user extended
// is not the process's until it is put to use.
TEST(FileClassTest, BuiltInTableIsTheLists) {
  FileClasses classes;
  // The list ends in a null pointer and its entries carry their dot: ".c" gives "/e/a.c".
  for (const char* const* t = kTextExtensions; *t; ++t)
    EXPECT_EQ(FileClass::kText, classes.Of((std::string("/e/a") + *t).c_str())) << *t;
  for (const char* const* b = kBinaryExtensions; *b; ++b)
    EXPECT_EQ(FileClass::kBinary, classes.Of((std::string("/e/a") + *b).c_str())) << *b;
  EXPECT_EQ(nullptr, classes.Add(FileClass::kText, ".hpp"));
  EXPECT_EQ(FileClass::kNeither, ClassOf("/e/a.hpp"));
}

// The table holds one class for a key, so an extension in both lists could keep only one of them.
TEST(FileClassTest, NoExtensionStandsInBothTables) {
  for (const char* const* t = kTextExtensions; *t; ++t) {
    for (const char* const* b = kBinaryExtensions; *b; ++b) EXPECT_STRNE(*t, *b);
  }
}

}  // namespace

// The record keeps a table as bytes: the same lists give the same bytes in
// any order, and the bytes give the table back; other bytes give nothing.
TEST(FileClassTest, ATableDescribedIsTheTableTakenBack) {
  FileClasses one, other, taken;
  ASSERT_EQ(nullptr, one.Add(FileClass::kText, ".hpp"));
  ASSERT_EQ(nullptr, one.Add(FileClass::kBinary, ".ZIP"));
  ASSERT_EQ(nullptr, other.Add(FileClass::kBinary, ".zip"));
  // The entries of `one` in the other order and the other case; neither difference may reach the
  // bytes.
  ASSERT_EQ(nullptr, other.Add(FileClass::kText, ".HPP"));
  EXPECT_EQ(one.Describe(), other.Describe());
  // The equality above would also hold if the added entries were left out of the bytes.
  EXPECT_NE(FileClasses().Describe(), one.Describe());
  ASSERT_TRUE(taken.Take(one.Describe()));
  EXPECT_EQ(FileClass::kText, taken.Of("/e/a.hpp"));
  EXPECT_EQ(FileClass::kBinary, taken.Of("/e/a.zip"));
  EXPECT_EQ(FileClass::kText, taken.Of("/e/a.c"));
  for (const char* bad : {"x.c\n", "t.c", "t\n"}) {
    // A new table for each bad input, so that ".c" still being text shows the built-in entries
    // outlived the refused Take.
    FileClasses kept;
    EXPECT_FALSE(kept.Take(bad)) << bad;
    EXPECT_EQ(FileClass::kText, kept.Of("/e/a.c")) << bad;
  }
}
