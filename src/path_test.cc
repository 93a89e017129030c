#include "path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Shift_JIS lead bytes, as a Japanese Windows system knows them.
bool IsSjisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
}

bool NoLeadBytes(unsigned char) { return false; }

// 表 and ソ end in 0x5C, the code of the backslash.
const std::string kHyo = "\x95\x5c";
const std::string kSo = "\x83\x5c";

struct SplitCase {
  std::string path;
  std::string base;
  std::string extension;
};

class SplitPathTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, SplitsTheLastComponent) {
  NameParts parts;
  SplitPath(GetParam().path.c_str(), IsSjisLeadByte, &parts);
  EXPECT_EQ(GetParam().base, parts.base);
  EXPECT_EQ(GetParam().extension, parts.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SplitPathTest,
    testing::Values(
        SplitCase{"C:\\euc\\src\\main.c", "main", ".c"}, SplitCase{"/euc/src/main.c", "main", ".c"},
        SplitCase{"/euc/Makefile", "Makefile", ""}, SplitCase{"/euc/src.old/readme", "readme", ""},
        SplitCase{"C:\\src.old\\readme", "readme", ""},
        SplitCase{"/euc/.cvsignore", "", ".cvsignore"}, SplitCase{"/euc/a.tar.gz", "a.tar", ".gz"},
        SplitCase{"/euc/dir/", "", ""}, SplitCase{"C:main.c", "main", ".c"},
        // The second byte of 表 is no separator: the name stays whole.
        SplitCase{"C:\\euc\\" + kHyo + ".txt", kHyo, ".txt"},
        SplitCase{"C:\\" + kSo + kHyo + "\\" + kHyo + "makefile", kHyo + "makefile", ""},
        SplitCase{"C:\\" + kHyo + ".d\\" + kSo, kSo, ""}));

TEST(SplitPathTest, WithoutLeadBytesTheSecondByteSplits) {
  NameParts parts;
  SplitPath(("C:\\euc\\" + kHyo + "x.txt").c_str(), NoLeadBytes, &parts);
  EXPECT_EQ("x", std::string(parts.base));
}

TEST(SplitPathTest, CutsBaseAndExtensionTo255Bytes) {
  NameParts parts;
  std::string longName(300, 'a');
  SplitPath(("/d/" + longName + "." + longName).c_str(), NoLeadBytes, &parts);
  EXPECT_EQ(255u, std::string(parts.base).size());
  EXPECT_EQ(255u, std::string(parts.extension).size());
}

TEST(EndsWithCharTest, LooksAtTheLastCharacterNotTheLastByte) {
  EXPECT_TRUE(EndsWithChar("C:\\work\\", '\\', IsSjisLeadByte));
  EXPECT_FALSE(EndsWithChar(("C:\\work\\" + kHyo).c_str(), '\\', IsSjisLeadByte));
  EXPECT_TRUE(EndsWithChar(("C:\\work\\" + kHyo + "\\").c_str(), '\\', IsSjisLeadByte));
  EXPECT_FALSE(EndsWithChar("", '\\', IsSjisLeadByte));
}

struct RootCase {
  std::string root;
  std::string normalized;
};

class NormalizeRootTest : public testing::TestWithParam<RootCase> {};

TEST_P(NormalizeRootTest, EndsInOneSeparator) {
  char out[64];
  ASSERT_TRUE(NormalizeRoot(GetParam().root.c_str(), '\\', IsSjisLeadByte, out, sizeof(out)));
  EXPECT_EQ(GetParam().normalized, out);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, NormalizeRootTest,
    testing::Values(RootCase{"C:\\euc", "C:\\euc\\"}, RootCase{"C:\\euc\\", "C:\\euc\\"},
                    RootCase{"C:", "C:\\"}, RootCase{"", "\\"}, RootCase{"C:/euc/", "C:/euc/\\"},
                    RootCase{"C:\\work\\" + kHyo, "C:\\work\\" + kHyo + "\\"}));

TEST(NormalizeRootTest, RefusesARootThatDoesNotFit) {
  char out[8];
  EXPECT_TRUE(NormalizeRoot("abcdef", '/', NoLeadBytes, out, sizeof(out)));
  EXPECT_STREQ("abcdef/", out);
  EXPECT_FALSE(NormalizeRoot("abcdefg", '/', NoLeadBytes, out, sizeof(out)));
  EXPECT_TRUE(NormalizeRoot("abcdef/", '/', NoLeadBytes, out, sizeof(out)));
}

TEST(ComposePathTest, ComposesOnlyWhatFits) {
  char out[8];
  EXPECT_TRUE(ComposePath(out, sizeof(out), "ab/", "cd", "/"));
  EXPECT_STREQ("ab/cd/", out);
  EXPECT_TRUE(ComposePath(out, sizeof(out), "ab/", "cde", "/"));
  EXPECT_STREQ("ab/cde/", out);
  EXPECT_FALSE(ComposePath(out, sizeof(out), "ab/", "cdef", "/"));
  EXPECT_STREQ("ab/cde/", out);  // untouched
}

}  // namespace
