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

struct Option {
  const char* spelling;
  Request request;
  bool preview;  // with kRun: print what a run would do, change nothing
  int roots;     // how many roots follow it, all the arguments it takes
  const char* help;
};

// Ends with a null spelling.
extern const Option kOptions[];

struct Arguments {
  Request request;
  bool preview;
  int firstRoot;  // with kRun: argv[firstRoot] is the EUC root, the next the SJIS root
};

// Exactly two arguments are the roots, whatever they are named; otherwise
// the first argument is an option and the rest exactly what it takes. So a
// root may be called "-n" or "--help", and "--help x y" is wrong arguments.
Arguments ReadArguments(int argc, const char* const* argv);

// Print what --help and --version ask for; each returns the exit status,
// 0 unless the output could not be written.
int PrintHelp();
int PrintVersion();

#endif  // DORVANE_OPTIONS_H_
