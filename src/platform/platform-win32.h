// What the Windows files of the platform layer share, and nothing else
// includes: why a call failed, and names in the ANSI code page.
#ifndef DORVANE_PLATFORM_PLATFORM_WIN32_H_
#define DORVANE_PLATFORM_PLATFORM_WIN32_H_

#include <windows.h>

#include "platform/platform.h"

// `what`, with the system's reason `error` in the tool's words.
Failure FailureOf(const char* what, DWORD error);

// `what`, with the reason for the last failed call. Take it before any other
// call is made.
Failure LastFailure(const char* what);

// `name` in the ANSI code page, '?' for each character it cannot spell
// exactly. A name too long for `size` bytes is cut and ends in '?', so it
// too is never taken for another. False where a character was so replaced
// or the name cut: a '?' of its own, as `\\?\` roots begin, is spelt.
bool SpellExactly(const WCHAR* name, char* out, int size);

#endif  // DORVANE_PLATFORM_PLATFORM_WIN32_H_
