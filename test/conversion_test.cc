// What a text file becomes on the other side, by the kind of characters it
// holds: it arrives with every character's meaning, or it does not move, a
// line names the first line that stops it, and both sides stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "harness.h"

namespace {

enum From { kEucSide, kSjisSide };

struct Case {
  const char* name;  // the file's name, saying what it holds
  From from;
  std::string bytes;
  std::string arrives;  // the bytes on the other side; empty when refused
  const char* refusal;  // "REASON in line N"; null when it arrives
};

struct Category {
  const char* name;
  std::vector<Case> cases;
};

std::ostream& operator<<(std::ostream& out, const Category& c) { return out << c.name; }

Case Arrives(const char* name, From from, const std::string& bytes, const std::string& arrives) {
  return Case{name, from, bytes, arrives, nullptr};
}

Case Refused(const char* name, From from, const std::string& bytes, const char* refusal) {
  return Case{name, from, bytes, "", refusal};
}

// A file's times, as a run could change them.
std::string TimesOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec);
}

const char* const kDirs[] = {"new/", "old/"};

// Each case stands twice: in new/ on its own side only, and in old/ with an
// older file on the other side that it would replace.
class ConversionTest : public TreesTest<testing::TestWithParam<Category>> {
 protected:
  std::string source(const Case& c, const std::string& dir) const {
    return (c.from == kEucSide ? euc(dir) : sjis(dir)) + c.name;
  }
  std::string destination(const Case& c, const std::string& dir) const {
    return (c.from == kEucSide ? sjis(dir) : euc(dir)) + c.name;
  }

  void MakeTrees() {
    for (const char* dir : kDirs) {
      MakeDirs(euc(dir));
      MakeDirs(sjis(dir));
    }
    for (const Case& c : GetParam().cases) {
      for (const char* dir : kDirs) {
        WriteFile(source(c, dir), c.bytes);
        SetTimes(source(c, dir), kNew);
      }
      WriteFile(destination(c, "old/"), "old\n");
      SetTimes(destination(c, "old/"), kOld);
    }
  }

  std::string Line(const Case& c, const std::string& dir) const {
    const char* arrow = c.from == kEucSide ? "=>" : "<=";
    std::string e = euc(dir) + c.name, s = sjis(dir) + c.name;
    if (!c.refusal) return TransferLine(e, arrow, s, "");
    return FailLine(e, arrow, s, c.refusal, "");
  }

  std::vector<std::string> Lines(bool refusalsOnly) const {
    std::vector<std::string> lines;
    for (const Case& c : GetParam().cases) {
      if (refusalsOnly && !c.refusal) continue;
      for (const char* dir : kDirs) lines.push_back(Line(c, dir));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The times of every file a refusal must leave alone.
  std::map<std::string, std::string> RefusedFilesTimes() const {
    std::map<std::string, std::string> times;
    for (const Case& c : GetParam().cases) {
      if (!c.refusal) continue;
      for (const std::string& path : {source(c, "new/"), source(c, "old/"), destination(c, "old/")})
        times[path] = TimesOf(path);
    }
    return times;
  }

  // Each side holds its own files and what arrived, and nothing else: no
  // temporary file.
  void ExpectOnlyTheirFiles() const {
    for (From side : {kEucSide, kSjisSide}) {
      std::vector<std::string> expected = {"new/", "old/"};
      for (const Case& c : GetParam().cases) {
        expected.push_back(std::string("old/") + c.name);
        if (c.from == side || !c.refusal) expected.push_back(std::string("new/") + c.name);
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, ListTree(side == kEucSide ? euc() : sjis()));
    }
  }
};

int StatusFor(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind("fale : ", 0) == 0) return 2;
  }
  return 0;
}

