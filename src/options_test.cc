/*
 * Runs ReadArguments over whole command lines and compares what comes back. One test goes through
 * a table of requests, preview flags and roots; one expects a wrong entry to be reported with its
 * argument and its mistake; one asks the returned classes and filter about file names. The command
 * lines are laid out as main gets them, the program's name first and a null after the last
 * argument, and the count passed leaves that null out. The tests share only constants, so their
 * order does not matter.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"

namespace {

struct Case {
  std::vector<const char*> args;  // after the program's name
  Request request;
  bool preview;
  const char* eucRoot;  // with Request::kRun
  const char* sjisRoot;
};

// The count of arguments decides before their spelling does: in `-n -n sjis` the last two of three
// are the roots, so the first -n asks for a preview and the second is the EUC root.
const Case kCases[] = {
    {{"euc", "sjis"}, Request::kRun, false, "euc", "sjis"},
    {{"-n", "euc", "sjis"}, Request::kRun, true, "euc", "sjis"},
    {{"--help"}, Request::kHelp, false, nullptr, nullptr},
    {{"--version"}, Request::kVersion, false, nullptr, nullptr},
    // Two arguments are the roots, whatever they are named.
    {{"--help", "sjis"}, Request::kRun, false, "--help", "sjis"},
    {{"euc", "--version"}, Request::kRun, false, "euc", "--version"},
    {{"-n", "sjis"}, Request::kRun, false, "-n", "sjis"},
    {{"-n", "--help"}, Request::kRun, false, "-n", "--help"},
    {{"-n", "-n", "sjis"}, Request::kRun, true, "-n", "sjis"},
    {{"-n", "--help", "--version"}, Request::kRun, true, "--help", "--version"},
    // An option takes what it takes, no more and no less.
    {{}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"euc"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"euc", "sjis", "more"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"-n"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"-n", "euc", "sjis", "more"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--help", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--version", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--help", "--version", "euc"}, Request::kWrongArguments, false, nullptr, nullptr},
    // Spelt exactly: no other case, no abbreviation, no other option.
    {{"-N", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--hel"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--HELP"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"-h"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"-x", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
    // The list options go before the roots, in any order, each as often as
    // wanted; -n once.
    {{"--text=.hpp", "--exclude=*.o", "-n", "--text=.cc", "e", "s"}, Request::kRun, true, "e", "s"},
    {{"--binary=.zip", "--text=.py", "e", "s"}, Request::kRun, false, "e", "s"},
    {{"--text=.hpp", "e"}, Request::kRun, false, "--text=.hpp", "e"},
    {{"-n", "-n", "e", "s"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"e", "s", "--text=.hpp"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--text", "e", "s"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--text.hpp", "e", "s"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--TEXT=.hpp", "e", "s"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--text=.hpp"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--help=x"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"-n", "--help", "e", "s"}, Request::kWrongArguments, false, nullptr, nullptr},
};

// Joins the arguments with spaces and no quotes, for failure messages, so that a failing row can
// be told from the others in its loop.
std::string Shown(const std::vector<const char*>& args) {
  std::string shown = "Dorvane";
  for (const char* arg : args) shown += std::string(" ") + arg;
  return shown;
}

TEST(OptionsTest, ReadsEachCommandLineAsTheUsageTells) {
  for (const Case& c : kCases) {
    std::vector<const char*> argv = {"Dorvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    // The null is in the vector but not in the count: `-n euc sjis` makes five entries and is
    // passed as 4.
    Arguments arguments = ReadArguments(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(c.request, arguments.request) << Shown(c.args);
    // Without kRun there are no roots to compare: firstRoot keeps its default 0, which is the
    // program's name. A request that differs was reported just above, and going on would only add
    // misleading failures.
    if (c.request != Request::kRun || arguments.request != Request::kRun) continue;
    EXPECT_EQ(c.preview, arguments.preview) << Shown(c.args);
    EXPECT_STREQ(c.eucRoot, argv[arguments.firstRoot]) << Shown(c.args);
    // The roots are adjacent: for `-n euc sjis`, firstRoot is 2 and argv[3] is the SJIS root.
    EXPECT_STREQ(c.sjisRoot, argv[arguments.firstRoot + 1]) << Shown(c.args);
  }
}

// A wrong entry is named with the argument that gave it; an argument
// the table does not know leaves the usage line to say it.
TEST(OptionsTest, NamesTheWrongEntryAndItsArgument) {
  struct Wrong {
    std::vector<const char*> args;
    const char* argument;
    const char* entry;
    const char* mistake;
  };
  // Rows where the entry is less than obvious: `.INL` clashes with `.inl` although the case
  // differs, and the later argument is blamed; `.c` clashes with the built-in text list, with no
  // --text given. A comma splits --text and --binary but not --exclude, so `a,b/c` is reported
  // whole. For --options-from the entry is the file's path.
  const Wrong kWrong[] = {
      {{"--text=.hpp,.inl", "--binary=.zip,.INL"},
       "--binary=.zip,.INL",
       ".INL",
       kBothClassesMistake},
      {{"--binary=.c"}, "--binary=.c", ".c", kBothClassesMistake},
      {{"--text=.hpp,,.cc"}, "--text=.hpp,,.cc", "", kEmptyMistake},
      {{"--text="}, "--text=", "", kEmptyMistake},
      {{"--text=.hpp,"}, "--text=.hpp,", "", kEmptyMistake},
      {{"--binary=lib/x"}, "--binary=lib/x", "lib/x", kSeparatorMistake},
      {{"--text=README.md"}, "--text=README.md", "README.md", kInnerDotMistake},
      {{"--exclude="}, "--exclude=", "", kEmptyMistake},
      {{"--exclude=[ab"}, "--exclude=[ab", "[ab", kUnclosedBracketMistake},
      {{"--exclude=a,b/c"}, "--exclude=a,b/c", "a,b/c", kSeparatorMistake},
      {{"--options-from=/nonexistent/dorvane.options"},
       "--options-from=/nonexistent/dorvane.options",
       "/nonexistent/dorvane.options",
       kUnreadableMistake},
  };
  for (const Wrong& w : kWrong) {
    std::vector<const char*> argv = {"Dorvane"};
    argv.insert(argv.end(), w.args.begin(), w.args.end());
    // Two roots follow, so the count of arguments is right and the entry is what makes the line
    // wrong. Without them `--text=` would be a lone argument, wrong for another reason.
    argv.insert(argv.end(), {"e", "s", nullptr});
    Arguments arguments = ReadArguments(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(Request::kWrongArguments, arguments.request) << Shown(w.args);
    EXPECT_EQ(w.argument, arguments.wrong.argument) << Shown(w.args);
    EXPECT_EQ(w.entry, arguments.wrong.entry) << Shown(w.args);
    // Compares the text, not the pointers, and a null mistake shows up as a failure, not a crash.
    EXPECT_STREQ(w.mistake, arguments.wrong.mistake) << Shown(w.args);
  }
}

// What the lists give reaches the table and the filter the run uses.
TEST(OptionsTest, GivesTheListsToTheRun) {
  const char* argv[] = {
      "Dorvane", "--text=.hpp,GNUmakefile", "--binary=.ZIP", "--exclude=*.o", "e", "s", nullptr};
  Arguments arguments = ReadArguments(6, argv);
  // Stops the test here on failure, since the classes and the filter are meant for a run.
  ASSERT_EQ(Request::kRun, arguments.request);
  EXPECT_EQ(FileClass::kText, arguments.classes.Of("a.HPP"));
  EXPECT_EQ(FileClass::kText, arguments.classes.Of("gnumakefile"));
  EXPECT_EQ(FileClass::kBinary, arguments.classes.Of("lib.zip"));
  // `.c` was not on the command line: the lists add to the built-in ones and do not replace them.
  EXPECT_EQ(FileClass::kText, arguments.classes.Of("a.c"));
  EXPECT_TRUE(arguments.excluded.Excludes("main.O"));
  EXPECT_FALSE(arguments.excluded.Excludes("main.c"));
}

}  // namespace
