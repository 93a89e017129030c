/*
 * Feeds tables of byte strings to TextCheck and compares each verdict, turned into one line of
 * text, with the expected one. The same bytes go in whole, cut in two at every offset, and byte by
 * byte, so that state carried between pieces is exercised. CheckTextFile is then run on files in a
 * temporary directory, for long input and for paths that cannot be read. The last part sends bytes
 * through the real converter and back, and holds the verdict against what came out: accepted text
 * has to arrive as listed, refused text has to show damage.
 */
#include "transfer/text_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"
#include "transfer/converter.h"

namespace {

// A source names the encoding the bytes are in; the conversion then goes to the other one of the
// two.
const TextSource kEuc = TextSource::kEuc;
const TextSource kSjis = TextSource::kSjis;

// One row of the verdict tables. The bytes are a std::string so that they can hold a NUL, but a
// row has to give the length for that: a bare literal ends at its first NUL.
struct CheckCase {
  const char* what;
  TextSource source;
  std::string bytes;
  const char* reason;  // nullptr: converted
  // Read only when a reason is given, so the rows that expect "converted" put 0 here.
  unsigned long line;
};

// GoogleTest finds this by argument type and prints a failing row by its description; without it
// the message would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CheckCase& c) { return out << c.what; }

std::string Describe(const TextVerdict& verdict) {
  if (verdict.result == TextVerdict::kFaithful) return "converted";
  if (verdict.result == TextVerdict::kUnreadable) return "unreadable";
  return std::string(verdict.reason) + " in line " + std::to_string(verdict.line);
}

// Has to build its text exactly as Describe does, since the two strings are compared. There is no
// way to expect "unreadable" here: the rows are fed from memory, where no read can fail.
std::string Expected(const CheckCase& c) {
  return c.reason ? std::string(c.reason) + " in line " + std::to_string(c.line) : "converted";
}

// Feeds `bytes` cut at `cuts` (ascending offsets).
TextVerdict CheckInPieces(TextSource source, const std::string& bytes,
                          std::initializer_list<size_t> cuts) {
  // One checker takes all the pieces, as its state is what joins a character split between them.
  // The results of Feed are ignored, so bytes keep coming after a verdict is settled, and the
  // verdict must stay as it was.
  TextCheck check(source);
  size_t from = 0;
  for (size_t cut : cuts) {
    check.Feed(bytes.data() + from, cut - from);
    from = cut;
  }
  // The rest after the last cut: the whole string when there are no cuts, and an empty piece when
  // the cut is at the end. Without this call the bytes after the last cut would go unchecked.
  check.Feed(bytes.data() + from, bytes.size() - from);
  return check.Finish();
}

// Holds no state; it gives the tables below one test body to share, so a row added to any of them
// gets the whole set of cuts.
class TextCheckTest : public testing::TestWithParam<CheckCase> {};

// Runs the row uncut first, so that a wrong rule shows apart from a fault in carrying state. The
// cuts run from 0 to size() inclusive, which also tries an empty first and an empty last piece:
// the three bytes 8F B0 A1 are cut at 0, 1, 2 and 3.
TEST_P(TextCheckTest, SameVerdictWherePiecesEnd) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(Expected(c), Describe(CheckInPieces(c.source, c.bytes, {})));
  for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
    EXPECT_EQ(Expected(c), Describe(CheckInPieces(c.source, c.bytes, {cut}))) << "cut at " << cut;
  }
  // Two pieces cannot split a three-byte character twice; single bytes do, so the state has to
  // survive several calls in a row.
  TextCheck byteByByte(c.source);
  // `b` is a new copy in each round, so a checker that held on to a pointer into an earlier piece
  // would go wrong here.
  for (char b : c.bytes) byteByByte.Feed(&b, 1);
  EXPECT_EQ(Expected(c), Describe(byteByByte.Finish())) << "byte by byte";
}

const char kLines[] = "int main(void)\n{\r\n";  // two lines before the text of a case
// Compared word for word with the checker's reason, so a change of wording there has to be made
// here too.
const char kLoneCr[] = "CR without LF: it would arrive as LF";