TEST_P(ConversionTest, ArrivesWithItsMeaningOrIsRefusedAndLeftAlone) {
  MakeTrees();
  auto timesBefore = RefusedFilesTimes();

  RunResult first = RunDorvane({euc(), sjis()});
  EXPECT_EQ(Lines(false), SortedLines(first.out));
  EXPECT_EQ(StatusFor(Lines(false)), first.status);
  // Before anything here reads them: reading moves an access time.
  EXPECT_EQ(timesBefore, RefusedFilesTimes());

  for (const Case& c : GetParam().cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal) {
      EXPECT_EQ(c.bytes, ReadFile(source(c, "new/")));
      EXPECT_EQ(c.bytes, ReadFile(source(c, "old/")));
      EXPECT_EQ("old\n", ReadFile(destination(c, "old/")));
      continue;
    }
    for (const char* dir : kDirs) {
      std::string arrived = ReadFile(destination(c, dir));
      EXPECT_EQ(c.arrives, arrived) << dir;
      EXPECT_EQ(c.from == kEucSide ? ToSjis(source(c, dir)) : ToEuc(source(c, dir)), arrived)
          << dir;
    }
  }
  ExpectOnlyTheirFiles();

  RunResult second = RunDorvane({euc(), sjis()});
  EXPECT_EQ(Lines(true), SortedLines(second.out));
  EXPECT_EQ(StatusFor(Lines(true)), second.status);
  ExpectOnlyTheirFiles();
}

// Sample characters, named as they read.
const std::string kKanjiEuc = "\xb4\xc1\xbb\xfa";     // 漢字
const std::string kKanjiSjis = "\x8a\xbf\x8e\x9a";    // 漢字
const std::string kSubjectEuc = "\xb7\xef\xcc\xbe";   // 件名
const std::string kSubjectSjis = "\x8c\x8f\x96\xbc";  // 件名
const std::string kAEuc = "\xa4\xa2";                 // あ
const std::string kASjis = "\x82\xa0";                // あ
const std::string kMime = "=?ISO-2022-JP?B?GyRCJEQbKEI=?= =?UTF-8?B?44GC?=";

