// rename.exe FROM TO: renames FROM to TO as any Windows program would, and
// exits 0 when it did, else with the system's error.

#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3) return -1;
  return MoveFileA(argv[1], argv[2]) ? 0 : static_cast<int>(GetLastError());
}