// Text that must pass. A final CR is accepted from EUC-JP but not from Shift_JIS, which is why the
// two ASCII rows end differently. The EUC row number is the lead byte less 0xA0: AD is row 13, and
// F9 to FC are rows 89 to 92. When adding a row, note that a hex escape takes in every hex digit
// after it, so a literal must be split before a text character such as "a" or "1".
INSTANTIATE_TEST_SUITE_P(
    Converted, TextCheckTest,
    testing::Values(
        CheckCase{"empty file", kEuc, "", nullptr, 0},
        CheckCase{"ASCII with LF and CRLF", kEuc, "a\nb\r\n\tc\x7f\x01\r", nullptr, 0},
        CheckCase{"ASCII, SJIS side", kSjis, "a\nb\r\n\tc\x7f\x01\r\n", nullptr, 0},
        CheckCase{"kanji", kEuc, "/* \xb4\xc1\xbb\xfa */\n", nullptr, 0},
        CheckCase{"kanji, SJIS side", kSjis, "/* \x8a\xbf\x8e\x9a */\r\n", nullptr, 0},
        CheckCase{"kanji with trail 0x5C and 0x7E", kSjis, "\x95\x5c\x83\x7e", nullptr, 0},
        CheckCase{"half-width katakana", kEuc, "\x8e\xb6\x8e\xc5\x8e\xdf", nullptr, 0},
        CheckCase{"half-width katakana, SJIS side", kSjis, "\xb6\xc5\xdf\xa1", nullptr, 0},
        CheckCase{"MIME words", kEuc, "=?ISO-2022-JP?B?GyRCJEQbKEI=?= =?UTF-8?B?44GC?=\n", nullptr,
                  0},
        CheckCase{"MIME words, SJIS side", kSjis, "=?ISO-2022-JP?B?GyRCJEQbKEI=?=\n", nullptr, 0},
        CheckCase{"NEC row 13", kEuc, "\xad\xa1\xad\xfc", nullptr, 0},
        CheckCase{"NEC row 13, SJIS side", kSjis, "\x87\x40\x87\x9c", nullptr, 0},
        CheckCase{"NEC-selected IBM extensions", kEuc, "\xf9\xa1\xfc\xfb\xfc\xfe", nullptr, 0},
        CheckCase{"NEC-selected IBM extensions, SJIS side", kSjis, "\xed\x40\xee\xfc", nullptr, 0},
        CheckCase{"IBM extensions", kSjis, "\xfa\x40\xfb\xfc\xfc\x40\xfc\x4b", nullptr, 0},
        CheckCase{"rows 9-12", kSjis, "\x85\x40\x86\xfc", nullptr, 0},
        CheckCase{"other escapes", kEuc, "\x1b$A\x1b(B\x1b\x1b$)\x1b", nullptr, 0},
        CheckCase{"other escapes, SJIS side", kSjis, "\x1b$A\x1b(B\x1b[0m\x1b", nullptr, 0},
        // From Shift_JIS the converter keeps these byte for byte too.
        CheckCase{"ISO-2022-JP, SJIS side", kSjis,
                  "a\n\x1b$B$\"\x1b(B\x1b(J\x1b$@\x1b(I\xb1\x1b$B\x8a\xbf\x1b\x1b$@", nullptr, 0},
        // From EUC-JP every escape sequence arrives byte for byte.
        CheckCase{"ISO-2022-JP, EUC side", kEuc, "a\n\x1b$B$\"\x1b(B\x1b(J\x1b$@\x1b(I", nullptr,
                  0},
        CheckCase{"emoji escape, EUC side", kEuc, "\x1b$G!\x0f\x1b$E", nullptr, 0},
        CheckCase{"ESC $ and kanji, EUC side", kEuc, "\n\x1b$\xb0\xa1\x1b$", nullptr, 0},
        CheckCase{"JIS X 0212 tilde", kEuc, "\xb0\xa1\x8f\xa2\xb7\x8e\xb1\x8f\xa2\xb7", nullptr, 0},
        CheckCase{"eucJP-ms IBM extensions", kEuc,
                  "\x8f\xd4\xe3\x8f\xdc\xdf\x8f\xe4\xe9\x8f\xf4\xbd\x8f\xf4\xfb\x8f\xf3\xf3",
                  nullptr, 0},
        CheckCase{"half-width katakana that read as UTF-8", kSjis, "\xc3\xbd\r\n\xc3\xbd", nullptr,
                  0}),
    NamedByWhat());

