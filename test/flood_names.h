// Names that all fall into one slot of a table indexed by the low `bits`
// bits of FNV-1a (32 bits), an unkeyed hash anyone can choose names
// against: the names a hostile tree holds to make pairing quadratic. Built
// stage by stage, each stage two blocks of four letters that lead from
// the state so far to states equal in those bits, which every later byte
// keeps equal: n stages give 2^n names of 4n lower-case letters.
#ifndef DORVANE_TEST_FLOOD_NAMES_H_
#define DORVANE_TEST_FLOOD_NAMES_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

inline uint32_t Fnv1a(uint32_t state, const std::string& bytes) {
  for (unsigned char c : bytes) state = (state ^ c) * 16777619u;
  return state;
}

const uint32_t kFnv1aStart = 2166136261u;

inline std::vector<std::string> FloodNames(size_t count, int bits) {
  uint32_t mask = (1u << bits) - 1, state = kFnv1aStart;
  std::vector<std::pair<std::string, std::string>> stages;
  while ((size_t{1} << stages.size()) < count) {
    std::unordered_map<uint32_t, std::string> seen;
    for (int i = 0;; ++i) {
      std::string block{static_cast<char>('a' + i / 17576), static_cast<char>('a' + i / 676 % 26),
                        static_cast<char>('a' + i / 26 % 26), static_cast<char>('a' + i % 26)};
      uint32_t next = Fnv1a(state, block);
      auto [at, added] = seen.emplace(next & mask, block);
      if (added) continue;
      stages.emplace_back(at->second, block);
      state = next;
      break;
    }
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    for (size_t k = 0; k < stages.size(); ++k)
      name += i >> k & 1 ? stages[k].second : stages[k].first;
    names.push_back(name);
  }
  return names;
}

#endif  // DORVANE_TEST_FLOOD_NAMES_H_
