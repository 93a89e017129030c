#include "platform/command_line.h"

#include <cstring>

namespace {

bool NeedsQuotes(const char* argument) {
  return argument[0] == '\0' || strpbrk(argument, " \t\n\v\"") != nullptr;
}

// Writes `byte` at `*at` if there is room for it and a terminating zero.
bool Put(char* line, size_t size, size_t* at, char byte) {
  if (*at + 1 >= size) return false;
  line[(*at)++] = byte;
  return true;
}

bool PutRepeated(char* line, size_t size, size_t* at, char byte, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!Put(line, size, at, byte)) return false;
  }
  return true;
}

// Backslashes are literal except in a run that ends at a double quote: such
// a run is doubled, and the quote itself escaped with one more.
bool PutQuoted(char* line, size_t size, size_t* at, const char* argument, LeadByteTest isLeadByte) {
  if (!Put(line, size, at, '"')) return false;
  size_t backslashes = 0;
  for (const char* p = argument; *p; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    size_t run = *p == '"' ? 2 * backslashes + 1 : backslashes;
    backslashes = 0;
    if (!PutRepeated(line, size, at, '\\', run) || !Put(line, size, at, *p)) return false;
    if (isLeadByte(static_cast<unsigned char>(*p)) && p[1] && !Put(line, size, at, *++p))
      return false;
  }
  return PutRepeated(line, size, at, '\\', 2 * backslashes) && Put(line, size, at, '"');
}

bool PutPlain(char* line, size_t size, size_t* at, const char* argument) {
  for (const char* p = argument; *p; ++p) {
    if (!Put(line, size, at, *p)) return false;
  }
  return true;
}

}  // namespace

bool AppendArgument(char* line, size_t size, const char* argument, LeadByteTest isLeadByte) {
  size_t start = strlen(line);
  size_t at = start;
  bool ok = (at == 0 || Put(line, size, &at, ' ')) &&
            (NeedsQuotes(argument) ? PutQuoted(line, size, &at, argument, isLeadByte)
                                   : PutPlain(line, size, &at, argument));
  line[ok ? at : start] = '\0';
  return ok;
}