// Text that must be refused, with the line where the offending character starts: a lead byte
// followed by LF is reported in the line before that LF. A waiting lead byte claims what follows,
// so 8A 00 is a malformed byte and not a NUL. The UTF-8 verdict replaces an earlier offence and
// names the line of the first non-ASCII character; a byte order mark is enough for it, even with
// other bytes behind. Rows with a NUL inside a literal state its length, which must be kept in
// step with the bytes.
INSTANTIATE_TEST_SUITE_P(
    Refused, TextCheckTest,
    testing::Values(
        CheckCase{"JIS X 0212", kEuc, std::string(kLines) + "\x8f\xb0\xa1", "JIS X 0212 character",
                  3},
        CheckCase{"lone 0x8F", kEuc, "\x8f", "JIS X 0212 character", 1},
        CheckCase{"0x8F and one byte", kEuc, "\x8f\xd4", "JIS X 0212 character", 1},
        CheckCase{"0x8F and a line end", kEuc, "a\n\x8f\n\xa1", "JIS X 0212 character", 2},
        CheckCase{"JIS X 0212 after an IBM extension", kEuc, "\x8f\xd4\xe3\n\x8f\xd4\xe4",
                  "JIS X 0212 character", 2},
        CheckCase{"eucJP-ms user-defined", kEuc, "\x8f\xf5\xa1", "JIS X 0212 character", 1},
        CheckCase{"JIS X 0212 next to the tilde", kEuc, "\x8f\xa2\xb7\x8f\xa2\xb8",
                  "JIS X 0212 character", 1},
        CheckCase{"lone CR", kSjis, std::string(kLines) + "a\rb", kLoneCr, 3},
        CheckCase{"CR at the end", kSjis, "a\r\n\r", kLoneCr, 2},
        CheckCase{"CR before CR LF", kSjis, "\x8a\xbf\r\r\n", kLoneCr, 1},
        CheckCase{"NUL", kEuc, std::string(kLines) + "a" + std::string(1, '\0') + "b", "NUL byte",
                  3},
        CheckCase{"NUL, SJIS side", kSjis, std::string("\xb1\r\n\x8a\xbf\0", 6), "NUL byte", 2},
        CheckCase{"NUL after an escape", kSjis, std::string("\x1b$\0", 3), "NUL byte", 1},
        CheckCase{"NUL as a second byte", kSjis, std::string("\x8a\0", 2), "malformed byte", 1},
        CheckCase{"UTF-16", kEuc, std::string("\x30\0\x42\x30", 4), "NUL byte", 1},
        CheckCase{"row 85", kEuc, std::string(kLines) + "\xf5\xa1",
                  "character undefined in Shift_JIS", 3},
        CheckCase{"row 88", kEuc, "\xf8\xfe", "character undefined in Shift_JIS", 1},
        CheckCase{"row 93", kEuc, "\xfd\xa1", "character undefined in Shift_JIS", 1},
        CheckCase{"row 94", kEuc, "\xb0\xa1\n\xfe\xfe", "character undefined in Shift_JIS", 2},
        CheckCase{"0x80", kEuc, "\xb0\xa1\x80", "malformed byte", 1},
        CheckCase{"0xA0", kEuc, "\xa0\xa1", "malformed byte", 1},
        CheckCase{"0xFF", kEuc, "a\n\xff", "malformed byte", 2},
        CheckCase{"lead and ASCII", kEuc, "\xb0z", "malformed byte", 1},
        CheckCase{"lead and line end", kEuc, "x\n\xb0\nz", "malformed byte", 2},
        CheckCase{"lead at the end", kEuc, "x\n\xb0", "malformed byte", 2},
        CheckCase{"0x8E and a kanji", kEuc, "\x8e\xe0\xa1", "malformed byte", 1},
        CheckCase{"0x8E at the end", kEuc, "\x8e", "malformed byte", 1},
        CheckCase{"user-defined", kSjis, std::string(kLines) + "\xf0\x40", "user-defined character",
                  3},
        CheckCase{"user-defined, last", kSjis, "\xf9\xfc", "user-defined character", 1},
        CheckCase{"unassigned 0xFC4C", kSjis, "\x88\x9f\xfc\x4c", "unassigned character", 1},
        CheckCase{"unassigned 0xFCFC", kSjis, "\n\n\xfc\xfc", "unassigned character", 3},
        CheckCase{"0x80, SJIS side", kSjis, "\x80", "malformed byte", 1},
        CheckCase{"0xA0, SJIS side", kSjis, "a\xa0z", "malformed byte", 1},
        CheckCase{"unassigned 0xEB", kSjis, "\xeb\x40", "unassigned character", 1},
        CheckCase{"unassigned 0xEC", kSjis, "\xec\xfc", "unassigned character", 1},
        CheckCase{"unassigned 0xEF", kSjis, "\n\xef\x9f", "unassigned character", 2},
        CheckCase{"0xFD", kSjis, "\xfd", "malformed byte", 1},
        CheckCase{"0xFE", kSjis, "a\r\nb\xfe", "malformed byte", 2},
        CheckCase{"0xFF, SJIS side", kSjis, "\xff", "malformed byte", 1},
        CheckCase{"lead and control", kSjis, "\x88\x3f", "malformed byte", 1},
        CheckCase{"lead and 0x7F", kSjis, "\x88\x7f", "malformed byte", 1},
        CheckCase{"lead and 0xFD", kSjis, "\x88\xfd", "malformed byte", 1},
        CheckCase{"lead and line end, SJIS side", kSjis, "\x88\r\n", "malformed byte", 1},
        CheckCase{"lead at the end, SJIS side", kSjis, "\n\x88", "malformed byte", 2},
        CheckCase{"0xFC at the end", kSjis, "\xfc", "malformed byte", 1},
        CheckCase{"emoji escape Q, SJIS side", kSjis, "\x1b$Q", "emoji escape", 1},
        CheckCase{"emoji escape after ESC", kSjis, "\x1b\x1b$F", "emoji escape", 1},
        CheckCase{"ESC $ and kanji, SJIS side", kSjis, "\x1b$\x88\x9f", "stray escape sequence", 1},
        CheckCase{"ESC $ at the end", kSjis, "a\n\x1b$", "stray escape sequence", 2},
        CheckCase{"ESC $ B, then ESC $ at the end", kSjis, "\x1b$B\n\x1b$", "stray escape sequence",
                  2},
        CheckCase{"ESC $ B, then an emoji escape", kSjis, "\x1b$B\x1b$E", "emoji escape", 1},
        CheckCase{"UTF-8", kEuc, std::string(kLines) + "\xe3\x81\x82", "UTF-8 text", 3},
        CheckCase{"UTF-8, SJIS side", kSjis, "\xe6\xbc\xa2\xe5\xad\x97", "UTF-8 text", 1},
        // U+00A9 is a valid EUC pair; the UTF-8 reading wins over the malformed
        // byte the EUC reading finds in line 3.
        CheckCase{"UTF-8 read as EUC first", kEuc, "\xc2\xa9\n\n\xe3\x81\x82", "UTF-8 text", 1},
        // After a NUL, the lines up to the first non-ASCII byte still count.
        CheckCase{"UTF-8 after an offence", kEuc, std::string("\0\n\r\n", 4) + "\xe3\x81\x82",
                  "UTF-8 text", 3},
        CheckCase{"UTF-8 four bytes", kSjis, "\xf0\x9f\x98\x80", "UTF-8 text", 1},
        CheckCase{"byte order mark", kEuc, "\xef\xbb\xbf", "UTF-8 text", 1},
        CheckCase{"byte order mark and EUC", kEuc, "\xef\xbb\xbf\xb0\xa1\n\x8e\xb6", "UTF-8 text",
                  1},
        CheckCase{"byte order mark and SJIS", kSjis, "\xef\xbb\xbf\x8a\xbf", "UTF-8 text", 1}),
    NamedByWhat());

