/*
 * Checks the path functions under two sets of rules, backslash with Shift_JIS lead bytes and slash
 * with none, so both run on any system. Many names hold characters whose second byte equals a
 * backslash or has its high bit set, where a bytewise or locale-dependent scan would split
 * wrongly. Splitting and root normalizing use tables of cases; cuts and size limits have tests of
 * their own.
 */
#include "path.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace {

// Shift_JIS lead bytes, as a Japanese Windows system knows them.
bool IsSjisLeadByte(unsigned char c) {
  // 0xa0 to 0xdf is left out: half-width katakana there take one byte, so the byte after them must
  // still be looked at.
  return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
}

// Makes each byte a character of its own, so no byte is ever skipped.
bool NoLeadBytes(unsigned char) { return false; }

// 表 and ソ end in 0x5C, the code of the backslash.
const std::string kHyo = "\x95\x5c";
const std::string kSo = "\x83\x5c";

// How a platform splits: Windows knows the code page's double-byte
// characters and the backslash; Linux splits byte by byte at '/' alone.
struct SplitRule {
  char separator;
  LeadByteTest isLeadByte;
};
const SplitRule kWindows = {'\\', IsSjisLeadByte};
const SplitRule kLinux = {'/', NoLeadBytes};

// One path, the rule it is split by, and the two parts expected; the directory part is not
// returned, so it has no field.
struct SplitCase {
  SplitRule rule;
  std::string path;
  std::string base;
  std::string extension;
};

class SplitPathTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, SplitsTheLastComponent) {
  NameParts parts;
  SplitPath(GetParam().path.c_str(), GetParam().rule.separator, GetParam().rule.isLeadByte, &parts);
  EXPECT_EQ(GetParam().base, parts.base);
  EXPECT_EQ(GetParam().extension, parts.extension);
}

// 表示制御, 仕様書 and 設定 in EUC-JP end in bytes that a UTF-8 locale takes
// for the start of a longer character; ア is 83 41 in Shift_JIS.
const std::string kEucHyojiSeigyo = "\xc9\xbd\xbc\xa8\xc0\xa9\xb8\xe6";
const std::string kEucShiyousho = "\xbb\xc5\xcd\xcd\xbd\xf1";
const std::string kEucSettei = "\xc0\xdf\xc4\xea";
const std::string kUtf8Hyo = "\xe8\xa1\xa8";
const std::string kSjisA = "\x83\x41";

// The last dot of the name starts the extension, so `a.tar.gz` gives `a.tar` and `.gz`, and
// `.cvsignore` has an empty base. A path ending in a separator has neither part. `C:main.c` shows
// that the drive is dropped even with no separator after it.
INSTANTIATE_TEST_SUITE_P(
    Names, SplitPathTest,
    testing::Values(SplitCase{kWindows, "C:\\euc\\src\\main.c", "main", ".c"},
                    SplitCase{kWindows, "/euc/src/main.c", "main", ".c"},
                    SplitCase{kWindows, "/euc/Makefile", "Makefile", ""},
                    SplitCase{kWindows, "/euc/src.old/readme", "readme", ""},
                    SplitCase{kWindows, "C:\\src.old\\readme", "readme", ""},
                    SplitCase{kWindows, "/euc/.cvsignore", "", ".cvsignore"},
                    SplitCase{kWindows, "/euc/a.tar.gz", "a.tar", ".gz"},
                    SplitCase{kWindows, "/euc/dir/", "", ""},
                    SplitCase{kWindows, "C:main.c", "main", ".c"},
                    // The second byte of 表 is no separator: the name stays whole.
                    SplitCase{kWindows, "C:\\euc\\" + kHyo + ".txt", kHyo, ".txt"},
                    SplitCase{kWindows, "C:\\" + kSo + kHyo + "\\" + kHyo + "makefile",
                              kHyo + "makefile", ""},
                    SplitCase{kWindows, "C:\\" + kHyo + ".d\\" + kSo, kSo, ""},
                    SplitCase{kLinux, "/euc/src.old/readme", "readme", ""},
                    SplitCase{kLinux, "/euc/" + kEucHyojiSeigyo + ".c", kEucHyojiSeigyo, ".c"},
                    SplitCase{kLinux, "/euc/" + kEucShiyousho + ".txt", kEucShiyousho, ".txt"},
                    SplitCase{kLinux, "/euc/" + kEucSettei + ".h", kEucSettei, ".h"},
                    SplitCase{kLinux, "/euc/" + kUtf8Hyo + ".d/" + kUtf8Hyo + ".c", kUtf8Hyo, ".c"},
                    SplitCase{kLinux, "/sjis/" + kSjisA + ".txt", kSjisA, ".txt"},
                    // A backslash is a byte of the name, here the second one of 表.
                    SplitCase{kLinux, "/sjis/" + kHyo + "makefile", kHyo + "makefile", ""},
                    SplitCase{kLinux, "/sjis/a\\b.c", "a\\b", ".c"}),
    [](const testing::TestParamInfo<SplitCase>& info) {
      return CaseName(info.index, info.param.path);
    });