INSTANTIATE_TEST_SUITE_P(
    Categories, ConversionTest,
    testing::Values(
        // Embedded code whose only Japanese is half-width katakana, as on an
        // LCD: ｶﾀｶﾅ.
        Category{"HalfWidthKatakanaAlone",
                 {Arrives("lcd.c", kEucSide, "char m[] = \"\x8e\xb6\x8e\xc0\x8e\xb6\x8e\xc5\";\n",
                          "char m[] = \"\xb6\xc0\xb6\xc5\";\n"),
                  Arrives("lcd.h", kSjisSide, "char m[] = \"\xb6\xc0\xb6\xc5\";\r\n",
                          "char m[] = \"\x8e\xb6\x8e\xc0\x8e\xb6\x8e\xc5\";\n")}},
        // ﾚﾃﾞｨ stays four bytes on the SJIS side, eight on the EUC side.
        Category{
            "HalfWidthKatakanaAmongKanji",
            {Arrives("ready.c", kEucSide,
                     "/* " + kKanjiEuc + " */\n\"\x8e\xda\x8e\xc3\x8e\xde\x8e\xa8\"\n",
                     "/* " + kKanjiSjis + " */\n\"\xda\xc3\xde\xa8\"\n"),
             Arrives("ready.h", kSjisSide, "/* " + kKanjiSjis + " */\r\n\"\xda\xc3\xde\xa8\"\r\n",
                     "/* " + kKanjiEuc + " */\n\"\x8e\xda\x8e\xc3\x8e\xde\x8e\xa8\"\n")}},
        Category{"MimeWords",
                 {Arrives("mail.txt", kEucSide, kSubjectEuc + ": " + kMime + "\n",
                          kSubjectSjis + ": " + kMime + "\n"),
                  Arrives("mail.log", kSjisSide, kSubjectSjis + ": " + kMime + "\r\n",
                          kSubjectEuc + ": " + kMime + "\n")}},
        // ①⑳, ⅠⅩ and 弌 (the first kanji of row 48) before any other
        // Japanese; a JIS X 0212 kanji there is refused.
        Category{"VendorCharactersFirst",
                 {Arrives("circled.txt", kEucSide, "\xad\xa1\xad\xb4 " + kAEuc + "\n",
                          "\x87\x40\x87\x53 " + kASjis + "\n"),
                  Arrives("circled.h", kSjisSide, "\x87\x40\x87\x53 " + kASjis + "\r\n",
                          "\xad\xa1\xad\xb4 " + kAEuc + "\n"),
                  Arrives("roman.txt", kEucSide, "\xad\xb5\xad\xbe " + kAEuc + "\n",
                          "\x87\x54\x87\x5d " + kASjis + "\n"),
                  Arrives("row48.txt", kEucSide, "\xd0\xa1 " + kAEuc + "\n",
                          "\x98\x9f " + kASjis + "\n"),
                  Arrives("row48.h", kSjisSide, "\x98\x9f " + kASjis + "\r\n",
                          "\xd0\xa1 " + kAEuc + "\n"),
                  Refused("x0212_first.txt", kEucSide, "\x8f\xb0\xa1 " + kAEuc + "\n",
                          "JIS X 0212 character in line 1")}},
        Category{"JisX0212",
                 {Refused("names.txt", kEucSide, "int a;\n" + kKanjiEuc + "\n\x8f\xb0\xa1\n",
                          "JIS X 0212 character in line 3")}},
        Category{
            "SjisUserDefinedAndUnassigned",
            {Refused("gaiji.c", kSjisSide, "int a;\r\n\xf0\x40\r\n",
                     "user-defined character in line 2"),
             Refused("gaiji_last.c", kSjisSide, kKanjiSjis + "\xf9\xfc\r\n",
                     "user-defined character in line 1"),
             Refused("fc4c.c", kSjisSide, "\r\n\r\n\xfc\x4c", "unassigned character in line 3"),
             Refused("fcfc.c", kSjisSide, "\xfc\xfc\r\n", "unassigned character in line 1"),
             Refused("eb40.c", kSjisSide, "a\r\n\xeb\x40\r\n", "unassigned character in line 2"),
             // The last IBM extension, FC4B, has a code on both sides.
             Arrives("fc4b.c", kSjisSide, "\xfa\x40\xfc\x4b\r\n", "\xfc\xf1\xfc\xee\n")}},
        // Rows 89-92 are the NEC-selected IBM extensions, which Shift_JIS has.
        Category{"EucRowsUndefinedInShiftJis",
                 {Refused("row85.txt", kEucSide, "a\n\xf5\xa1\n",
                          "character undefined in Shift_JIS in line 2"),
                  Refused("row88.txt", kEucSide, "\xf8\xfe\n",
                          "character undefined in Shift_JIS in line 1"),
                  Refused("row93.txt", kEucSide, kKanjiEuc + "\n\n\xfd\xa1\n",
                          "character undefined in Shift_JIS in line 3"),
                  Refused("row94.txt", kEucSide, "\xfe\xfe\n",
                          "character undefined in Shift_JIS in line 1"),
                  Arrives("row89.txt", kEucSide, "\xf9\xa1\xfc\xfe\n", "\xfa\x5c\xfa\x57\n"),
                  Arrives("fcfb.txt", kEucSide, "\xfc\xfb\n", "\x81\xca\n"),
                  Arrives("nec_selected.txt", kSjisSide, "\xed\x40\r\n", "\xf9\xa1\n")}},
        Category{
            "MalformedBytes",
            {Refused("lead_ascii.c", kEucSide, kKanjiEuc + "\n\xb0z\n", "malformed byte in line 2"),
             Refused("lead_end.c", kEucSide, "a\n\xb0", "malformed byte in line 2"),
             Refused("x80.c", kEucSide, "a\x80z\n", "malformed byte in line 1"),
             Refused("xa0.c", kEucSide, "\n\xa0\xa1\n", "malformed byte in line 2"),
             Refused("xff.c", kEucSide, "\xff\n", "malformed byte in line 1"),
             Refused("kana_lead.c", kEucSide, "\x8e\xe0\xa1\n", "malformed byte in line 1"),
             Refused("sjis_lead_end.c", kSjisSide, "a\r\n\x88", "malformed byte in line 2"),
             Refused("sjis_lead_ctrl.c", kSjisSide, "\x88\x3f\r\n", "malformed byte in line 1"),
             Refused("sjis_x80.c", kSjisSide, "a\x80z\r\n", "malformed byte in line 1"),
             Refused("sjis_xa0.c", kSjisSide, "a\xa0z\r\n", "malformed byte in line 1"),
             Refused("sjis_xfd.c", kSjisSide, "\r\n\xfd", "malformed byte in line 2"),
             Refused("sjis_xfe.c", kSjisSide, "\xfe\r\n", "malformed byte in line 1"),
             Refused("sjis_xff.c", kSjisSide, "\xff\r\n", "malformed byte in line 1")}},
        Category{
            "EmojiAndStrayEscapes",
            {Refused("emoji_g.txt", kSjisSide, "a\r\n\x1b$G!\x0f\r\n", "emoji escape in line 2"),
             Refused("emoji_p.txt", kSjisSide, "\x1b$P!\x0f", "emoji escape in line 1"),
             Refused("esc_kanji.txt", kSjisSide, "\x1b$" + kKanjiSjis + "\r\n",
                     "stray escape sequence in line 1"),
             // From EUC-JP the converter copies every escape through.
             Arrives("emoji_e.txt", kEucSide, "a\n\x1b$E!\x0f\n", "a\n\x1b$E!\x0f\n"),
             Arrives("esc_kanji_euc.txt", kEucSide, "\x1b$" + kKanjiEuc + "\n",
                     "\x1b$" + kKanjiSjis + "\n"),
             Refused("esc_end.txt", kSjisSide, "a\r\n\x1b$", "stray escape sequence in line 2"),
             // Other escapes are plain bytes to the converter.
             Arrives("ansi.txt", kSjisSide, "\x1b[1m" + kKanjiSjis + "\x1b[0m\r\n",
                     "\x1b[1m" + kKanjiEuc + "\x1b[0m\n")}},
        Category{
            "ForeignEncodings",
            {Refused("bom.c", kEucSide, "\xef\xbb\xbfint a;\n", "UTF-8 text in line 1"),
             Refused("bom.h", kSjisSide, "\xef\xbb\xbf" + kKanjiSjis + "\r\n",
                     "UTF-8 text in line 1"),
             Refused("utf8.c", kEucSide, "int a;\n/* \xe6\xbc\xa2\xe5\xad\x97 */\n",
                     "UTF-8 text in line 2"),
             Refused("utf8.h", kSjisSide, "/* \xe6\xbc\xa2\xe5\xad\x97 */\r\n",
                     "UTF-8 text in line 1"),
             Refused("utf16.txt", kSjisSide, std::string("i\0n\0t\0\r\0\n\0", 10),
                     "NUL byte in line 1"),
             // ISO-2022-JP escapes arrive byte for byte either way.
             Arrives("jis_old.txt", kSjisSide, "\x1b$@4A;z\x1b(J\r\n", "\x1b$@4A;z\x1b(J\n"),
             Arrives("jis_sjis.txt", kSjisSide, "a\r\n\x1b$B4A;z\x1b(B " + kKanjiSjis + "\r\n",
                     "a\n\x1b$B4A;z\x1b(B " + kKanjiEuc + "\n"),
             Arrives("jis_kana.h", kSjisSide, "\x1b(I6\x1b(B\xb6\r\n", "\x1b(I6\x1b(B\x8e\xb6\n"),
             Arrives("jis.txt", kEucSide, "a\n\x1b$B4A;z\x1b(B " + kKanjiEuc + "\n",
                     "a\n\x1b$B4A;z\x1b(B " + kKanjiSjis + "\n"),
             Arrives("jis_kana.txt", kEucSide, "\x1b(I6\x1b(B\n", "\x1b(I6\x1b(B\n")}},
        // ﾃｽ (C3 BD) alone reads as UTF-8 too; half-width katakana alone is
        // Shift_JIS.
        Category{"HalfWidthKatakanaReadingAsUtf8",
                 {Arrives("test.c", kSjisSide, "puts(\"\xc3\xbd\");\r\n",
                          "puts(\"\x8e\xc3\x8e\xbd\");\n"),
                  Refused("utf8_kana.c", kSjisSide, "puts(\"\xc3\xbd\xe3\x83\x86\");\r\n",
                          "UTF-8 text in line 1")}},
        // A CR without LF would come back as LF.
        Category{"LoneCarriageReturn",
                 {Refused("mac.c", kSjisSide, "int a;\r\nint b;\rint c;\r",
                          "CR without LF in line 2: it would arrive as LF"),
                  Refused("mac_end.c", kSjisSide, kKanjiSjis + "\r",
                          "CR without LF in line 1: it would arrive as LF"),
                  Refused("cr_crlf.c", kSjisSide, "a\r\r\n",
                          "CR without LF in line 1: it would arrive as LF"),
                  Arrives("mac.txt", kEucSide, "a\rb\r", "a\rb\r")}},
        // No text holds a NUL.
        Category{"NulByte",
                 {Refused("nul.c", kEucSide, "int a;\n" + kKanjiEuc + std::string(1, '\0') + "\n",
                          "NUL byte in line 2"),
                  Refused("nul.h", kSjisSide, std::string("\0", 1) + kKanjiSjis + "\r\n",
                          "NUL byte in line 1")}},
        // 纊褜鍈﨑髙 written at their JIS X 0212 codes arrive as the same
        // characters, and so does the JIS X 0212 tilde; other JIS X 0212
        // stays refused.
        Category{"IbmExtensionsAsJisX0212",
                 {Arrives("ibm.txt", kEucSide,
                          "\x8f\xd4\xe3\x8f\xdc\xdf\x8f\xe4\xe9\x8f\xf4\xbd\x8f\xf4\xfb\n",
                          "\xfa\x5c\xfa\x5d\xfa\x5e\xfa\xb1\xfb\xfc\n"),
                  Arrives("tilde.txt", kEucSide,
                          "1\x8f\xa2\xb7"
                          "9\n",
                          "1\x81\x60"
                          "9\n"),
                  Refused("x0212.txt", kEucSide, "\x8f\xd4\xe3\n\x8f\xb0\xa1\n",
                          "JIS X 0212 character in line 2")}}),
    [](const testing::TestParamInfo<Category>& info) { return std::string(info.param.name); });