// Files where most can go wrong at a piece's end: escapes, half-width
// katakana, CR LF, two-byte characters, and what they end in.
const char kHardSjis[] = "\x1b$B\xb1\xb2\r\n\x8a\xbf\x1b(I\xb6\r\n\x1b\x1b$@\xfa\x40\r\n";
const char kHardEuc[] = "\x8e\xb1\x1b$B\xb4\xc1\r\n\x8f\xa2\xb7\x8f\xd4\xe3\n\x8e\xb6";

// Each base string passes alone, so a refusal in the other rows comes from the bytes appended.
// Most of those are unfinished sequences, which can be judged only when Finish tells that nothing
// follows. The NUL is added as a char because appending the literal "\0" would add nothing.
INSTANTIATE_TEST_SUITE_P(
    HardFiles, TextCheckTest,
    testing::Values(
        CheckCase{"hard SJIS", kSjis, kHardSjis, nullptr, 0},
        CheckCase{"hard SJIS, ESC $ last", kSjis, std::string(kHardSjis) + "\x1b$",
                  "stray escape sequence", 4},
        CheckCase{"hard SJIS, CR last", kSjis, std::string(kHardSjis) + "\r", kLoneCr, 4},
        CheckCase{"hard SJIS, lead last", kSjis, std::string(kHardSjis) + "\x8a", "malformed byte",
                  4},
        CheckCase{"hard SJIS, NUL last", kSjis, std::string(kHardSjis) + '\0', "NUL byte", 4},
        CheckCase{"hard EUC", kEuc, kHardEuc, nullptr, 0},
        CheckCase{"hard EUC, lead last", kEuc, std::string(kHardEuc) + "\xb4", "malformed byte", 3},
        CheckCase{"hard EUC, 8F and one byte last", kEuc, std::string(kHardEuc) + "\x8f\xa2",
                  "JIS X 0212 character", 3}),
    NamedByWhat());

