/*
 * Runs IsTextFile and IsBinaryFile over a table of paths and compares both answers with the one
 * class expected of the path. A separate test walks the two extension tables themselves, because a
 * shared extension would make both functions claim the same file.
 */
#include "transfer/file_class.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace {

enum Class { kNeither, kText, kBinary };

struct ClassCase {
  const char* path;
  Class expected;
};

class FileClassTest : public testing::TestWithParam<ClassCase> {};

TEST_P(FileClassTest, ClassifiesByName) {
  const char* path = GetParam().path;
  // Both functions are asked about each path, so a kNeither row needs two false answers, and a
  // kText row also fails if the name is claimed as binary.
  EXPECT_EQ(GetParam().expected == kText, IsTextFile(path)) << path;
  EXPECT_EQ(GetParam().expected == kBinary, IsBinaryFile(path)) << path;
}

// A dot in a directory name must not count, as in src.c/readme, and the last extension decides, so
// a.c.orig is no C file. In the Shift_JIS makefile row the second byte, 0x5c, equals a backslash:
// split there, the rest would be makefile and wrongly text.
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

TEST(FileClassTest, NoExtensionStandsInBothTables) {
  // The null pointer at the end of each table stops these loops.
  for (const char* const* t = kTextExtensions; *t; ++t) {
    for (const char* const* b = kBinaryExtensions; *b; ++b) EXPECT_STRNE(*t, *b);
  }
}

}  // namespace