// A file sent to the SJIS side and saved there again, unchanged, comes back;
// the few that could not come back as they went say why and stay as they
// are on both sides.
class RoundTripTest : public TreesTest<> {};

TEST_F(RoundTripTest, WhatWasSentComesBackOrSaysWhy) {
  struct {
    const char* name;
    std::string bytes;
    std::string back;     // what the EUC side holds after the round trip
    const char* refusal;  // on the way back
  } cases[] = {
      {"jis.txt", "a\n\x1b$B4A;z\x1b(B " + kKanjiEuc + "\x1b(J~\x1b$@\x1b(I6\n", "", nullptr},
      // The tilde comes back as its twin in row 1.
      {"tilde.txt",
       "1\x8f\xa2\xb7"
       "9\n",
       "1\xa1\xc1"
       "9\n",
       nullptr},
      {"mac.txt", "a\n\rb", "", "CR without LF in line 2: it would arrive as LF"},
      {"emoji.txt", "a\x1b$E!\x0f\n", "", "emoji escape in line 1"},
  };
  std::vector<std::string> there, back;
  for (const auto& c : cases) {
    WriteFile(euc(c.name), c.bytes);
    SetTimes(euc(c.name), kOld);
    there.push_back(TransferLine(euc(c.name), "=>", sjis(c.name), ""));
    back.push_back(c.refusal ? FailLine(euc(c.name), "<=", sjis(c.name), c.refusal, "")
                             : TransferLine(euc(c.name), "<=", sjis(c.name), ""));
  }
  std::sort(there.begin(), there.end());
  std::sort(back.begin(), back.end());
  RunResult first = Sync();
  EXPECT_EQ(0, first.status);
  EXPECT_EQ(there, SortedLines(first.out));

  for (const auto& c : cases) SetTimes(sjis(c.name), kNew);
  RunResult second = Sync();
  EXPECT_EQ(2, second.status);
  EXPECT_EQ(back, SortedLines(second.out));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.back.empty() ? c.bytes : c.back, ReadFile(euc(c.name)));
  }
}

}  // namespace

