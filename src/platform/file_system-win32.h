// The two file systems of Windows, for the chooser alone: the NT family's
// (file_system-nt.cc) and that of Windows 95/98 (file_system-win9x.cc).
#ifndef DORVANE_PLATFORM_FILE_SYSTEM_WIN32_H_
#define DORVANE_PLATFORM_FILE_SYSTEM_WIN32_H_

#include "platform/file_system.h"

// Null where ntdll lacks a call it needs.
FileSystem* NtFileSystemIfLoaded();

FileSystem* Win9xFileSystem();

#endif  // DORVANE_PLATFORM_FILE_SYSTEM_WIN32_H_