// The counterpart of the rows above: with the same separator but no lead bytes, the 0x5C inside 表
// ends a directory and only `x` is left of the base. It shows that the lead byte test is what
// keeps such names whole.
TEST(SplitPathTest, WithoutLeadBytesTheSecondByteSplits) {
  NameParts parts;
  SplitPath(("C:\\euc\\" + kHyo + "x.txt").c_str(), '\\', NoLeadBytes, &parts);
  EXPECT_EQ("x", std::string(parts.base));
}

TEST(SplitPathTest, CutsBaseAndExtensionTo255Bytes) {
  NameParts parts;
  std::string longName(300, 'a');
  SplitPath(("/d/" + longName + "." + longName).c_str(), '/', NoLeadBytes, &parts);
  // Each part is cut on its own, and the extension's 255 bytes include its dot. With the
  // terminating zero each exactly fills its 256-byte field.
  EXPECT_EQ(255u, std::string(parts.base).size());
  EXPECT_EQ(255u, std::string(parts.extension).size());
}

TEST(EndsWithCharTest, LooksAtTheLastCharacterNotTheLastByte) {
  EXPECT_TRUE(EndsWithChar("C:\\work\\", '\\', IsSjisLeadByte));
  // The last byte is 0x5C, but the scan steps over it together with its lead byte 0x95, so the
  // last character seen is 表.
  EXPECT_FALSE(EndsWithChar(("C:\\work\\" + kHyo).c_str(), '\\', IsSjisLeadByte));
  EXPECT_TRUE(EndsWithChar(("C:\\work\\" + kHyo + "\\").c_str(), '\\', IsSjisLeadByte));
  // An empty path has no last character, which is why an empty root normalizes to the separator
  // alone.
  EXPECT_FALSE(EndsWithChar("", '\\', IsSjisLeadByte));
}

struct RootCase {
  std::string root;
  std::string normalized;
};

class NormalizeRootTest : public testing::TestWithParam<RootCase> {};

TEST_P(NormalizeRootTest, EndsInOneSeparator) {
  char out[64];
  // ASSERT stops the case here, since a refused root leaves `out` unwritten and the comparison
  // would read uninitialized bytes.
  ASSERT_TRUE(NormalizeRoot(GetParam().root.c_str(), '\\', IsSjisLeadByte, out, sizeof(out)));
  EXPECT_EQ(GetParam().normalized, out);
}

// Only the given separator counts as an ending, so `C:/euc/` still gains a backslash. The dot is
// added for `C:` alone: `C:euc` has more after the colon and gets just the separator.
INSTANTIATE_TEST_SUITE_P(Roots, NormalizeRootTest,
                         testing::Values(RootCase{"C:\\euc", "C:\\euc\\"},
                                         RootCase{"C:\\euc\\", "C:\\euc\\"},
                                         RootCase{"C:", "C:.\\"}, RootCase{"C:\\", "C:\\"},
                                         RootCase{"C:euc", "C:euc\\"}, RootCase{"", "\\"},
                                         RootCase{"C:/euc/", "C:/euc/\\"},
                                         RootCase{"C:\\work\\" + kHyo, "C:\\work\\" + kHyo + "\\"}),
                         [](const testing::TestParamInfo<RootCase>& info) {
                           return CaseName(info.index, info.param.root);
                         });

// Eight bytes hold seven characters and the zero. `abcdef` fits with its added slash, `abcdefg`
// would need nine bytes, and `abcdef/` fits because nothing is added.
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
  // Seven characters fill the buffer exactly; the next call's eight are refused.
  EXPECT_TRUE(ComposePath(out, sizeof(out), "ab/", "cde", "/"));
  EXPECT_STREQ("ab/cde/", out);
  EXPECT_FALSE(ComposePath(out, sizeof(out), "ab/", "cdef", "/"));
  EXPECT_STREQ("ab/cde/", out);  // untouched
}

}  // namespace
