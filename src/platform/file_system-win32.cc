// Which of the two Windows file systems the run uses: the NT family's
// wherever IsNtFamily says so and ntdll has what it needs, else that of
// Windows 95/98, which goes by paths.
#include "platform/file_system-win32.h"

#include "platform/platform.h"

FileSystem* SystemFileSystem() {
  static FileSystem* const system = []() {
    FileSystem* nt = IsNtFamily() ? NtFileSystemIfLoaded() : nullptr;
    return nt ? nt : Win9xFileSystem();
  }();
  return system;
}
