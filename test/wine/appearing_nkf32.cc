// The tests' stand-in for a converter during whose run another program
// creates the destination: it writes "newcomer" to the file named by
// DORVANE_APPEAR, then the file named last, unchanged, to standard output,
// and exits 0.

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

bool WriteNewcomer(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written;
  bool ok = WriteFile(file, "newcomer", 8, &written, nullptr) && written == 8;
  return CloseHandle(file) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  char appear[MAX_PATH];
  std::string in;
  DWORD length = GetEnvironmentVariableA("DORVANE_APPEAR", appear, sizeof(appear));
  if (length == 0 || length >= sizeof(appear) || !WriteNewcomer(appear)) return 3;
  if (argc < 2 || !ReadWhole(argv[argc - 1], &in)) return 2;
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), in.data(), static_cast<DWORD>(in.size()), &written,
            nullptr);
  return 0;
}