// Not UTF-8 after all: the first offence of the source's own reading stands.
INSTANTIATE_TEST_SUITE_P(
    NotUtf8, TextCheckTest,
    testing::Values(CheckCase{"overlong", kSjis, "\xc0\xaf", nullptr, 0},
                    CheckCase{"surrogate", kSjis, "\xed\xa0\x80", "malformed byte", 1},
                    CheckCase{"past U+10FFFF", kSjis, "\xf4\x90\x80\x80", "user-defined character",
                              1},
                    CheckCase{"cut short", kEuc, "\xe3\x81\x82\n\xe3\x81", "malformed byte", 1},
                    CheckCase{"half-width katakana pair", kSjis, "\xde\xbd\xb6", nullptr, 0}),
    NamedByWhat());

TEST(CheckTextFileTest, LineCountGoesOnAcrossReads) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "/* \xb4\xc1\xbb\xfa */\n";
  WriteFile(dir / "big.c", text + "\x8f\xb0\xa1\n");
  TextVerdict verdict = CheckTextFile((dir / "big.c").c_str(), kEuc);
  EXPECT_EQ("JIS X 0212 character in line 20001", Describe(verdict));
  // The same text without the last line passes, which shows that the refusal above came from that
  // line and not from a character cut between two reads.
  WriteFile(dir / "fine.c", text);
  EXPECT_EQ("converted", Describe(CheckTextFile((dir / "fine.c").c_str(), kEuc)));
}

// Failing to read must not look like reading nothing, because an empty file counts as converted.
TEST(CheckTextFileTest, UnreadableFile) {
  TempDir dir;
  // A directory despite its name. On Linux a directory can be opened for reading and fails at the
  // read itself, so this covers a different failure from the missing file.
  MakeDirs(dir / "dir.c");
  EXPECT_EQ("unreadable", Describe(CheckTextFile((dir / "missing.c").c_str(), kSjis)));
  EXPECT_EQ("unreadable", Describe(CheckTextFile((dir / "dir.c").c_str(), kSjis)));
}

// What the real converter does with the same bytes: whatever the check lets
// through arrives with its meaning and comes back, and whatever it refuses
// would arrive damaged.
struct ConverterCase {
  const char* what;
  TextSource source;
  std::string bytes;
  // The exact bytes the converter has to produce. Since empty stands for refused, an empty input
  // file cannot be a row here.
  std::string converted;  // empty: refused
  std::string back;       // the round trip, when it differs from `bytes`
};

std::ostream& operator<<(std::ostream& out, const ConverterCase& c) { return out << c.what; }

// Copies the option list for conversion from `source`. The arrays end in a null pointer, which is
// what stops the loop.
std::vector<std::string> OptionsFrom(TextSource source) {
  std::vector<std::string> options;
  for (const char* const* o = source == kEuc ? kEucToSjisOptions : kSjisToEucOptions; *o; ++o)
    options.push_back(*o);
  return options;
}

// Converted text is in the other encoding, so this is the source to name when checking it or
// converting it back.
TextSource Other(TextSource source) { return source == kEuc ? kSjis : kEuc; }

