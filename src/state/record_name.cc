/*
 * Builds a file name from two parts: a readable stem from the last name of each root, which may
 * lose characters, and a checksum over both whole paths, which tells apart roots whose stems
 * agree. ComposeRecordName has Stem fill two fixed buffers, then joins them with the checksum.
 */
#include "state/record_name.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "state/record.h"

namespace {

const int kStemBytes = 40;

bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// The last name of `root`, whatever separators end it, as a stem.
void Stem(const char* root, char (&stem)[kStemBytes + 1]) {
  const char* start = root;
  const char* end = root;
  for (const char* p = root; *p;) {
    if (*p == kPathSeparator || *p == '/') {
      ++p;
      continue;
    }
    start = p;
    // A lead byte takes the next byte with it, as a second byte may have the separator's value.
    // Testing p[1] keeps the step from passing the final zero.
    while (*p && *p != kPathSeparator && *p != '/')
      p += IsLeadByte(static_cast<unsigned char>(*p)) && p[1] ? 2 : 1;
    end = p;
  }
  int length = 0;
  for (const char* p = start; p < end && length < kStemBytes; ++p, ++length)
    stem[length] = Plain(static_cast<unsigned char>(*p)) ? *p : '_';
  stem[length] = '\0';
}

}  // namespace

bool ComposeRecordName(const char* eucRoot, const char* sjisRoot, char* out, int size) {
  char euc[kStemBytes + 1], sjis[kStemBytes + 1];
  Stem(eucRoot, euc);
  Stem(sjisRoot, sjis);
  // Both paths with the zero that ends the first between them.
  size_t eucLength = strlen(eucRoot) + 1, sjisLength = strlen(sjisRoot);
  char both[2 * kMaxPathBytes];
  if (eucLength + sjisLength > sizeof(both)) return false;
  memcpy(both, eucRoot, eucLength);
  memcpy(both + eucLength, sjisRoot, sjisLength);
  int length = snprintf(out, size, "%s+%s-%08lx.record", euc, sjis,
                        static_cast<unsigned long>(Crc32(both, eucLength + sjisLength)));
  // snprintf returns the length it wanted, so a result equal to `size` was already cut.
  return length > 0 && length < size;
}
