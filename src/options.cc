/*
 * Turns the command line, and any options files it names, into an Arguments value, and prints the
 * help, version and wrong-argument lines. ReadArguments hands what stands before the two roots to
 * TakeOptions, which matches each argument against kOptions and passes list values to TakeList,
 * directly or through TakeOptionsFile. They share arguments->wrong, where a null mistake means
 * that the usage line says enough. Parsing stops at the first mistake, and entries taken before it
 * stay in the Arguments.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "report.h"

// The row with a null spelling ends the table: FindOption and PrintHelp loop until they meet it,
// so new rows go above it. A non-null second field means that the option must be given as
// spelling=value.
const Option kOptions[] = {
    {"-n", nullptr, OptionKind::kPreview, kPreviewOptionHelp},
    {"--text", "LIST", OptionKind::kText, kTextOptionHelp},
    {"--binary", "LIST", OptionKind::kBinary, kBinaryOptionHelp},
    {"--exclude", "PATTERN", OptionKind::kExclude, kExcludeOptionHelp},
    {"--options-from", "FILE", OptionKind::kOptionsFrom, kOptionsFromOptionHelp},
    {"--help", nullptr, OptionKind::kHelp, kHelpOptionHelp},
    {"--version", nullptr, OptionKind::kVersion, kVersionOptionHelp},
    {nullptr, nullptr, OptionKind::kHelp, nullptr},
};

std::string Shown(const Option& option) {
  return option.value ? std::string(option.spelling) + "=" + option.value : option.spelling;
}

namespace {

// The option `argument` is spelt as, with the value it gives; null for none.
const Option* FindOption(const std::string& argument, std::string* value) {
  for (const Option* option = kOptions; option->spelling; ++option) {
    size_t length = strlen(option->spelling);
    if (argument.compare(0, length, option->spelling) != 0) continue;
    // A matching prefix is not enough: "--textual" and "-nx" match no row, while "--text=" matches
    // with an empty value.
    if (!option->value && argument.size() == length) return option;
    if (option->value && argument.size() > length && argument[length] == '=') {
      *value = argument.substr(length + 1);
      return option;
    }
  }
  return nullptr;
}

// Adds what a list option gives; on a mistake, names the entry in `wrong`.
bool TakeList(OptionKind kind, const std::string& value, Arguments* arguments) {
  WrongArgument& wrong = arguments->wrong;
  // A pattern is taken whole, so a comma in it does not split it.
  if (kind == OptionKind::kExclude) {
    wrong.entry = value;
    wrong.mistake = arguments->excluded.Add(value);
    return !wrong.mistake;
  }
  FileClass fileClass = kind == OptionKind::kText ? FileClass::kText : FileClass::kBinary;
  // With "a,b", the first pass finds the comma at 1 and the next starts at 2, finds none and gets
  // 3, the size, which ends the loop after "b". A trailing comma or an empty value hands Add an
  // empty entry.
  for (size_t start = 0;; ++start) {
    size_t comma = std::min(value.find(',', start), value.size());
    wrong.entry = value.substr(start, comma - start);
    wrong.mistake = arguments->classes.Add(fileClass, wrong.entry);
    if (wrong.mistake) return false;
    if (comma == value.size()) return true;
    start = comma;
  }
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes->append(buffer, got);
  // fread gives 0 both at the end of the file and on an error; ferror tells them apart. On failure
  // `bytes` may hold part of the file.
  bool read = !ferror(file);
  fclose(file);
  return read;
}

// A line without the blanks around it, or the CR a Windows editor ends it
// with.
std::string Trimmed(const std::string& line) {
  const char kBlanks[] = " \t\r";
  size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// One option a line; blank lines and lines that begin with '#' say nothing.
// Options files do not nest.
bool TakeOptionsFile(const std::string& path, Arguments* arguments) {
  WrongArgument& wrong = arguments->wrong;
  std::string bytes;
  if (!ReadWhole(path, &bytes)) {
    // The empty file name makes PrintWrongArguments choose the line without a line number.
    wrong = {std::string("--options-from=") + path, "", 0, path, kUnreadableMistake};
    return false;
  }
  unsigned long number = 0;
  for (size_t start = 0; start < bytes.size(); ++start) {
    size_t end = std::min(bytes.find('\n', start), bytes.size());
    std::string line = Trimmed(bytes.substr(start, end - start));
    // The loop's ++start then steps over the LF, so a final LF begins no further line.
    start = end;
    // Counted before blank and comment lines are skipped, so that the number reported is the
    // line's place in the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // Else a comment after an option would be part of its value.
    size_t comment = line.find_first_of(" \t");
    // "--exclude=#a" passes, "--exclude=a #b" does not.
    if (comment != std::string::npos && line.find('#', comment) != std::string::npos) {
      wrong = {line, path, number, line, kTrailingCommentMistake};
      return false;
    }
    std::string value;
    const Option* option = FindOption(line, &value);
    bool listed =
        option && (option->kind == OptionKind::kText || option->kind == OptionKind::kBinary ||
                   option->kind == OptionKind::kExclude);
    if (!listed) {
      wrong.entry = line;
      wrong.mistake = kNotInFileMistake;
    }
    // `option` may be null when `listed` is false, so that test comes first. TakeList sets the
    // entry and mistake itself; this block adds where they stood.
    if (!listed || !TakeList(option->kind, value, arguments)) {
      wrong.argument = line;
      wrong.file = path;
      wrong.line = number;
      return false;
    }
  }
  return true;
}

// Takes the options before the two roots; false, with `wrong` saying what
// is wrong unless the usage line does, at the first that is.
bool TakeOptions(int count, const char* const* argv, Arguments* arguments) {
  for (int i = 0; i < count; ++i) {
    std::string value;
    const Option* option = FindOption(argv[i], &value);
    if (!option) return false;
    switch (option->kind) {
      case OptionKind::kPreview:
        // A repeated -n leaves the mistake null, which brings up the usage line.
        if (arguments->preview) return false;
        arguments->preview = true;
        break;
      case OptionKind::kHelp:
      case OptionKind::kVersion:
        // These two are honoured when they are the sole argument, which ReadArguments handles
        // itself.
        return false;
      case OptionKind::kOptionsFrom:
        if (!TakeOptionsFile(value, arguments)) return false;
        break;
      case OptionKind::kText:
      case OptionKind::kBinary:
      case OptionKind::kExclude:
        if (TakeList(option->kind, value, arguments)) break;
        arguments->wrong.argument = argv[i];
        return false;
    }
  }
  return true;
}

}  // namespace

Arguments ReadArguments(int argc, const char* const* argv) {
  Arguments arguments;
  if (argc == 2) {
    std::string value;
    const Option* option = FindOption(argv[1], &value);
    if (option && option->kind == OptionKind::kHelp) arguments.request = Request::kHelp;
    if (option && option->kind == OptionKind::kVersion) arguments.request = Request::kVersion;
  } else if (argc >= 3 && TakeOptions(argc - 3, argv + 1, &arguments)) {
    arguments.request = Request::kRun;
    // With "-n a b", argc is 4: TakeOptions sees one argument and firstRoot is 2. The last two
    // arguments are not matched against kOptions.
    arguments.firstRoot = argc - 2;
  }
  return arguments;
}

// Each option's words line up after the longest spelling.
int PrintHelp() {
  int width = 0;
  for (const Option* option = kOptions; option->spelling; ++option)
    width = std::max(width, static_cast<int>(Shown(*option).size()));
  Report("%s", kUsageLine);
  for (const Option* option = kOptions; option->spelling; ++option)
    Report("  %-*s  %s\n", width, Shown(*option).c_str(), option->help);
  return ReportExitStatus();
}

int PrintVersion() {
  Report(kVersionLine, DORVANE_VERSION);
  return ReportExitStatus();
}

// Returns 1 whichever line it prints. A mistake without a file concerns the command line itself,
// or an options file that could not be read.
int PrintWrongArguments(const WrongArgument& wrong) {
  if (!wrong.mistake) {
    Report("%s", kUsageLine);
  } else if (wrong.file.empty()) {
    Report(kWrongArgumentLine, wrong.argument.c_str(), wrong.entry.c_str(), wrong.mistake);
  } else {
    Report(kWrongOptionsFileLine, wrong.argument.c_str(), wrong.line, wrong.file.c_str(),
           wrong.entry.c_str(), wrong.mistake);
  }
  return 1;
}
