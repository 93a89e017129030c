// --text, --binary, --exclude and --options-from end to end: what each
// makes the run carry and leave out, and what a wrong one prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

// The length is passed explicitly because the bytes include a NUL: without the 8, the string would
// end after "BM" and the byte-for-byte check would compare only two bytes.
const std::string kBinary("BM\0\x01\r\n\x1a\xff", 8);

// A side ("euc" or "sjis") and a path below its root.
struct Place {
  // Tested only against "euc"; any other value counts as the sjis side, so a misspelt side in a
  // row would quietly check the wrong tree.
  const char* side;
  const char* path;
};

// One run that should succeed. A place in neither list goes unchecked, so a row needs to name only
// the files its options affect.
struct ListsCase {
  const char* what;
  std::vector<std::string> args;  // before the roots; FILE is the options file
  // Written as it stands to lists.options in each case, even when no argument names that file.
  std::string optionsFile;
  std::vector<Place> arrive;  // files made on that side from the other's
  std::vector<Place> absent;  // never made there
};

// Names the built-in lists leave alone, a directory and files to leave
// out, and version-control bookkeeping, which stays skipped whatever is given.
const std::vector<Place> kNeverWithoutOptions = {
    {"sjis", "src/foo.hpp"}, {"sjis", "src/Util.CC"},  {"sjis", "GNUmakefile"},
    {"euc", "doc/README"},   {"sjis", "img/icon.bmp"}, {"euc", "lib.ZIP"},
    {"sjis", ".git"},        {"euc", ".svn"},
};

// What the lists below add, whichever case they are given in.
const std::vector<Place> kAdded = {
    {"sjis", "src/foo.hpp"}, {"sjis", "src/Util.CC"},  {"sjis", "GNUmakefile"},
    {"euc", "doc/README"},   {"sjis", "img/icon.bmp"}, {"euc", "lib.ZIP"},
};

// The entries are partly in another case than the files: .cc here has to match src/Util.CC.
const char kAll[] = "--text=.hpp,.cc,GNUmakefile,README";

const ListsCase kCases[] = {
    {"without options",
     {},
     "",
     {{"sjis", "src/main.c"}, {"sjis", "src/main.log"}},
     kNeverWithoutOptions},
    {"extensions and names added to each class",
     {kAll, "--binary=.bmp", "--binary=.zip"},
     "",
     kAdded,
     {{"sjis", ".git"}, {"euc", ".svn"}}},
    {"entries in other cases",
     {"--text=.HPP,.Cc,gnumakefile,readme", "--binary=.BMP,.Zip"},
     "",
     kAdded,
     {}},
    {"a directory left out on both sides, in any case",
     {"--exclude=BUILD"},
     "",
     {{"sjis", "src/main.c"}},
     {{"sjis", "Build/out.c"}, {"euc", "build/x.c"}}},
    {"files left out by patterns",
     {"--exclude=*.LOG", "--exclude=[Tt]mp?.txt", kAll},
     "",
     {{"sjis", "src/main.c"}, {"sjis", "src/foo.hpp"}},
     {{"sjis", "src/main.log"}, {"euc", "src/tmp1.txt"}}},
    {"a pattern that leaves out what a list adds",
     {kAll, "--exclude=*.hpp", "--exclude=readme"},
     "",
     {{"sjis", "src/Util.CC"}},
     {{"sjis", "src/foo.hpp"}, {"euc", "doc/README"}}},
    {"the same options from a file",
     {"--options-from=FILE", "--text=.cc"},
     "# the C++ tree's lists\r\n"
     "--text=.hpp,GNUmakefile\r\n"
     "\r\n"
     "  --binary=.bmp  \r\n"
     "\t# left out\n"
     "--exclude=BUILD\n"
     "--exclude=*.log",
     {{"sjis", "src/foo.hpp"},
      {"sjis", "src/Util.CC"},
      {"sjis", "img/icon.bmp"},
      {"sjis", "GNUmakefile"}},
     {{"sjis", "Build/out.c"}, {"euc", "build/x.c"}, {"sjis", "src/main.log"}, {"euc", "lib.ZIP"}}},
};

