// Command lines for Windows programs, which split them back into arguments
// by the Microsoft C runtime's rules.
#ifndef DORVANE_PLATFORM_COMMAND_LINE_H_
#define DORVANE_PLATFORM_COMMAND_LINE_H_

#include <cstddef>

#include "path.h"

// Appends `argument` to the zero-terminated command line in `line` of `size`
// bytes, after a space unless the line is empty, quoted so that the child
// reads it back as exactly one argument. A double-byte character counts as
// one character, its second byte never as a backslash. False, with `line`
// unchanged, when it would not fit.
bool AppendArgument(char* line, size_t size, const char* argument, LeadByteTest isLeadByte);

#endif  // DORVANE_PLATFORM_COMMAND_LINE_H_
