#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<const char*> args;  // after the program's name
  Request request;
  bool preview;
  const char* eucRoot;  // with Request::kRun
  const char* sjisRoot;
  bool noRecord = false;
  const char* recordDirectory = nullptr;
};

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
    // The record's options, before the roots, with -n or not, in any order.
    {{"--no-state", "euc", "sjis"}, Request::kRun, false, "euc", "sjis", true},
    {{"--state=/s", "euc", "sjis"}, Request::kRun, false, "euc", "sjis", false, "/s"},
    {{"-n", "--state=d=e", "euc", "sjis"}, Request::kRun, true, "euc", "sjis", false, "d=e"},
    {{"--no-state", "-n", "-n", "sjis"}, Request::kRun, true, "-n", "sjis", true},
    {{"--no-state", "--state=DIR"}, Request::kRun, false, "--no-state", "--state=DIR"},
    // Each once, and not both; a directory is not left out.
    {{"-n", "-n", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--no-state", "--no-state", "euc", "sjis"},
     Request::kWrongArguments,
     false,
     nullptr,
     nullptr},
    {{"--no-state", "--state=/s", "euc", "sjis"},
     Request::kWrongArguments,
     false,
     nullptr,
     nullptr},
    {{"--state=/s", "--state=/t", "euc", "sjis"},
     Request::kWrongArguments,
     false,
     nullptr,
     nullptr},
    {{"--state=", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--state", "/s", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--state=DIR"}, Request::kWrongArguments, false, nullptr, nullptr},
    {{"--no-state", "--help"}, Request::kRun, false, "--no-state", "--help"},
    {{"--no-state", "--help", "euc", "sjis"}, Request::kWrongArguments, false, nullptr, nullptr},
};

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
    Arguments arguments = ReadArguments(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(c.request, arguments.request) << Shown(c.args);
    if (c.request != Request::kRun || arguments.request != Request::kRun) continue;
    EXPECT_EQ(c.preview, arguments.preview) << Shown(c.args);
    EXPECT_EQ(c.noRecord, arguments.noRecord) << Shown(c.args);
    EXPECT_STREQ(c.recordDirectory, arguments.recordDirectory) << Shown(c.args);
    EXPECT_STREQ(c.eucRoot, argv[arguments.firstRoot]) << Shown(c.args);
    EXPECT_STREQ(c.sjisRoot, argv[arguments.firstRoot + 1]) << Shown(c.args);
  }
}

}  // namespace
