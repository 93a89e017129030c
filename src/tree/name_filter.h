// The names a user leaves out with --exclude: an entry so named, file or
// directory, is invisible to the walk on both sides. It is not paired, not
// walked, not created and never transferred, and gets no line.
#ifndef DORVANE_TREE_NAME_FILTER_H_
#define DORVANE_TREE_NAME_FILTER_H_

#include <bitset>
#include <string>
#include <unordered_set>
#include <vector>

#include "tree/dir_snapshot.h"

class NameFilter {
 public:
  // Adds a shell pattern: `*` any bytes, `?` one byte, `[...]` one byte of
  // a set (`[!...]` or `[^...]` one outside it, `a-z` a range), every other
  // byte itself, ASCII letters in either case. What is wrong with it (a
  // ...Mistake), or null.
  const char* Add(const std::string& pattern);

  // Whether an entry's own name is left out.
  bool Excludes(const char* name) const;

 private:
  // A pattern with `*`, `?` or `[`, folded, and the bytes every name it
  // matches begins and ends with, which turn most names away unfolded.
  struct Wildcard {
    std::string pattern;
    std::string prefix;
    std::string suffix;
  };

  // Patterns without wildcards, folded, and their lengths.
  std::unordered_set<std::string> literals_;
  std::bitset<256> literalLengths_;
  std::vector<Wildcard> wildcards_;
};

// Marks every entry of `list` that `filter` leaves out as matched, so that
// neither pass takes it. The tool's own temporary files stay the walk's to
// clear. A null filter leaves nothing out.
void SetAsideExcludedNames(const NameFilter* filter, DirEntry* list);

#endif  // DORVANE_TREE_NAME_FILTER_H_