// Feeds the bytes in one piece; the cuts are left to TextCheckTest, as here the verdict is set
// against the converter.
TextVerdict CheckBytes(TextSource source, const std::string& bytes) {
  TextCheck check(source);
  check.Feed(bytes.data(), bytes.size());
  return check.Finish();
}

// GoogleTest builds a new fixture for each test, so each row works in a temporary directory of its
// own.
class ConverterTest : public testing::TestWithParam<ConverterCase> {
 protected:
  // Writes the bytes to a file because the converter takes a path. Both directions use the same
  // file name; that works because the first result is already held in a string when the second
  // call overwrites the file.
  std::string Convert(TextSource source, const std::string& bytes) {
    std::string path = dir_ / "case.txt";
    WriteFile(path, bytes);
    // The leading :: is needed: inside the class a plain Convert finds this member, which hides
    // the global function, and the call would not compile.
    return ::Convert(OptionsFrom(source), path);
  }

  TempDir dir_;
};

// Converts there and back before looking at the verdict, for refused rows too, since the round
// trip is the evidence that refusing was right.
TEST_P(ConverterTest, CheckAgreesWithConverter) {
  const ConverterCase& c = GetParam();
  std::string converted = Convert(c.source, c.bytes);
  std::string back = Convert(Other(c.source), converted);
  TextVerdict verdict = CheckBytes(c.source, c.bytes);
  // Either sign of damage is enough. A lone CR in "a\rb" arrives as LF and comes back as "a\nb",
  // which differs from the input. Bytes the converter leaves alone would come back equal and look
  // fine, so the converted text is also checked as text of the other side.
  if (c.converted.empty()) {
    EXPECT_EQ(TextVerdict::kRefused, verdict.result);
    // Dropped or changed, or left as it was and so no text of the other side.
    EXPECT_TRUE(back != c.bytes ||
                CheckBytes(Other(c.source), converted).result != TextVerdict::kFaithful)
        << "converted to " << testing::PrintToString(converted);
    // The checks below compare with the expected conversion, which a refused row does not have.
    return;
  }
  EXPECT_EQ(TextVerdict::kFaithful, verdict.result) << Describe(verdict);
  EXPECT_EQ(c.converted, converted);
  // An empty `back` means that the round trip restores the input. It is filled where the bytes
  // change but the text does not: CR LF stays on the way to Shift_JIS and becomes LF on the way to
  // EUC-JP, so "a\r\nb\n" returns as "a\nb\n".
  EXPECT_EQ(c.back.empty() ? c.bytes : c.back, back);
  // What arrives must pass the check for the opposite direction as well, or a file could be sent
  // over and then be refused on its way back.
  EXPECT_EQ(TextVerdict::kFaithful, CheckBytes(Other(c.source), converted).result);
}