class FileListsTest : public TreesTest<testing::TestWithParam<ListsCase>> {
 protected:
  // Each file is made on one side only, so finding it on the other side shows that the run carried
  // it. The build directory is spelt build on the euc side and Build on the sjis side, which lets
  // a single --exclude=BUILD be checked in both directions.
  void MakeTrees() {
    // The file in .git ends in .c, like src/main.c, which arrives without options; so its absence
    // comes from skipping the directory, not from an unlisted extension.
    for (const char* path : {"src/main.c", "src/main.log", "src/foo.hpp", "src/Util.CC",
                             "GNUmakefile", "build/out.c", ".git/config.c"})
      WriteFile(euc(path), kEucText);
    WriteFile(euc("img/icon.bmp"), kBinary);
    for (const char* path : {"doc/README", "Build/x.c", "src/tmp1.txt", ".svn/entries.txt"})
      WriteFile(sjis(path), kSjisText);
    WriteFile(sjis("lib.ZIP"), kBinary);
  }

  std::string At(const Place& place) const {
    return std::string(place.side) == "euc" ? euc(place.path) : sjis(place.path);
  }
  // The same path on the opposite side: for {"euc", "doc/README"} this is doc/README under the
  // sjis root, where MakeTrees put the source.
  std::string From(const Place& place) const {
    return std::string(place.side) == "euc" ? sjis(place.path) : euc(place.path);
  }

  // Options go before the two roots, and the euc root comes first.
  RunResult Run(const std::vector<std::string>& options, bool preview) const {
    std::vector<std::string> args;
    if (preview) args.push_back("-n");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(euc());
    args.push_back(sjis());
    return RunDorvane(args);
  }
};

// Each case's files arrive, text converted and binaries byte for byte, and
// what it leaves out never does; a preview prints the run's lines first, and
// a second run finds nothing to do.
TEST_P(FileListsTest, CarriesWhatTheListsNameAndNothingLeftOut) {
  const ListsCase& c = GetParam();
  MakeTrees();
  std::vector<std::string> options;
  for (std::string arg : c.args) {
    // Only an argument that is exactly this text is replaced; FILE elsewhere in an argument of
    // this table stays as it is.
    if (arg == "--options-from=FILE") arg = "--options-from=" + (dir_ / "lists.options");
    options.push_back(arg);
  }
  WriteFile(dir_ / "lists.options", c.optionsFile);
  std::vector<std::string> eucBefore = ListTree(euc()), sjisBefore = ListTree(sjis());
  // The preview has to come before the real run: afterwards nothing would be left to do, and its
  // output could not match the run's. The listings taken just before show that it changed neither
  // tree.
  RunResult preview = Run(options, true);
  EXPECT_EQ(eucBefore, ListTree(euc()));
  EXPECT_EQ(sjisBefore, ListTree(sjis()));

  RunResult run = Run(options, false);
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_EQ(run.out, preview.out);
  for (const Place& place : c.arrive) {
    std::string at = At(place), from = From(place);
    // A fatal check, since the comparisons below need the file to exist.
    ASSERT_TRUE(Exists(at)) << at << "\n" << run.out;
    std::string path = place.path;
    // The search is case-sensitive and knows only the two spellings used in the tables; a new
    // binary file with another extension would be compared as converted text.
    if (path.find(".bmp") != std::string::npos || path.find(".ZIP") != std::string::npos) {
      EXPECT_EQ(kBinary, ReadFile(at)) << at;
    } else {
      EXPECT_EQ(std::string(place.side) == "euc" ? ToEuc(from) : ToSjis(from), ReadFile(at)) << at;
    }
    ExpectSameTimes(at, from);
  }
  for (const Place& place : c.absent) EXPECT_FALSE(Exists(At(place))) << At(place);
  // Empty output also means that files left out are not reported as pending.
  RunResult again = Run(options, false);
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("", again.out);
}

INSTANTIATE_TEST_SUITE_P(Lists, FileListsTest, testing::ValuesIn(kCases), NamedByWhat());

// One command line that must be refused. Here FILE is replaced wherever it occurs, in the
// arguments, the options file and the expected line.
struct WrongCase {
  const char* what;
  std::vector<std::string> args;
  std::string optionsFile;
  // The whole expected output without its final newline, which the test adds.
  std::string line;  // FILE is the options file
};

