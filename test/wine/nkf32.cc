// The tests' stand-in for a wrong converter under Wine, whatever its
// options; it reads its standard input, as the tool feeds it. By
// DORVANE_STAND_IN: "copy" writes its input through, "usage" prints a usage
// text and exits 0 without reading, "swap" turns each kanji 漢 of EUC-JP
// into 字 of Shift_JIS and passes everything else through, "wait" waits
// until the file DORVANE_WAIT_FOR exists and then runs the converter
// DORVANE_REAL_CONVERTER with its own options and standard handles,
// "stall" never reads nor ends, "flood" writes without end and never
// reads; otherwise it writes the first half of its input and exits 1.

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string ReadInput() {
  std::string bytes;
  char buffer[4096];
  DWORD n;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &n, nullptr) && n > 0)
    bytes.append(buffer, n);
  return bytes;
}

void Write(const std::string& bytes) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

// Holds the tool at the moment it runs the converter, while a test changes
// the trees; gives up after a minute, so a test that never acts ends.
int WaitThenConvert(int argc, char** argv) {
  const char* marker = getenv("DORVANE_WAIT_FOR");
  for (int i = 0; i < 3000 && GetFileAttributesA(marker) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
  std::string line = std::string("\"") + getenv("DORVANE_REAL_CONVERTER") + "\"";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child))
    return 2;
  DWORD code = 2;
  WaitForSingleObject(child.hProcess, INFINITE);
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = getenv("DORVANE_STAND_IN");
  std::string how = mode ? mode : "";
  if (how == "wait") return WaitThenConvert(argc, argv);
  if (how == "stall") {
    Sleep(INFINITE);
    return 0;
  }
  if (how == "flood") {
    std::string bytes(65536, 'y');
    for (;;) Write(bytes);
  }
  if (how == "usage") {
    Write("Usage:  nkf32 -[flags] [--] [in file] .. [out file for -O flag]\r\n");
    return 0;
  }
  std::string in = ReadInput();
  if (how == "copy") {
    Write(in);
    return 0;
  }
  if (how == "swap") {
    for (size_t at; (at = in.find("\xb4\xc1")) != std::string::npos;) in.replace(at, 2, "\x8e\x9a");
    Write(in);
    return 0;
  }
  Write(in.substr(0, in.size() / 2));
  return 1;
}
