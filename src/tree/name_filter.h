// The names a user leaves out with --exclude: an entry so named, file or
// directory, is invisible to the walk on both sides. It is not paired, not
// walked, not created and never transferred, and gets no line.
#ifndef DORVANE_TREE_NAME_FILTER_H_
#define DORVANE_TREE_NAME_FILTER_H_

#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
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
  // The bytes one place of a pattern takes, folded: one byte, any byte
  // (`?`) or a set's.
  typedef std::bitset<256> Place;

  // A pattern with `*`, `?` or `[`: the places before its first `*` and
  // after its last, which decide a name whenever it has one `*` at most and
  // turn most names away otherwise, and the whole pattern, folded.
  struct Wildcard {
    std::vector<Place> head;
    std::vector<Place> tail;
    int stars;
    std::string pattern;
  };

  // Patterns without wildcards, folded, by their hashes (NameHasher over
  // the folded bytes), and the lengths they have.
  std::vector<std::pair<uint32_t, std::string>> literals_;
  std::bitset<256> literalLengths_;
  std::vector<Wildcard> wildcards_;
};

// Marks every entry of `list` that `filter` leaves out as matched, so that
// neither pass takes it. The tool's own temporary files stay the walk's to
// clear. A null filter leaves nothing out. How many it marked.
int SetAsideExcludedNames(const NameFilter* filter, DirEntry* list);

#endif  // DORVANE_TREE_NAME_FILTER_H_
