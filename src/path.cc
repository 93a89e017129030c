/*
 * Joins, completes and splits byte-string paths, and checks and folds single names. Scans run from
 * the front and step over the second byte of a double-byte character, since in Shift_JIS that byte
 * may be 0x5C, the backslash. Paths are written to buffers the caller owns.
 */
#include "path.h"

#include <cstring>

#include "messages.h"
#include "platform/name_hash.h"

namespace {

void CopyCut(char* out, const char* from, size_t length) {
  // 255 bytes and the zero fill a NameParts field exactly; the cut counts bytes, so it may split a
  // double-byte character.
  if (length > 255) length = 255;
  memcpy(out, from, length);
  out[length] = '\0';
}

}  // namespace

bool ComposePath(char* out, int size, const char* first, const char* second, const char* third) {
  size_t a = strlen(first), b = strlen(second), c = strlen(third);
  // Equality fails too, as the zero needs a byte: `src` and `/` make 4 bytes and need a size of 5.
  if (a + b + c >= static_cast<size_t>(size)) return false;
  memcpy(out, first, a);
  memcpy(out + a, second, b);
  memcpy(out + a + b, third, c + 1);
  return true;
}

bool EndsWithChar(const char* path, char c, LeadByteTest isLeadByte) {
  bool last = false;
  for (const char* p = path; *p; ++p) {
    // Set before the skip, so for the bytes 0x83 0x5C it is the lead byte that is compared, and
    // the path does not end in a backslash.
    last = *p == c;
    if (isLeadByte(static_cast<unsigned char>(*p)) && p[1]) ++p;
  }
  return last;
}

namespace {

// A drive alone, `D:`, is that drive's current directory, as Windows reads
// it: `D:.\`, never the drive's top, `D:\`.
bool IsBareDrive(const char* root, char separator) {
  return separator == '\\' && root[0] && root[1] == ':' && !root[2];
}

}  // namespace

bool NormalizeRoot(const char* root, char separator, LeadByteTest isLeadByte, char* out, int size) {
  const char separated[3] = {'.', separator, '\0'};
  const char* tail = EndsWithChar(root, separator, isLeadByte) ? ""
                     : IsBareDrive(root, separator)            ? separated
                                                               : separated + 1;
  return ComposePath(out, size, root, tail, "");
}

void SplitPath(const char* path, char separator, LeadByteTest isLeadByte, NameParts* parts) {
  if (path[0] && path[1] == ':') path += 2;
  const char* name = path;
  const char* dot = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == separator) {
      name = p + 1;
    } else if (*p == '.') {
      dot = p;
    } else if (isLeadByte(static_cast<unsigned char>(*p)) && p[1]) {
      ++p;
    }
  }
  const char* end = name + strlen(name);
  // A dot before the name belongs to a directory: `a.d/file` has no extension. `.profile` has an
  // empty base and is all extension.
  if (!dot || dot < name) dot = end;
  CopyCut(parts->base, name, static_cast<size_t>(dot - name));
  CopyCut(parts->extension, dot, static_cast<size_t>(end - dot));
}

const char* NameMistake(const std::string& name, LeadByteTest isLeadByte) {
  if (name.empty()) return kEmptyMistake;
  if (name.size() > kMaxListedName) return kTooLongMistake;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\0') return kNulMistake;
    if (c == '/' || c == '\\') return kSeparatorMistake;
    if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < name.size()) ++i;
  }
  return nullptr;
}

std::string FoldedName(const char* name, size_t length) {
  std::string folded(name, length);
  for (size_t i = 0; i < length; ++i)
    folded[i] = static_cast<char>(AsciiFolded(name[i], i ? name[i - 1] : '\0'));
  return folded;
}