// Half-width katakana take two bytes in EUC-JP and one in Shift_JIS: 8E B6 becomes B6. Where two
// codes stand for one character, the round trip settles on one of them and the row gives it as
// `back`: 8F A2 B7 and A1 C1 both become 81 60, which returns as A1 C1. Such text still counts as
// faithful.
INSTANTIATE_TEST_SUITE_P(
    Converted, ConverterTest,
    testing::Values(
        ConverterCase{"ASCII", kEuc, "int x;\n\t\x7f\n", "int x;\n\t\x7f\n", ""},
        ConverterCase{"kanji", kEuc, "\xb4\xc1\xbb\xfa\n", "\x8a\xbf\x8e\x9a\n", ""},
        ConverterCase{"kanji, trail 0x5C", kEuc, "\xa1\xc1\xc9\xbd", "\x81\x60\x95\x5c", ""},
        ConverterCase{"CRLF stays on the way to SJIS", kEuc, "a\r\nb\n", "a\r\nb\n", "a\nb\n"},
        ConverterCase{"half-width katakana alone", kEuc, "\x8e\xb6\x8e\xc5\n", "\xb6\xc5\n", ""},
        ConverterCase{"MIME words", kEuc, "=?ISO-2022-JP?B?GyRCJEQbKEI=?= =?UTF-8?B?44GC?=\n",
                      "=?ISO-2022-JP?B?GyRCJEQbKEI=?= =?UTF-8?B?44GC?=\n", ""},
        ConverterCase{"NEC row 13", kEuc, "\xad\xa1\xad\xfc", "\x87\x40\x87\x9c", ""},
        ConverterCase{"NEC-selected IBM extensions", kEuc, "\xf9\xa1\xfc\xfc\xfc\xfe",
                      "\xfa\x5c\xfa\x55\xfa\x57", ""},
        // U+FFE2 comes back as its twin in row 2.
        ConverterCase{"EUC 0xFC 0xFB", kEuc, "\xfc\xfb", "\x81\xca", "\xa2\xcc"},
        ConverterCase{"kanji, SJIS side", kSjis, "\x8a\xbf\r\n", "\xb4\xc1\n", "\x8a\xbf\n"},
        ConverterCase{"half-width katakana, SJIS side", kSjis, "\xb6\xc5", "\x8e\xb6\x8e\xc5", ""},
        ConverterCase{"MIME words, SJIS side", kSjis, "=?UTF-8?B?44GC?=", "=?UTF-8?B?44GC?=", ""},
        ConverterCase{"NEC row 13, SJIS side", kSjis, "\x87\x40\x87\x9c", "\xad\xa1\xad\xfc", ""},
        // The NEC-selected codes come back as their IBM twins, U+2160 as its
        // NEC row 13 twin and U+FFE2 as its row 2 twin.
        ConverterCase{"NEC-selected IBM extensions, SJIS side", kSjis, "\xed\x40\xee\xfc",
                      "\xf9\xa1\xfc\xfe", "\xfa\x5c\xfa\x57"},
        ConverterCase{"IBM extensions", kSjis, "\xfa\x40\xfa\x5c\xfc\x4b",
                      "\xfc\xf1\xf9\xa1\xfc\xee", ""},
        ConverterCase{"IBM extension with a NEC twin", kSjis, "\xfa\x4a", "\xad\xb5", "\x87\x54"},
        ConverterCase{"IBM extension with a row 2 twin", kSjis, "\xfa\x54", "\xa2\xcc", "\x81\xca"},
        ConverterCase{"row 9, unassigned either side", kSjis, "\x85\x40", "\xa9\xa1", ""},
        // The eucJP-ms codes come back as the NEC-selected twins.
        ConverterCase{"eucJP-ms IBM extensions", kEuc, "\x8f\xd4\xe3\x8f\xf4\xfb",
                      "\xfa\x5c\xfb\xfc", "\xf9\xa1\xfc\xe2"},
        ConverterCase{"half-width katakana that read as UTF-8", kSjis, "\xc3\xbd\r\n",
                      "\x8e\xc3\x8e\xbd\n", "\xc3\xbd\n"},
        // The one JIS X 0212 code outside the IBM extensions that arrives.
        ConverterCase{"JIS X 0212 tilde", kEuc, "\x8f\xa2\xb7", "\x81\x60", "\xa1\xc1"},
        ConverterCase{"ISO-2022-JP, SJIS side", kSjis,
                      "a\x1b$B$\"\x1b(B\x8a\xbf\x1b(J~\x1b$@\x1b(I12\xb1\r\n",
                      "a\x1b$B$\"\x1b(B\xb4\xc1\x1b(J~\x1b$@\x1b(I12\x8e\xb1\n",
                      "a\x1b$B$\"\x1b(B\x8a\xbf\x1b(J~\x1b$@\x1b(I12\xb1\n"}),
    NamedByWhat());

