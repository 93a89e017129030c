// subst.exe DRIVE: TARGET PROGRAM ARGS...: runs PROGRAM with DRIVE: mapped
// to the folder TARGET as Windows's SUBST maps it, and exits with its
// status. Wine's own subst does nothing, and a drive Wine reaches through
// its dosdevices folder is a volume of its own to QueryDosDevice; so the
// test links the drive there, and this names it in the object namespace as
// SUBST does ("\??\TARGET"), for as long as the program runs.

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  DefineDosDeviceA(DDD_REMOVE_DEFINITION, argv[1], nullptr);
  if (!DefineDosDeviceA(0, argv[1], argv[2])) {
    fprintf(stderr, "cannot map %s to %s: error %lu\n", argv[1], argv[2], GetLastError());
    return 2;
  }
  // No argument the tests pass holds a quote.
  std::string command;
  for (int i = 3; i < argc; ++i) command += std::string(i > 3 ? " \"" : "\"") + argv[i] + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fprintf(stderr, "cannot run %s: error %lu\n", argv[3], GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
