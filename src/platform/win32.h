// The Win32 file and string functions the core is written against. Windows
// supplies them; elsewhere the POSIX layer beside this file does.
#ifndef DORVANE_PLATFORM_WIN32_H_
#define DORVANE_PLATFORM_WIN32_H_

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/win32-posix.h"
#endif

#endif  // DORVANE_PLATFORM_WIN32_H_
