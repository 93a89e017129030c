/*
 * Decides what a command line asks for, first by the number of arguments and then by a table
 * lookup. The same table supplies the help text, so an option is added by one row before the null
 * one.
 */
#include "options.h"

#include <algorithm>
#include <cstring>

#include "messages.h"
#include "report.h"

const Option kOptions[] = {
    {"-n", Request::kRun, true, 2, kPreviewOptionHelp},
    {"--help", Request::kHelp, false, 0, kHelpOptionHelp},
    {"--version", Request::kVersion, false, 0, kVersionOptionHelp},
    {nullptr, Request::kWrongArguments, false, 0, nullptr},
};

Arguments ReadArguments(int argc, const char* const* argv) {
  if (argc == 3) return {Request::kRun, false, 1};
  if (argc >= 2) {
    for (const Option* option = kOptions; option->spelling; ++option) {
      // argc - 2 counts what follows the option: `-n euc sjis` has argc 4 and leaves the 2 its row
      // wants, while `-n` alone leaves 0 and matches nothing.
      if (strcmp(argv[1], option->spelling) == 0 && argc - 2 == option->roots)
        return {option->request, option->preview, 2};
    }
  }
  return {Request::kWrongArguments, false, 0};
}

// Each option's words line up after the longest spelling.
int PrintHelp() {
  int width = 0;
  for (const Option* option = kOptions; option->spelling; ++option)
    width = std::max(width, static_cast<int>(strlen(option->spelling)));
  Report("%s", kUsageLine);
  for (const Option* option = kOptions; option->spelling; ++option)
    Report("  %-*s  %s\n", width, option->spelling, option->help);
  return ReportExitStatus();
}

int PrintVersion() {
  Report(kVersionLine, DORVANE_VERSION);
  return ReportExitStatus();
}
