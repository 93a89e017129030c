// The tests' stand-in for a converter that dies part way under Wine: whatever
// its options, it writes the first half of the file named last to standard
// output and exits 1.

#include <windows.h>

#include <string>

namespace {

bool ReadWhole(const char* path, std::string* bytes) {
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD n;
  bool ok;
  while ((ok = ReadFile(file, buffer, sizeof(buffer), &n, nullptr)) && n > 0)
    bytes->append(buffer, n);
  CloseHandle(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in;
  if (argc < 2 || !ReadWhole(argv[argc - 1], &in)) return 2;
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), in.data(), static_cast<DWORD>(in.size() / 2), &written,
            nullptr);
  return 1;
}
