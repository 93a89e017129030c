// Which files are converted as text and which are copied as they are: the
// built-in lists and what the user adds to them, looked up by a name's
// extension, or by the whole name when it has none.
#ifndef DORVANE_TRANSFER_FILE_CLASS_H_
#define DORVANE_TRANSFER_FILE_CLASS_H_

#include <string>
#include <unordered_map>

#include "tree/pair.h"

extern const char* const kTextExtensions[];
extern const char* const kBinaryExtensions[];
// Whole names without an extension.
extern const char* const kTextNames[];

// The two lists as one table, keyed as names match (ASCII letters in either
// case), so that a lookup costs the same however long the lists are.
class FileClasses {
 public:
  // The built-in lists.
  FileClasses();

  // Adds `entry` to `fileClass`: an extension with its dot (".hpp"), or a
  // whole name without one ("GNUmakefile"). What is wrong with it (a
  // ...Mistake), or null; an entry already of the other class is.
  const char* Add(FileClass fileClass, const std::string& entry);

  // The class of the file at `path`.
  FileClass Of(const char* path) const;

  // The whole table as bytes, the same for the same lists whatever their
  // order; and the table those bytes give back, false where they are not
  // such (the table then stays as it was).
  std::string Describe() const;
  bool Take(const std::string& description);

 private:
  std::unordered_map<std::string, FileClass> classes_;
};

// Makes `classes` the lists every later ClassOf consults: before the run, while there is only one
// thread. Until then they consult the built-in lists.
void UseFileClasses(const FileClasses& classes);

// The class of the file at `path` in the lists in use.
FileClass ClassOf(const char* path);

#endif  // DORVANE_TRANSFER_FILE_CLASS_H_
