// Prints the three times of a file as Windows reports them, in 100 ns units:
// "creation access write". Linux has no creation time to read, so the tests
// ask Wine through this.

#include <windows.h>

#include <cstdio>

namespace {

unsigned long long Ticks(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(argv[1], &data);
  if (find == INVALID_HANDLE_VALUE) return 1;
  FindClose(find);
  printf("%llu %llu %llu\n", Ticks(data.ftCreationTime), Ticks(data.ftLastAccessTime),
         Ticks(data.ftLastWriteTime));
  return 0;
}
