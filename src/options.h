// What the command line asks for. Every option is in one table, which the
// parser reads and --help prints; the docs name each of them, and a test
// holds them to it.
#ifndef DORVANE_OPTIONS_H_
#define DORVANE_OPTIONS_H_

enum class Request {
  kRun,             // walk the two roots
  kHelp,            // print the usage line and what each option does
  kVersion,         // print the version
  kWrongArguments,  // print the usage line; status 1
};

// What an option before the two roots sets.
enum class Setting {
  kNothing,          // --help and --version, which come alone
  kPreview,          // print what a run would do, change nothing
  kNoRecord,         // neither read nor write the record of the last run
  kRecordDirectory,  // keep the record in the directory after the '='
};

struct Option {
  // One that ends in "=DIR" takes a directory after its '=', in the same
  // argument.
  const char* spelling;
  Request request;
  Setting setting;
  int roots;  // how many roots follow it and the options beside it
  const char* help;
};

// Ends with a null spelling.
extern const Option kOptions[];

struct Arguments {
  Request request;
  bool preview;
  bool noRecord;
  const char* recordDirectory;  // null for the default
  int firstRoot;  // with kRun: argv[firstRoot] is the EUC root, the next the SJIS root
};

// The last two arguments are the roots, whatever they are named, and every
// argument before them an option of a run, each at most once; --help and
// --version come alone. So a root may be called "-n" or "--help", and
// "--help x y" is wrong arguments; so are --no-state and --state=DIR
// together.
Arguments ReadArguments(int argc, const char* const* argv);

// Print what --help and --version ask for; each returns the exit status,
// 0 unless the output could not be written.
int PrintHelp();
int PrintVersion();

#endif  // DORVANE_OPTIONS_H_