// Both result strings stay empty: the first marks the row as refused, and the second is not read
// then. The test asks that damage shows, not what it looks like, so the converter's exact output
// is not fixed here.
INSTANTIATE_TEST_SUITE_P(
    Refused, ConverterTest,
    testing::Values(ConverterCase{"JIS X 0212", kEuc, "a\x8f\xb0\xa1z\n", "", ""},
                    ConverterCase{"JIS X 0212 next to the tilde", kEuc, "\x8f\xa2\xb8", "", ""},
                    ConverterCase{"lone CR", kSjis, "a\rb", "", ""},
                    ConverterCase{"row 85", kEuc, "\xf5\xa1\n", "", ""},
                    ConverterCase{"row 94", kEuc, "\xfe\xfe\n", "", ""},
                    ConverterCase{"stray byte", kEuc, "a\x80z\n", "", ""},
                    ConverterCase{"lead and ASCII", kEuc, "a\xb0z\n", "", ""},
                    ConverterCase{"lead at the end", kEuc, "a\xb0", "", ""},
                    ConverterCase{"0x8E and a kanji", kEuc, "\x8e\xe0\xa1\n", "", ""},
                    ConverterCase{"ESC $ and kanji, SJIS side", kSjis, "a\x1b$\x88\x9fz\n", "", ""},
                    ConverterCase{"ESC $ at the end, SJIS side", kSjis, "a\x1b$", "", ""},
                    ConverterCase{"UTF-8", kEuc, "\xe3\x81\x82\n", "", ""},
                    ConverterCase{"byte order mark", kEuc, "\xef\xbb\xbfint\n", "", ""},
                    ConverterCase{"user-defined", kSjis, "a\xf0\x40z\n", "", ""},
                    ConverterCase{"user-defined, last", kSjis, "a\xf9\xfcz\n", "", ""},
                    ConverterCase{"unassigned 0xFC4C", kSjis, "\xfc\x4c\n", "", ""},
                    ConverterCase{"unassigned 0xFCFC", kSjis, "\xfc\xfc\n", "", ""},
                    ConverterCase{"unassigned 0xEB40", kSjis, "\xeb\x40\n", "", ""},
                    ConverterCase{"lone 0xA0", kSjis, "a\xa0z\n", "", ""},
                    ConverterCase{"0x80", kSjis, "a\x80z\n", "", ""},
                    ConverterCase{"0xFD", kSjis, "a\xfdz\n", "", ""},
                    ConverterCase{"lead and line end", kSjis, "a\x88\r\nz\n", "", ""},
                    ConverterCase{"emoji escape, SJIS side", kSjis, "a\x1b$Ez\nb\n", "", ""},
                    ConverterCase{"UTF-8, SJIS side", kSjis, "\xe6\xbc\xa2\xe5\xad\x97\n", "", ""},
                    ConverterCase{"byte order mark, SJIS side", kSjis, "\xef\xbb\xbf\x8a\xbf\n", "",
                                  ""}),
    NamedByWhat());

// From EUC-JP the converter copies escape sequences through. The
// ISO-2022-JP ones come back the same way; the ones it acts on from
// Shift_JIS make the file go one way only: it is refused on the way back.
TEST(EscapesFromEucTest, ArriveByteForByte) {
  TempDir dir;
  struct {
    std::string bytes;
    // Whether the Shift_JIS check accepts the converted bytes. "a", ESC, "$" passes from EUC-JP,
    // but the same bytes are a stray escape sequence from Shift_JIS, so that row is false.
    bool comesBack;
  } cases[] = {
      {"a\x1b$B$\"\x1b(Bz\n", true},
      {"a\x1b(Jz\n", true},
      {"\x1b$@\x1b(I12\x1b(B", true},
      {"\x1b$B\xb4\xc1\x1b(B", true},
      {"a\x1b$G!\x0fz\n", false},
      {"a\x1b$", false},
      {"\x1b$\xb4\xc1\x1b$B\xb4\xc1\x1b(B", false},
  };
  for (const auto& c : cases) {
    // Adds the row's bytes, with unprintable ones escaped, to any failure in this round; the rows
    // have no description to tell them apart.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(TextVerdict::kFaithful, CheckBytes(kEuc, c.bytes).result);
    WriteFile(dir / "case.txt", c.bytes);
    std::string converted = ::Convert(OptionsFrom(kEuc), dir / "case.txt");
    std::string expected = c.bytes;
    // The kanji is the one thing in these rows that conversion changes. The search starts over
    // after each replacement and ends because 8A BF cannot form another B4 C1; the last row takes
    // two rounds.
    for (size_t kanji; (kanji = expected.find("\xb4\xc1")) != std::string::npos;)
      expected.replace(kanji, 2, "\x8a\xbf");
    EXPECT_EQ(expected, converted);
    EXPECT_EQ(c.comesBack ? TextVerdict::kFaithful : TextVerdict::kRefused,
              CheckBytes(kSjis, converted).result);
    // A file refused on the way back would be damaged by the converter, so there is no round trip
    // to compare.
    if (!c.comesBack) continue;
    WriteFile(dir / "back.txt", converted);
    // Can ask for the exact input, as the rows that get here hold no CR LF and no character with a
    // second code.
    EXPECT_EQ(c.bytes, ::Convert(OptionsFrom(kSjis), dir / "back.txt"));
  }
}

}  // namespace