// Text is read, converted and compared in pieces of 64 KB, by a batch of
// small files or alone for a big one, on every CPU or on one: characters,
// escapes and line ends cut by a piece's end arrive as the converter
// writes them for the whole file, and a refusal found in a late piece
// names its line and leaves the destination as it was.
class PiecesTest : public TreesTest<> {};

// ASCII lines up to each 64 KB boundary, then `hard` put across it, ever
// one byte further along, until the text is `size` bytes long.
std::string AcrossPieces(const std::vector<std::string>& hard, size_t size) {
  const size_t kPiece = 65536;
  std::string text;
  for (size_t boundary = kPiece, k = 0; boundary < size; boundary += kPiece, ++k) {
    const std::string& h = hard[k % hard.size()];
    size_t start = boundary - 1 - k / hard.size() % h.size();
    while (text.size() + 41 < start) text += std::string(40, 'a' + k % 26) + "\n";
    text += std::string(start - text.size() - 1, 'x') + "\n" + h;
  }
  return text + "\n";
}

TEST_F(PiecesTest, CharactersCutByPiecesArriveAndALateRefusalLeavesAll) {
  const std::vector<std::string> eucHard = {"\xb4\xc1", "\x8e\xb1", "\x8f\xa2\xb7",
                                            "\r\n",     "\x1b$B",   "\xfc\xfe"};
  const std::vector<std::string> sjisHard = {"\x8a\xbf", "\xb1",     "\x81\x60", "\r\n",
                                             "\x1b$B",   "\xfa\x40", "\xfc\x4b"};
  for (const char* cpus : {"", "0"}) {
    SCOPED_TRACE(std::string("CPUs ") + cpus);
    std::vector<std::string> lines;
    std::vector<std::string> tree = {"late.txt", "to-euc/", "to-sjis/"};
    for (const char* dir : {"to-sjis", "to-euc"}) {
      MakeDirs(euc(dir));
      MakeDirs(sjis(dir));
    }
    for (size_t size : {200000, 300000, 1500000}) {
      std::string name = std::to_string(size) + ".txt";
      WriteFile(euc("to-sjis/" + name), AcrossPieces(eucHard, size));
      WriteFile(sjis("to-euc/" + name), AcrossPieces(sjisHard, size));
      lines.push_back(TransferLine(euc("to-sjis/" + name), "=>", sjis("to-sjis/" + name), ""));
      lines.push_back(TransferLine(euc("to-euc/" + name), "<=", sjis("to-euc/" + name), ""));
      tree.push_back("to-euc/" + name);
      tree.push_back("to-sjis/" + name);
    }
    // Refused in the last piece, over an older file that stays.
    std::string late = AcrossPieces(sjisHard, 1500000);
    size_t line = std::count(late.begin(), late.end(), '\n');
    WriteFile(sjis("late.txt"), late + "\xf0\x40\r\n");
    WriteFile(euc("late.txt"), "old\n");
    SetTimes(euc("late.txt"), kOld);
    lines.push_back(FailLine(euc("late.txt"), "<=", sjis("late.txt"),
                             "user-defined character in line " + std::to_string(line + 1), ""));
    std::sort(lines.begin(), lines.end());
    RunResult run = Sync("", cpus);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(lines, SortedLines(run.out));
    for (size_t size : {200000, 300000, 1500000}) {
      std::string name = std::to_string(size) + ".txt";
      EXPECT_EQ(ToSjis(euc("to-sjis/" + name)), ReadFile(sjis("to-sjis/" + name))) << name;
      EXPECT_EQ(ToEuc(sjis("to-euc/" + name)), ReadFile(euc("to-euc/" + name))) << name;
    }
    EXPECT_EQ("old\n", ReadFile(euc("late.txt")));
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, ListTree(euc()));
    std::filesystem::remove_all(euc("to-euc"));
    std::filesystem::remove_all(sjis("to-sjis"));
  }
}
