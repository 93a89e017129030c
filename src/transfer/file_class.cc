#include "transfer/file_class.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "messages.h"
#include "path.h"
#include "platform/platform.h"

const char* const kTextExtensions[] = {
    ".c",   ".cpp", ".h",   ".s",    ".asm", ".src", ".inc", ".cfg",  ".x",    ".sub",
    ".txt", ".log", ".mak", ".html", ".htm", ".cgi", ".pl",  ".java", nullptr,
};

const char* const kBinaryExtensions[] = {
    ".dsw", ".dsp", ".doc", ".xls", ".ppt", ".jpg", ".gif", ".png", ".pdf", nullptr,
};

const char* const kTextNames[] = {"makefile", nullptr};

namespace {

std::string Key(const char* name) { return FoldedName(name, strlen(name)); }

// SplitPath takes the extension from the last dot, so an entry with another
// dot than its first would never match.
const char* EntryMistake(const std::string& entry) {
  if (const char* mistake = NameMistake(entry, IsLeadByte)) return mistake;
  if (entry == "." || entry.find('.', 1) != std::string::npos) return kInnerDotMistake;
  return nullptr;
}

FileClasses gClasses;

}  // namespace

FileClasses::FileClasses() {
  for (const char* const* t = kTextExtensions; *t; ++t) classes_[Key(*t)] = FileClass::kText;
  for (const char* const* t = kTextNames; *t; ++t) classes_[Key(*t)] = FileClass::kText;
  for (const char* const* b = kBinaryExtensions; *b; ++b) classes_[Key(*b)] = FileClass::kBinary;
}

const char* FileClasses::Add(FileClass fileClass, const std::string& entry) {
  if (const char* mistake = EntryMistake(entry)) return mistake;
  auto added = classes_.emplace(FoldedName(entry.data(), entry.size()), fileClass);
  return added.first->second == fileClass ? nullptr : kBothClassesMistake;
}

// A name with an extension is looked up by it, one without by the whole
// name: every extension key begins with its dot, and no other key does.
FileClass FileClasses::Of(const char* path) const {
  NameParts parts;
  SplitPath(path, kPathSeparator, IsLeadByte, &parts);
  auto found = classes_.find(Key(parts.extension[0] ? parts.extension : parts.base));
  return found == classes_.end() ? FileClass::kNeither : found->second;
}

// A line a key: its class's letter, then the key.
std::string FileClasses::Describe() const {
  std::vector<std::string> lines;
  for (const auto& entry : classes_)
    lines.push_back((entry.second == FileClass::kText ? "t" : "b") + entry.first + "\n");
  std::sort(lines.begin(), lines.end());
  std::string description;
  for (const std::string& line : lines) description += line;
  return description;
}

bool FileClasses::Take(const std::string& description) {
  std::unordered_map<std::string, FileClass> classes;
  for (size_t at = 0; at < description.size();) {
    size_t end = description.find('\n', at);
    char letter = description[at];
    if (end == std::string::npos || end <= at + 1 || (letter != 't' && letter != 'b')) return false;
    classes[description.substr(at + 1, end - at - 1)] =
        letter == 't' ? FileClass::kText : FileClass::kBinary;
    at = end + 1;
  }
  classes_.swap(classes);
  return true;
}

void UseFileClasses(const FileClasses& classes) { gClasses = classes; }

FileClass ClassOf(const char* path) { return gClasses.Of(path); }
