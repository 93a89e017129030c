/*
 * Decides which entry names a set of shell patterns leaves out. Add checks a pattern, folds it and
 * files it either as a literal, in a list sorted by hash, or as a wildcard broken into places.
 * Excludes tries the literals first, then the wildcards, and builds a folded copy of the name only
 * once cheaper tests have passed. SetAsideExcludedNames applies this to a listing by setting the
 * matched flags that the tree walk reads later.
 */
#include "tree/name_filter.h"

#include <algorithm>
#include <cstring>

#include "messages.h"
#include "path.h"
#include "platform/name_hash.h"
#include "platform/platform.h"

namespace {

const size_t kNone = std::string::npos;

// The index of the `]` that closes the set opening at `open`; a `]` first
// in the set is one of its bytes.
size_t SetEnd(const std::string& pattern, size_t open) {
  size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  // This is npos where nothing closes the set, as in `a[]`, whose bracket is the set's first byte.
  // Add refuses such a pattern, so ElementAt can count on a real index.
  return pattern.find(']', at);
}

// The bytes of the set between `open` and `close`.
std::bitset<256> SetBytes(const std::string& pattern, size_t open, size_t close) {
  std::bitset<256> bytes;
  size_t at = open + 1;
  bool outside = pattern[at] == '!' || pattern[at] == '^';
  if (outside) ++at;
  for (; at < close; ++at) {
    unsigned char low = static_cast<unsigned char>(pattern[at]);
    unsigned char high = low;
    if (at + 2 < close && pattern[at + 1] == '-') {
      high = static_cast<unsigned char>(pattern[at + 2]);
      at += 2;
    }
    // The counter is wider than a byte, since an unsigned char could never pass a `high` of 255. A
    // backward range such as `z-a` adds nothing.
    for (unsigned byte = low; byte <= high; ++byte) bytes.set(byte);
  }
  return outside ? ~bytes : bytes;
}

// What the element at `at` of a folded pattern takes, and where the next
// one begins; `*` is none of them.
std::bitset<256> ElementAt(const std::string& pattern, size_t at, size_t* next) {
  std::bitset<256> bytes;
  if (pattern[at] == '[') {
    size_t close = SetEnd(pattern, at);
    *next = close + 1;
    return SetBytes(pattern, at, close);
  }
  *next = at + 1;
  if (pattern[at] == '?') return bytes.set();
  return bytes.set(static_cast<unsigned char>(pattern[at]));
}

// Shell matching of folded bytes: a mismatch goes back to the last `*`,
// which then takes one byte more.
bool Matches(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, star = kNone, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      starName = n;
      continue;
    }
    size_t next;
    if (p < pattern.size() && ElementAt(pattern, p, &next)[static_cast<unsigned char>(name[n])]) {
      p = next;
      ++n;
      continue;
    }
    if (star == kNone) return false;
    p = star;
    // Only the last star is retried, as earlier ones took as little as they could and left the
    // most for the rest. `*ab*` on `aab` fails at the second `a`, then matches from there.
    n = ++starName;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether the bytes of `name` from `at` on, folded, are each taken by its
// place of `places`.
bool PlacesTake(const std::vector<std::bitset<256>>& places, const char* name, size_t at) {
  // Folding depends on the byte before, so a tail's first place looks at the name's byte ahead of
  // it. The caller ensures that the places end within the name.
  for (size_t i = 0; i < places.size(); ++i) {
    size_t k = at + i;
    if (!places[i][AsciiFolded(name[k], k ? name[k - 1] : '\0')]) return false;
  }
  return true;
}

uint32_t FoldedHash(const char* name, size_t length) {
  NameHasher hasher;
  for (size_t i = 0; i < length; ++i) hasher.Add(AsciiFolded(name[i], i ? name[i - 1] : '\0'));
  return hasher.Finish();
}

}  // namespace

const char* NameFilter::Add(const std::string& pattern) {
  if (const char* mistake = NameMistake(pattern, IsLeadByte)) return mistake;
  std::string folded = FoldedName(pattern.data(), pattern.size());
  Wildcard w{{}, {}, 0, folded};
  bool wild = false;
  for (size_t at = 0, next; at < folded.size(); at = next) {
    char c = folded[at];
    if (c == '[' && SetEnd(folded, at) == kNone) return kUnclosedBracketMistake;
    wild = wild || c == '*' || c == '?' || c == '[';
    if (c == '*') {
      ++w.stars;
      // Each star starts the tail afresh: `tmp*cache` keeps three places in head and five in tail,
      // while `*a*b*c` keeps only `c` and leaves its middle to Matches.
      w.tail.clear();
      next = at + 1;
      continue;
    }
    (w.stars ? w.tail : w.head).push_back(ElementAt(folded, at, &next));
  }
  if (wild) {
    wildcards_.push_back(w);
  } else {
    std::pair<uint32_t, std::string> literal(FoldedHash(folded.data(), folded.size()), folded);
    literals_.insert(std::upper_bound(literals_.begin(), literals_.end(), literal), literal);
    literalLengths_.set(folded.size());
  }
  return nullptr;
}

bool NameFilter::Excludes(const char* name) const {
  size_t length = strlen(name);
  if (length < literalLengths_.size() && literalLengths_[length]) {
    uint32_t hash = FoldedHash(name, length);
    auto at =
        std::lower_bound(literals_.begin(), literals_.end(), std::make_pair(hash, std::string()));
    for (; at != literals_.end() && at->first == hash; ++at) {
      if (at->second == FoldedName(name, length)) return true;
    }
  }
  for (const Wildcard& w : wildcards_) {
    size_t fixed = w.head.size() + w.tail.size();
    // Head and tail may not overlap: `ab*ba` has four fixed places, so it turns away `aba`.
    // Testing the length first also keeps the subtraction for the tail from wrapping below zero.
    if (length < fixed || (w.stars == 0 && length != fixed) || !PlacesTake(w.head, name, 0) ||
        !PlacesTake(w.tail, name, length - w.tail.size()))
      continue;
    if (w.stars <= 1 || Matches(w.pattern, FoldedName(name, length))) return true;
  }
  return false;
}

int SetAsideExcludedNames(const NameFilter* filter, DirEntry* list) {
  int marked = 0;
  if (!filter) return marked;
  for (DirEntry* e = list; e; e = e->next) {
    const char* name = NameOf(*e);
    if (!IsDirectory(*e) && IsTemporaryName(name)) continue;
    if (filter->Excludes(name)) {
      // NameIndex passes over a matched node when it finds names, but still counts it in its case
      // group.
      e->matched = true;
      ++marked;
    }
  }
  return marked;
}