const WrongCase kWrong[] = {
    {"an entry given to both classes",
     {"--text=.hpp,.inl", "--binary=.zip,.INL"},
     "",
     "wrong argument \"--binary=.zip,.INL\" : \".INL\" is in both the text and the binary list"},
    {"a built-in entry given to the other class",
     {"--binary=Makefile"},
     "",
     "wrong argument \"--binary=Makefile\" : \"Makefile\" is in both the text and the binary "
     "list"},
    {"an empty entry",
     {"--text=.hpp,,.cc"},
     "",
     "wrong argument \"--text=.hpp,,.cc\" : \"\" is empty"},
    {"a path",
     {"--text=doc/README"},
     "",
     "wrong argument \"--text=doc/README\" : \"doc/README\" holds a / or \\"},
    {"a backslash",
     {"--exclude=a\\b"},
     "",
     "wrong argument \"--exclude=a\\b\" : \"a\\b\" holds a / or \\"},
    {"a name with an extension",
     {"--text=README.md"},
     "",
     "wrong argument \"--text=README.md\" : \"README.md\" holds a dot that does not begin it"},
    {"too long",
     {"--text=." + std::string(255, 'x')},
     "",
     "wrong argument \"--text=." + std::string(255, 'x') + "\" : \"." + std::string(255, 'x') +
         "\" is longer than a name may be (255 bytes)"},
    {"an unclosed set",
     {"--exclude=[Bb"},
     "",
     "wrong argument \"--exclude=[Bb\" : \"[Bb\" has a [ that no ] closes"},
    {"an unknown option", {"--include=*.c"}, "", "usage: Dorvane.exe euc-path sjis-path"},
    {"a bad line in an options file",
     {"--text=.hpp", "--options-from=FILE"},
     "# lists\n--text=.cc\n\n--binary=.c\n",
     "wrong argument \"--binary=.c\" in line 4 of \"FILE\" : \".c\" is in both the text and the "
     "binary list"},
    {"a NUL in an options file",
     {"--options-from=FILE"},
     std::string("--text=.a\0b\n", 12),
     "wrong argument \"--text=.a\" in line 1 of \"FILE\" : \".a\" holds a NUL byte"},
    {"an option an options file may not hold",
     {"--options-from=FILE"},
     "--exclude=*.o\r\n-n\r\n",
     "wrong argument \"-n\" in line 2 of \"FILE\" : \"-n\" is not an option an options file may "
     "hold"},
    {"a comment after an option",
     {"--options-from=FILE"},
     "--text=.hpp  # C++ headers\n",
     "wrong argument \"--text=.hpp  # C++ headers\" in line 1 of \"FILE\" : \"--text=.hpp  # C++ "
     "headers\" holds a # after a blank: a comment takes a line of its own"},
    {"options files do not nest",
     {"--options-from=FILE"},
     "--options-from=FILE",
     "wrong argument \"--options-from=FILE\" in line 1 of \"FILE\" : \"--options-from=FILE\" is "
     "not an option an options file may hold"},
    {"an options file that cannot be read",
     {"--options-from=FILE.missing"},
     "",
     "wrong argument \"--options-from=FILE.missing\" : \"FILE.missing\" cannot be read"},
};

class WrongListsTest : public TreesTest<testing::TestWithParam<WrongCase>> {};

// A wrong argument is named on one line, with status 1, and nothing is done.
TEST_P(WrongListsTest, NamesTheWrongEntryAndDoesNothing) {
  const WrongCase& c = GetParam();
  std::string file = dir_ / "lists.options";
  // Takes a copy, leaving the table row untouched, and replaces every occurrence, as one line can
  // name the file several times: the nesting row does so three times.
  auto filled = [&](std::string text) {
    for (size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at + 1))
      text.replace(at, 4, file);
    return text;
  };
  WriteFile(file, filled(c.optionsFile));
  // A file that an accepted run would carry, so that an empty sjis tree shows the run stopped
  // before doing anything.
  WriteFile(euc("a.c"), kEucText);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(filled(arg));
  args.push_back(euc());
  args.push_back(sjis());
  // The real run goes first because -n, once inserted, stays in args. Both passes must print the
  // same line.
  for (bool preview : {false, true}) {
    if (preview) args.insert(args.begin(), "-n");
    RunResult run = RunDorvane(args);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(filled(c.line) + "\n", run.out);
    EXPECT_EQ(std::vector<std::string>{}, ListTree(sjis()));
  }
}

INSTANTIATE_TEST_SUITE_P(Wrong, WrongListsTest, testing::ValuesIn(kWrong), NamedByWhat());

}  // namespace
