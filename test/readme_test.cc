// README is what users read: the lists it gives must be the ones the tool
// uses.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "transfer/file_class.h"

namespace {

std::string Readme() { return ReadFile(std::string(DORVANE_SOURCE_DIR) + "/README.md"); }

// The words of the code span that follows `label` in README, wherever its
// lines are broken.
std::vector<std::string> ListAfter(const std::string& label) {
  std::string text = std::regex_replace(Readme(), std::regex("\\s+"), " ");
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(label + " `([^`]*)`"))) return {};
  std::vector<std::string> words;
  std::string list = match[1];
  std::regex word("\\S+");
  for (auto w = std::sregex_iterator(list.begin(), list.end(), word); w != std::sregex_iterator();
       ++w)
    words.push_back(w->str());
  return words;
}

std::vector<std::string> Table(const char* const* table) {
  std::vector<std::string> entries;
  for (; *table; ++table) entries.push_back(*table);
  return entries;
}

TEST(ReadmeTest, NamesTheExtensionsTheToolConvertsAndCopies) {
  EXPECT_EQ(Table(kTextExtensions), ListAfter("Text:"));
  EXPECT_EQ(Table(kBinaryExtensions), ListAfter("Binary types are copied byte for byte:"));
}

}  // namespace
