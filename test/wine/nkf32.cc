// The tests' stand-in for nkf32 under Wine. It converts through the
// system's code pages and writes the result to standard output:
//   nkf32 -s FILE        EUC-JP to Shift_JIS, line ends kept
//   nkf32 -S -e -d FILE  Shift_JIS to EUC-JP, line ends made LF
// Any other command line fails, so a path split in two or taken for an
// option shows. With DORVANE_TEST_CONVERTER_FAIL set it writes half of its
// output and exits 1, as a converter that dies part way does.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const UINT kEucJp = 20932;
const UINT kShiftJis = 932;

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

bool Recode(const std::string& in, UINT from, UINT to, std::string* out) {
  if (in.empty()) return true;
  int size = static_cast<int>(in.size());
  std::wstring wide(in.size(), L'\0');
  int n = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), size, &wide[0], size);
  if (n <= 0) return false;
  out->assign(4 * n, '\0');
  BOOL lossy = FALSE;
  int m = WideCharToMultiByte(to, 0, wide.data(), n, &(*out)[0], 4 * n, nullptr, &lossy);
  if (m <= 0 || lossy) return false;
  out->resize(m);
  return true;
}

std::string WithLfOnly(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

bool WriteOut(const char* data, size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written;
  return WriteFile(out, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

int Fail(const char* why, const char* what) {
  fprintf(stderr, "nkf32 (test): %s: %s\n", why, what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string options;
  for (int i = 1; i + 1 < argc; ++i) options += std::string(argv[i]) + " ";
  bool toSjis = options == "-s ";
  if (argc < 2 || (!toSjis && options != "-S -e -d "))
    return Fail("bad command line", options.c_str());
  const char* path = argv[argc - 1];
  if (path[0] == '-') return Fail("unknown option", path);
  std::string in, out;
  if (!ReadWhole(path, &in)) return Fail("cannot read", path);
  UINT from = toSjis ? kEucJp : kShiftJis;
  UINT to = toSjis ? kShiftJis : kEucJp;
  if (!Recode(in, from, to, &out)) return Fail("cannot convert", path);
  if (!toSjis) out = WithLfOnly(out);
  if (getenv("DORVANE_TEST_CONVERTER_FAIL")) {
    WriteOut(out.data(), out.size() / 2);
    return 1;
  }
  return WriteOut(out.data(), out.size()) ? 0 : 1;
}
