#include "options.h"

#include <algorithm>
#include <cstring>

#include "messages.h"
#include "report.h"

const Option kOptions[] = {
    {"-n", Request::kRun, Setting::kPreview, 2, kPreviewOptionHelp},
    {"--no-state", Request::kRun, Setting::kNoRecord, 2, kNoStateOptionHelp},
    {"--state=DIR", Request::kRun, Setting::kRecordDirectory, 2, kStateOptionHelp},
    {"--help", Request::kHelp, Setting::kNothing, 0, kHelpOptionHelp},
    {"--version", Request::kVersion, Setting::kNothing, 0, kVersionOptionHelp},
    {nullptr, Request::kWrongArguments, Setting::kNothing, 0, nullptr},
};

namespace {

const char kValueMark[] = "=DIR";

// The option `argument` spells, and where its value starts (null for one
// that takes none); null when it is none.
const Option* FindOption(const char* argument, const char** value) {
  *value = nullptr;
  for (const Option* option = kOptions; option->spelling; ++option) {
    const char* mark = strstr(option->spelling, kValueMark);
    if (!mark) {
      if (strcmp(argument, option->spelling) == 0) return option;
      continue;
    }
    size_t name = static_cast<size_t>(mark - option->spelling) + 1;  // with its '='
    if (strncmp(argument, option->spelling, name) == 0 && argument[name]) {
      *value = argument + name;
      return option;
    }
  }
  return nullptr;
}

// Sets what `option` sets; false where it was set already, or contradicts
// what was.
bool Apply(const Option& option, const char* value, Arguments* run) {
  bool record = run->noRecord || run->recordDirectory;
  switch (option.setting) {
    case Setting::kNothing:
      return false;
    case Setting::kPreview:
      if (run->preview) return false;
      run->preview = true;
      return true;
    case Setting::kNoRecord:
      if (record) return false;
      run->noRecord = true;
      return true;
    case Setting::kRecordDirectory:
      if (record) return false;
      run->recordDirectory = value;
      return true;
  }
  return false;
}

}  // namespace

Arguments ReadArguments(int argc, const char* const* argv) {
  const Arguments wrong{Request::kWrongArguments, false, false, nullptr, 0};
  const char* value;
  if (argc == 2) {
    const Option* option = FindOption(argv[1], &value);
    if (!option || option->roots != 0) return wrong;
    return {option->request, false, false, nullptr, 2};
  }
  if (argc < 3) return wrong;
  Arguments run{Request::kRun, false, false, nullptr, argc - 2};
  for (int i = 1; i < argc - 2; ++i) {
    const Option* option = FindOption(argv[i], &value);
    if (!option || option->roots != 2 || !Apply(*option, value, &run)) return wrong;
  }
  return run;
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
