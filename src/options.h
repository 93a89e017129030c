// What the command line asks for. Every option is in one table, which the
// parser reads and --help prints; the docs name each of them, and a test
// holds them to it.
#ifndef DORVANE_OPTIONS_H_
#define DORVANE_OPTIONS_H_

#include <string>

#include "transfer/file_class.h"
#include "tree/name_filter.h"

enum class Request {
  kRun,             // walk the two roots
  kHelp,            // print the usage line and what each option does
  kVersion,         // print the version
  kWrongArguments,  // print what is wrong, or the usage line; status 1
};

enum class OptionKind { kPreview, kText, kBinary, kExclude, kOptionsFrom, kHelp, kVersion };

struct Option {
  const char* spelling;
  // What --help calls the value that follows the spelling and '=' in the
  // same argument; null for an option without one.
  const char* value;
  OptionKind kind;
  const char* help;
};

// Ends with a null spelling.
extern const Option kOptions[];

// An option as --help and the docs show it: "--text=LIST".
std::string Shown(const Option& option);

// An argument, or an options file's line, that names an entry which is
// wrong. No mistake: the usage line says it.
struct WrongArgument {
  std::string argument;
  std::string file;  // with its line number, where the argument is a line of it
  unsigned long line = 0;
  std::string entry;
  const char* mistake = nullptr;
};

struct Arguments {
  Request request = Request::kWrongArguments;
  bool preview = false;
  int firstRoot = 0;    // with kRun: argv[firstRoot] is the EUC root, the next the SJIS root
  FileClasses classes;  // the built-in lists and what --text and --binary add
  NameFilter excluded;  // what --exclude leaves out
  WrongArgument wrong;  // with kWrongArguments
};

// Exactly two arguments are the roots, whatever they are named; with more,
// the last two are, and each one before them is an option that goes before
// the roots (-n once); otherwise the one argument is --help or --version.
// So a root may be called "-n" or "--help", and "--help x y" is wrong
// arguments. An options file may hold --text, --binary and --exclude.
Arguments ReadArguments(int argc, const char* const* argv);

// Print what --help and --version ask for; each returns the exit status,
// 0 unless the output could not be written.
int PrintHelp();
int PrintVersion();

// Prints what is wrong with the arguments; returns the exit status, 1.
int PrintWrongArguments(const WrongArgument& wrong);

#endif  // DORVANE_OPTIONS_H_
