/*
 * Classes a path as text, binary or neither by its name alone, without opening the file. The path
 * is split, then its extension is looked up in a table that ends with a null pointer.
 */
#include "transfer/file_class.h"

#include "path.h"
#include "platform/platform.h"

const char* const kTextExtensions[] = {
    ".c",   ".cpp", ".h",   ".s",    ".asm", ".src", ".inc", ".cfg",  ".x",    ".sub",
    ".txt", ".log", ".mak", ".html", ".htm", ".cgi", ".pl",  ".java", nullptr,
};

const char* const kBinaryExtensions[] = {
    ".dsw", ".dsp", ".doc", ".xls", ".ppt", ".jpg", ".gif", ".png", ".pdf", nullptr,
};

namespace {

bool InTable(const char* const* table, const char* extension) {
  for (; *table; ++table) {
    if (NamesMatch(*table, extension)) return true;
  }
  return false;
}

}  // namespace

bool IsTextFile(const char* path) {
  NameParts parts;
  SplitPath(path, kPathSeparator, IsLeadByte, &parts);
  // A name without an extension is text only when its base is makefile, so README falls in neither
  // class.
  if (parts.extension[0] == '\0') return NamesMatch(parts.base, "makefile");
  return InTable(kTextExtensions, parts.extension);
}

bool IsBinaryFile(const char* path) {
  NameParts parts;
  SplitPath(path, kPathSeparator, IsLeadByte, &parts);
  return InTable(kBinaryExtensions, parts.extension);
}
