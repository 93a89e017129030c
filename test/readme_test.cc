// README, the man page and the Windows readme are what users read: the
// lists, options and messages they give must be the ones the tool uses.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "options.h"
#include "transfer/file_class.h"

namespace {

std::string Source(const std::string& relative) {
  return ReadFile(std::string(DORVANE_SOURCE_DIR) + "/" + relative);
}
std::string Readme() { return Source("README.md"); }
std::string ManPage() { return Source("doc/Dorvane.1"); }

// The Windows readme is kept in Shift_JIS (code page 932) with CR LF line
// ends, as Notepad on a Japanese Windows shows it: its bytes, and its text
// read from them (empty where they are not code page 932).
std::string WindowsReadmeBytes() { return Source("doc/README-windows.txt"); }

std::string FromCodePage932(const std::string& bytes) {
  iconv_t decoder = iconv_open("UTF-8", "CP932");
  if (decoder == reinterpret_cast<iconv_t>(-1)) return "";
  // A half-width katakana's one byte is three in UTF-8.
  std::string text(3 * bytes.size(), '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* out = &text[0];
  size_t outLeft = text.size();
  bool whole = iconv(decoder, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
  iconv_close(decoder);
  text.resize(text.size() - outLeft);
  return whole ? text : "";
}

// The Windows readme's two halves, English and Japanese, as text with LF
// line ends.
std::string WindowsReadme(bool japanese) {
  std::string text =
      std::regex_replace(FromCodePage932(WindowsReadmeBytes()), std::regex("\r\n"), "\n");
  size_t half = text.find("\nDorvane for Windows (");
  if (half == std::string::npos) return "";
  return japanese ? text.substr(half) : text.substr(0, half);
}

// A document's words as a reader sees them: the man page's requests (.B,
// .BR ...) and escaped hyphens, code spans and quotes gone, lines joined.
std::string Plain(std::string text) {
  text = std::regex_replace(text, std::regex(R"re((^|\n)\.[A-Za-z]+(?=\s))re"), "$1");
  text = std::regex_replace(text, std::regex(R"re(\\-)re"), "-");
  text = std::regex_replace(text, std::regex("[`\"]"), "");
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The run of extensions (.c .cpp ...) that follows the first match of
// `label` in `text`.
std::vector<std::string> ExtensionsAfter(const std::string& text, const std::string& label) {
  std::string plain = Plain(text);
  std::smatch match;
  if (!std::regex_search(plain, match, std::regex(label + R"re( ((?:\.\w+ )*\.\w+))re"))) return {};
  std::vector<std::string> words;
  std::string list = match[1];
  std::regex word("\\S+");
  for (auto w = std::sregex_iterator(list.begin(), list.end(), word); w != std::sregex_iterator();
       ++w)
    words.push_back(w->str());
  return words;
}

std::vector<std::string> Table(const char* const* table) {
  std::vector<std::string> entries;
  for (; *table; ++table) entries.push_back(*table);
  return entries;
}

// What `document` lists that fits nothing in `code`, as `fits(listed,
// coded)` tells; and what `code` has that fits nothing the document lists.
using Fits = bool (*)(const std::string& listed, const std::string& coded);
void ExpectSameLists(const std::string& document, const std::vector<std::string>& listed,
                     const std::vector<std::string>& code, Fits fits) {
  ASSERT_FALSE(listed.empty()) << document << " lists nothing here";
  std::vector<std::string> unknown, unlisted;
  for (const std::string& item : listed) {
    if (std::none_of(code.begin(), code.end(),
                     [&](const std::string& coded) { return fits(item, coded); }))
      unknown.push_back(item);
  }
  for (const std::string& coded : code) {
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const std::string& item) { return fits(item, coded); }))
      unlisted.push_back(coded);
  }
  EXPECT_EQ(std::vector<std::string>(), unknown) << "in " << document << ", not in the tool";
  EXPECT_EQ(std::vector<std::string>(), unlisted) << "in the tool, not in " << document;
}

bool Same(const std::string& listed, const std::string& coded) { return listed == coded; }

TEST(ReadmeTest, EveryDocumentNamesTheExtensionsTheToolConvertsAndCopies) {
  struct Document {
    const char* name;
    std::string text;
    const char* textLabel;
    const char* binaryLabel;
  };
  const Document kDocuments[] = {
      {"README", Readme(), "Text:", "Binary types are copied byte for byte:"},
      {"the man page", ManPage(),
       "Text converted .*? Extensions:", "Binary copied byte for byte\\. Extensions:"},
      {"the Windows readme's English half", WindowsReadme(false), "Text:", "Binary:"},
      {"the Windows readme's Japanese half", WindowsReadme(true), "テキスト:", "バイナリ:"},
  };
  for (const Document& d : kDocuments) {
    ExpectSameLists(std::string(d.name) + "'s text list", ExtensionsAfter(d.text, d.textLabel),
                    Table(kTextExtensions), Same);
    ExpectSameLists(std::string(d.name) + "'s binary list", ExtensionsAfter(d.text, d.binaryLabel),
                    Table(kBinaryExtensions), Same);
  }
}

// The words of the messages header whose names end in `suffix`. The header
// is read as text, so that both systems' wording is seen, nkf's and
// nkf32's, whichever system builds the test.
std::vector<std::string> Messages(const std::string& suffix) {
  std::string header = Source("src/messages.h");
  std::regex definition(R"re(constexpr char (k\w+)\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
  std::regex escape(R"re(\\(.))re");
  std::vector<std::string> words;
  for (auto d = std::sregex_iterator(header.begin(), header.end(), definition);
       d != std::sregex_iterator(); ++d) {
    std::string name = (*d)[1];
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string literal = std::regex_replace((*d)[2].str(), std::regex(R"re("\s*")re"), "");
    literal = literal.substr(1, literal.size() - 2);
    literal = std::regex_replace(literal, std::regex(R"re(\\n$)re"), "");
    words.push_back(std::regex_replace(literal, escape, "$1"));
  }
  return words;
}

std::string Section(const std::string& heading) {
  std::string text = Readme();
  size_t start = text.find("\n## " + heading + "\n");
  if (start == std::string::npos) return "";
  size_t end = text.find("\n## ", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> Spans(const std::string& text) {
  std::vector<std::string> spans;
  std::regex span("`([^`]+)`");
  for (auto s = std::sregex_iterator(text.begin(), text.end(), span); s != std::sregex_iterator();
       ++s)
    spans.push_back(std::regex_replace((*s)[1].str(), std::regex("\\s+"), " "));
  return spans;
}

// The first cell of each row of the table whose header row starts with
// `header`.
std::vector<std::string> FirstCells(const std::string& section, const std::string& header) {
  std::vector<std::string> cells;
  size_t at = section.find("\n| " + header + " |");
  if (at == std::string::npos) return cells;
  at = section.find('\n', at + 1);  // the header row's end
  at = section.find('\n', at + 1);  // the rule's end
  while (at != std::string::npos && section.compare(at + 1, 2, "| ") == 0) {
    size_t end = section.find('\n', at + 1);
    std::string row = section.substr(at + 1, end - at - 1);
    size_t cellEnd = row.find(" | ");
    cells.push_back(row.substr(2, cellEnd == std::string::npos ? std::string::npos : cellEnd - 2));
    at = end;
  }
  return cells;
}

std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"re([.^$|()\[\]{}*+?\\])re"), "\\$&");
}

// Where a line's format prints a value, anything may stand.
bool FormatFits(const std::string& format, const std::string& line) {
  std::string pattern = std::regex_replace(Escaped(format), std::regex("%l?[su]"), ".+");
  return std::regex_match(line, std::regex(pattern));
}

// README names what varies in capitals: DIR/, PATH, CAUSE, N... A README
// line fits a format when either's text could be printed by the other: where
// README gives a fixed arrow, the format prints one of two.
bool LineFits(const std::string& readme, const std::string& format) {
  std::string pattern = std::regex_replace(
      Escaped(readme), std::regex(R"re(DIR/|\b(EUC|SJIS|PATH|ROOT|CAUSE|REASON|N)\b)re"), ".+");
  return std::regex_match(format, std::regex(pattern)) || FormatFits(format, readme);
}

bool Contains(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// What may follow a reason's ": ": a cause, CAUSE for any, a number after
// the causes that take one.
bool IsCause(const std::string& text) {
  std::string bare = std::regex_replace(text, std::regex(" N$"), "");
  return text == "CAUSE" || Contains(Messages("Cause"), bare);
}

// A README reason is the tool's words alone, or followed by a cause or by
// the line that holds it, which goes before the words' own colon.
bool ReasonFits(const std::string& readme, const std::string& what) {
  if (readme == what || readme == what + " in line N") return true;
  size_t colon = what.find(": ");
  if (colon != std::string::npos &&
      readme == what.substr(0, colon) + " in line N" + what.substr(colon))
    return true;
  return readme.compare(0, what.size() + 2, what + ": ") == 0 &&
         IsCause(readme.substr(what.size() + 2));
}

// A line as its format gives it, without the prefix of a failure's.
std::string WithoutPrefix(std::string line) {
  std::string prefix = Messages("Prefix").at(0);
  if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
  return line;
}

std::vector<std::string> ReadmeLines() {
  std::vector<std::string> lines;
  for (const std::string& cell : FirstCells(Section("Messages"), "Line"))
    lines.push_back(WithoutPrefix(Spans(cell).at(0)));
  return lines;
}

std::vector<std::string> ReadmeReasons() {
  std::vector<std::string> reasons;
  for (const std::string& cell : FirstCells(Section("Messages"), "REASON")) {
    for (const std::string& reason : Spans(cell)) reasons.push_back(reason);
  }
  for (const std::string& cell :
       FirstCells(Section("What is converted, and what is refused"), "Reason")) {
    for (const std::string& reason : Spans(cell)) reasons.push_back(reason);
  }
  return reasons;
}

TEST(ReadmeTest, ListsEveryLineTheToolPrintsAndNoOther) {
  ExpectSameLists("README", ReadmeLines(), Messages("Line"), LineFits);
}

TEST(ReadmeTest, ListsEveryReasonATransferFailsForAndNoOther) {
  ExpectSameLists("README", ReadmeReasons(), Messages("Reason"), ReasonFits);
}

// The causes are listed once, after "CAUSE is"; those that only the
// converter's end gives are in the reasons that carry them.
TEST(ReadmeTest, ListsEveryCauseAndNoOther) {
  std::string text = Section("Messages");
  size_t start = text.find("CAUSE is");
  ASSERT_NE(std::string::npos, start);
  std::vector<std::string> listed = Spans(text.substr(start, text.find(". ", start) - start));
  std::vector<std::string> unknown, unlisted;
  for (const std::string& cause : listed) {
    if (!IsCause(cause)) unknown.push_back(cause);
  }
  std::vector<std::string> reasons = ReadmeReasons();
  for (const std::string& cause : Messages("Cause")) {
    bool inReason = std::any_of(reasons.begin(), reasons.end(), [&](const std::string& reason) {
      return reason.find(": " + cause) != std::string::npos;
    });
    if (!Contains(listed, cause) && !Contains(listed, cause + " N") && !inReason)
      unlisted.push_back(cause);
  }
  EXPECT_EQ(std::vector<std::string>(), unknown) << "in README, not given by the tool";
  EXPECT_EQ(std::vector<std::string>(), unlisted) << "given by the tool, not in README";
}

// The words the Messages section lists after `label` ("REASON is"), up to
// the next ';'.
std::vector<std::string> ListedAfter(const std::string& label) {
  std::string text = Section("Messages");
  size_t start = text.find(label);
  if (start == std::string::npos) return {};
  return Spans(text.substr(start, text.find(';', start) - start));
}

TEST(ReadmeTest, ListsEveryReasonANameIsLeftAloneFor) {
  EXPECT_EQ(Messages("Refusal"), ListedAfter("REASON is"));
}

TEST(ReadmeTest, ListsEveryMistakeAWrongArgumentIsNamedFor) {
  EXPECT_EQ(Messages("Mistake"), ListedAfter("MISTAKE is"));
}

// The Windows readme gives each list under a heading of its own: each
// entry is a line indented by two spaces, what it means is indented further
// below it, and the list ends at the next line that starts at the margin.
std::vector<std::string> WindowsList(const std::string& half, const std::string& heading) {
  std::vector<std::string> entries;
  size_t at = half.find("\n" + heading + "\n");
  if (at == std::string::npos) return entries;
  std::istringstream lines(half.substr(at + heading.size() + 2));
  std::string line;
  while (std::getline(lines, line) && (line.empty() || line[0] == ' ')) {
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
      entries.push_back(line.substr(2));
  }
  return entries;
}

// What only the Linux build prints, which the Windows readme leaves out: a
// root that is another user's link, permission bits and owners, a disk quota, a chain
// of links, nkf's own words and signals, and a record's owner and mode.
const char* const kLinuxOnly[] = {"link owned by another user \"%s\"",
                                  "destination not writable",
                                  "cannot read the source's mode",
                                  "cannot set the mode",
                                  "cannot set the owner",
                                  "nkf not found: install it or put it on PATH",
                                  "cannot start nkf",
                                  "cannot wait for nkf",
                                  "nkf failed",
                                  "disk quota exceeded",
                                  "too many levels of links",
                                  "killed by signal",
                                  "owned by another user",
                                  "open to other users",
                                  "private file in directories of two owners; left as it is",
                                  "the volume gives every file to everyone: mount it for its user "
                                  "alone (uid=, umask=077)",
                                  "append-only or immutable",
                                  nullptr};

std::vector<std::string> OnWindows(std::vector<std::string> words) {
  std::vector<std::string> linuxOnly = Table(kLinuxOnly);
  words.erase(std::remove_if(words.begin(), words.end(),
                             [&](const std::string& word) { return Contains(linuxOnly, word); }),
              words.end());
  return words;
}

TEST(ReadmeTest, TheWindowsReadmeLeavesOutOnlyWordsTheToolHas) {
  std::vector<std::string> words;
  for (const char* suffix : {"Line", "Reason", "Cause"}) {
    for (const std::string& word : Messages(suffix)) words.push_back(word);
  }
  for (const std::string& word : Table(kLinuxOnly))
    EXPECT_TRUE(Contains(words, word)) << word << " is no longer in src/messages.h";
}

TEST(ReadmeTest, TheWindowsReadmeIsShiftJisWithCrLf) {
  std::string bytes = WindowsReadmeBytes();
  size_t lineEnds = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2))
    ++lineEnds;
  EXPECT_LT(0u, lineEnds);
  EXPECT_EQ(lineEnds, static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  EXPECT_EQ(lineEnds, static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\r')));
  EXPECT_NE("", FromCodePage932(bytes)) << "not code page 932";
}

// A half of the Windows readme, and the headings of its lists in its own
// language.
struct WindowsHalf {
  const char* name;
  bool japanese;
  const char* lines;
  const char* transferReasons;
  const char* textReasons;
  const char* refusals;
  const char* causes;
};

bool CauseFits(const std::string& listed, const std::string& cause) {
  return listed == cause || listed == cause + " N";
}

// Each half lists every line, reason, refusal and cause the Windows build
// prints, and no other.
void ExpectListsWhatWindowsPrints(const WindowsHalf& half) {
  std::string text = WindowsReadme(half.japanese);
  std::string name = half.name;
  std::vector<std::string> lines;
  for (const std::string& line : WindowsList(text, half.lines))
    lines.push_back(WithoutPrefix(line));
  ExpectSameLists(name + "'s lines", lines, OnWindows(Messages("Line")), LineFits);
  std::vector<std::string> reasons = WindowsList(text, half.transferReasons);
  for (const std::string& reason : WindowsList(text, half.textReasons)) reasons.push_back(reason);
  ExpectSameLists(name + "'s reasons", reasons, OnWindows(Messages("Reason")), ReasonFits);
  ExpectSameLists(name + "'s names left alone", WindowsList(text, half.refusals),
                  Messages("Refusal"), Same);
  ExpectSameLists(name + "'s causes", WindowsList(text, half.causes), OnWindows(Messages("Cause")),
                  CauseFits);
}

TEST(ReadmeTest, EachHalfOfTheWindowsReadmeListsWhatTheWindowsBuildPrints) {
  const WindowsHalf kHalves[] = {
      {"the Windows readme's English half", false, "Lines it prints", "Why a transfer fails",
       "Text that is refused", "Names left alone", "Causes"},
      {"the Windows readme's Japanese half", true, "表示する行", "転送できない理由",
       "拒否されるテキスト", "そのまま残す名前", "原因 (CAUSE)"},
  };
  for (const WindowsHalf& half : kHalves) ExpectListsWhatWindowsPrints(half);
}

std::vector<std::string> Spellings() {
  std::vector<std::string> spellings;
  for (const Option* option = kOptions; option->spelling; ++option)
    spellings.push_back(Shown(*option));
  return spellings;
}

TEST(ReadmeTest, EveryDocumentSaysWhatEachOptionDoes) {
  std::vector<std::string> readme;
  for (const std::string& cell : FirstCells(Section("Usage"), "Option"))
    readme.push_back(Spans(cell).at(0));
  ExpectSameLists("README's options", readme, Spellings(), Same);

  // The man page's OPTIONS are tagged paragraphs, one for each.
  std::string man = ManPage();
  size_t start = man.find("\n.SH OPTIONS\n");
  ASSERT_NE(std::string::npos, start);
  std::string options = man.substr(start, man.find("\n.SH ", start + 1) - start);
  std::vector<std::string> tags;
  std::regex tag(R"re(\n\.TP\n\.B (\S+))re");
  for (auto t = std::sregex_iterator(options.begin(), options.end(), tag);
       t != std::sregex_iterator(); ++t)
    tags.push_back(std::regex_replace((*t)[1].str(), std::regex(R"re(\\-)re"), "-"));
  ExpectSameLists("the man page's options", tags, Spellings(), Same);

  // Each half of the Windows readme names each option as a word of its own.
  for (bool japanese : {false, true}) {
    std::string half = WindowsReadme(japanese);
    for (const std::string& spelling : Spellings()) {
      EXPECT_TRUE(std::regex_search(half, std::regex("(^|\\s)" + spelling + "(\\s|$)")))
          << spelling << " is not in the Windows readme's " << (japanese ? "Japanese" : "English")
          << " half";
    }
  }
}

// --version prints the version project() gives, and the packages carry it.
TEST(ReadmeTest, TheManPageAndTheZipNameTheToolsVersion) {
  std::string title = ManPage().substr(0, ManPage().find('\n'));
  EXPECT_EQ(0u, title.find(".TH DORVANE 1 ")) << title;
  EXPECT_NE(std::string::npos, title.find("\"Dorvane " DORVANE_VERSION "\"")) << title;
  EXPECT_NE(std::string::npos, Readme().find("Dorvane-" DORVANE_VERSION "-win32.zip"));
}

}  // namespace
