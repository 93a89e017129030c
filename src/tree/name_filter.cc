#include "tree/name_filter.h"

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
  return pattern.find(']', at);
}

bool InSet(const std::string& pattern, size_t open, size_t close, unsigned char byte) {
  size_t at = open + 1;
  bool outside = pattern[at] == '!' || pattern[at] == '^';
  if (outside) ++at;
  bool in = false;
  for (; at < close; ++at) {
    unsigned char low = static_cast<unsigned char>(pattern[at]);
    if (at + 2 < close && pattern[at + 1] == '-') {
      in = in || (low <= byte && byte <= static_cast<unsigned char>(pattern[at + 2]));
      at += 2;
    } else {
      in = in || low == byte;
    }
  }
  return in != outside;
}

// Shell matching of folded bytes: a mismatch goes back to the last `*`,
// which then takes one byte more.
bool Matches(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, star = kNone, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        star = ++p;
        starName = n;
        continue;
      }
      size_t next = c == '[' ? SetEnd(pattern, p) + 1 : p + 1;
      bool one = c == '?' || (c == '[' ? InSet(pattern, p, next - 1, name[n]) : c == name[n]);
      if (one) {
        p = next;
        ++n;
        continue;
      }
    }
    if (star == kNone) return false;
    p = star;
    n = ++starName;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether `name`, of `length` bytes, has the folded `bytes` at `at`.
bool HasFolded(const char* name, size_t at, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t k = at + i;
    if (AsciiFolded(name[k], k ? name[k - 1] : '\0') != static_cast<unsigned char>(bytes[i]))
      return false;
  }
  return true;
}

}  // namespace

const char* NameFilter::Add(const std::string& pattern) {
  if (const char* mistake = NameMistake(pattern, IsLeadByte)) return mistake;
  std::string folded = FoldedName(pattern.data(), pattern.size());
  size_t first = kNone, end = 0;
  for (size_t at = 0; at < folded.size(); ++at) {
    char c = folded[at];
    if (c != '*' && c != '?' && c != '[') continue;
    if (c == '[') {
      size_t close = SetEnd(folded, at);
      if (close == kNone) return kUnclosedBracketMistake;
      if (first == kNone) first = at;
      at = close;
    } else if (first == kNone) {
      first = at;
    }
    end = at + 1;
  }
  if (first == kNone) {
    literalLengths_.set(folded.size());
    literals_.insert(folded);
  } else {
    wildcards_.push_back({folded, folded.substr(0, first), folded.substr(end)});
  }
  return nullptr;
}

bool NameFilter::Excludes(const char* name) const {
  size_t length = strlen(name);
  if (length < literalLengths_.size() && literalLengths_[length] &&
      literals_.count(FoldedName(name, length)))
    return true;
  for (const Wildcard& w : wildcards_) {
    size_t fixed = w.prefix.size() + w.suffix.size();
    if (length < fixed || !HasFolded(name, 0, w.prefix) ||
        !HasFolded(name, length - w.suffix.size(), w.suffix))
      continue;
    if (Matches(w.pattern, FoldedName(name, length))) return true;
  }
  return false;
}

void SetAsideExcludedNames(const NameFilter* filter, DirEntry* list) {
  if (!filter) return;
  for (DirEntry* e = list; e; e = e->next) {
    const char* name = NameOf(*e);
    if (!IsDirectory(*e) && IsTemporaryName(name)) continue;
    if (filter->Excludes(name)) e->matched = true;
  }
}
