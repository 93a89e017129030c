// The platform layer on Windows, for the NT family and for Windows 95/98,
// but for the file system (file_system-win32.cc and the files it chooses
// from).

#include "platform/platform-win32.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "messages.h"
#include "path.h"
#include "platform/child_watch.h"
#include "platform/command_line.h"
#include "platform/name_hash.h"
#include "platform/platform.h"

namespace {

const char kProgramExtension[] = ".exe";
// Two paths and the options, quoted, with room to spare.
const size_t kCommandLineBytes = 4 * kMaxPathBytes + 64;

// Windows opens these devices for any name whose part before the first dot,
// spaces after it ignored, is one of them, in any case.
const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1",   "COM2",
                                    "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",
                                    "COM9", "LPT1", "LPT2", "LPT3", "LPT4",   "LPT5",
                                    "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
const char kRefusedCharacters[] = "<>:\"|*/\\";

// The system's reasons a user meets, in the same words as on other systems.
const char* CauseOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return kNotFoundCause;
    case ERROR_ACCESS_DENIED:
      return kPermissionDeniedCause;
    case ERROR_WRITE_PROTECT:
      return kReadOnlyFileSystemCause;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kNoSpaceCause;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
      return kInputOutputCause;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kFileInUseCause;
    case ERROR_FILENAME_EXCED_RANGE:
      return kNameTooLongCause;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kOutOfMemoryCause;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyFilesCause;
  }
  return nullptr;
}

// The bytes of one character, `units` UTF-16 units long, in the ANSI code
// page when they are that character exactly: no best fit, and they read
// back as it. Else '?'.
int SpellCharacter(const WCHAR* c, int units, char* bytes, int size) {
  BOOL usedDefault = FALSE;
  int n =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, c, units, bytes, size, "?", &usedDefault);
  WCHAR back[2];
  if (n > 0 && !usedDefault &&
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, n, back, 2) == units &&
      memcmp(back, c, units * sizeof(WCHAR)) == 0)
    return n;
  bytes[0] = '?';
  return 1;
}

}  // namespace

bool SpellExactly(const WCHAR* name, char* out, int size) {
  int length = 0;
  bool exact = true;
  for (const WCHAR* c = name; *c;) {
    int units = IS_HIGH_SURROGATE(c[0]) && IS_LOW_SURROGATE(c[1]) ? 2 : 1;
    char bytes[8];
    int n = SpellCharacter(c, units, bytes, sizeof(bytes));
    exact = exact && !(n == 1 && bytes[0] == '?' && c[0] != L'?');
    if (length + n > size - 2) {
      out[length++] = '?';
      exact = false;
      break;
    }
    memcpy(out + length, bytes, n);
    length += n;
    c += units;
  }
  out[length] = '\0';
  return exact;
}

namespace {

// Whether `name` holds one of `bytes`, or with `controls` a control
// character, as a character of its own: never the second byte of a
// double-byte one.
bool HasCharacterOf(const char* name, const char* bytes, bool controls) {
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if ((controls && c < 0x20) || strchr(bytes, c)) return true;
    if (IsLeadByte(c) && p[1]) ++p;
  }
  return false;
}

bool EndsInDotOrSpace(const char* name) {
  return EndsWithChar(name, '.', IsLeadByte) || EndsWithChar(name, ' ', IsLeadByte);
}

bool IsDeviceName(const char* name) {
  char base[kMaxPathBytes];
  int length = 0;
  while (name[length] && name[length] != '.' && length < kMaxPathBytes - 1) {
    base[length] = name[length];
    ++length;
  }
  while (length > 0 && base[length - 1] == ' ') --length;
  base[length] = '\0';
  for (const char* device : kDeviceNames) {
    if (lstrcmpiA(base, device) == 0) return true;
  }
  return false;
}

bool WriteAll(HANDLE to, const char* data, size_t size) {
  while (size > 0) {
    DWORD written;
    DWORD piece = size > 65536 ? 65536 : static_cast<DWORD>(size);
    if (!WriteFile(to, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Where the last component of `path` starts, after its directory part.
const char* NameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') {
      name = p + 1;
    } else if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1]) {
      ++p;
    }
  }
  return name;
}

// Devices have no file information. GetFileType would tell them too, but
// under Wine it touches the file's access time before the time is read.
bool IsRegularFile(const char* path) {
  HANDLE file =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileInformationByHandle(file, &info) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(file);
  return regular;
}

// A program unpacked beside the tool itself.
bool FindBesideTool(const char* program, char* path) {
  DWORD length = GetModuleFileNameA(nullptr, path, kMaxPathBytes);
  if (length == 0 || length >= static_cast<DWORD>(kMaxPathBytes)) return false;
  int dirLength = static_cast<int>(NameOf(path) - path);
  int n = snprintf(path + dirLength, kMaxPathBytes - dirLength, "%s%s", program, kProgramExtension);
  return n > 0 && dirLength + n < kMaxPathBytes && IsRegularFile(path);
}

bool FindOnSearchPath(const char* program, char* path) {
  DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (size == 0) return false;
  std::unique_ptr<char[]> searchPath(new (std::nothrow) char[size]);
  if (!searchPath || GetEnvironmentVariableA("PATH", searchPath.get(), size) >= size) return false;
  char* file;
  DWORD length =
      SearchPathA(searchPath.get(), program, kProgramExtension, kMaxPathBytes, path, &file);
  return length > 0 && length < static_cast<DWORD>(kMaxPathBytes);
}

bool FindProgram(const char* program, char* path) {
  return FindBesideTool(program, path) || FindOnSearchPath(program, path);
}

bool ComposeCommandLine(const char* program, const char* const* arguments, char* line) {
  line[0] = '\0';
  if (!AppendArgument(line, kCommandLineBytes, program, IsLeadByte)) return false;
  for (; *arguments; ++arguments) {
    if (!AppendArgument(line, kCommandLineBytes, *arguments, IsLeadByte)) return false;
  }
  return true;
}

// A copy of `handle` that a child inherits; the original stays private.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy;
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

// A child inherits every inheritable handle of the process. The ones made
// for one child must not reach another started at the same time from
// another thread: its pipe would then stay open until that other one ends.
struct StartLock {
  StartLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
} gStartLock;

// Children end with the tool, however it ends: each is put in a job that
// kills what it holds once its last handle, the tool's, is closed. Windows
// 95/98 and NT 4 have no jobs; there a child whose reader is gone can
// only finish its file without writing it anywhere. Called under the lock.
HANDLE ChildJob() {
  static bool made;
  static HANDLE job;
  if (made) return job;
  made = true;
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  typedef HANDLE(WINAPI * CreateJob)(LPSECURITY_ATTRIBUTES, LPCSTR);
  typedef BOOL(WINAPI * SetJob)(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD);
  CreateJob create = reinterpret_cast<CreateJob>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CreateJobObjectA")));
  SetJob set = reinterpret_cast<SetJob>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetInformationJobObject")));
  if (!create || !set) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof(limits));
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  job = create(nullptr, nullptr);
  if (job && !set(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    job = nullptr;
  }
  return job;
}

void JoinChildJob(HANDLE process) {
  typedef BOOL(WINAPI * AssignJob)(HANDLE, HANDLE);
  AssignJob assign = reinterpret_cast<AssignJob>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "AssignProcessToJobObject")));
  HANDLE job = ChildJob();
  if (job && assign) assign(job, process);
}

// The child reads `input`, writes its output to `output`, and shares this
// process's standard error and console.
bool StartProcess(const char* program, char* line, HANDLE input, HANDLE output,
                  PROCESS_INFORMATION* child) {
  EnterCriticalSection(&gStartLock.section);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(input);
  startup.hStdOutput = Inheritable(output);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdError = error && error != INVALID_HANDLE_VALUE ? Inheritable(error) : nullptr;
  bool started =
      startup.hStdInput && startup.hStdOutput &&
      CreateProcessA(program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, child);
  if (started) JoinChildJob(child->hProcess);
  if (startup.hStdInput) CloseHandle(startup.hStdInput);
  if (startup.hStdOutput) CloseHandle(startup.hStdOutput);
  if (startup.hStdError) CloseHandle(startup.hStdError);
  LeaveCriticalSection(&gStartLock.section);
  return started;
}

}  // namespace

bool IsNtFamily() {
  static const bool nt = [] {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  }();
  return nt;
}

int PathLimit() { return IsNtFamily() ? kMaxPathBytes : MAX_PATH; }

Failure FailureOf(const char* what, DWORD error) {
  const char* cause = CauseOf(error);
  if (cause) return Failure{what, cause, 0, false};
  return Failure{what, kSystemErrorCause, error, true};
}

Failure LastFailure(const char* what) { return FailureOf(what, GetLastError()); }

namespace {

// The system's randomness, from advapi32 where it has it (every Windows
// since 95 with Internet Explorer 3); false without it.
bool SystemRandom(void* bytes, DWORD size) {
  typedef BOOL(WINAPI * Acquire)(ULONG_PTR*, LPCSTR, LPCSTR, DWORD, DWORD);
  typedef BOOL(WINAPI * Generate)(ULONG_PTR, DWORD, BYTE*);
  typedef BOOL(WINAPI * Release)(ULONG_PTR, DWORD);
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  if (!advapi) return false;
  Acquire acquire = reinterpret_cast<Acquire>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "CryptAcquireContextA")));
  Generate generate =
      reinterpret_cast<Generate>(reinterpret_cast<void*>(GetProcAddress(advapi, "CryptGenRandom")));
  Release release = reinterpret_cast<Release>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "CryptReleaseContext")));
  ULONG_PTR provider = 0;
  const DWORD kRsaFull = 1, kVerifyContext = 0xF0000000;
  bool ok = acquire && generate && release &&
            acquire(&provider, nullptr, nullptr, kRsaFull, kVerifyContext);
  if (ok) {
    ok = generate(provider, size, static_cast<BYTE*>(bytes)) != 0;
    release(provider, 0);
  }
  FreeLibrary(advapi);
  return ok;
}

}  // namespace

// Windows opens no standard handle of the tool's own, and has no SIGPIPE.
// Without the system's randomness the clocks and the process still make a
// key no one chose names against in advance.
void SetUpProcess() {
  uint64_t key[2];
  if (!SystemRandom(key, sizeof(key))) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    key[0] = static_cast<uint64_t>(counter.QuadPart) ^ GetTickCount();
    key[1] = (static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) ^
             (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
  }
  SetNameHashKey(key[0], key[1]);
  // Windows gives a process handles by the thousand, and keeps no count
  // that it could run out of first.
  SetSpareDescriptors(4096);
}

void ReserveOpenFiles(int) {}

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

// The C runtime's arguments come from the ANSI command line, where such a
// character is already a look-alike; the Unicode one still tells. Where
// there is none to compare with (Windows 95/98), or the two split into
// arguments differently, the argument is taken as it is.
bool ArgumentIsExact(int argc, int index, char* exact) {
  typedef LPWSTR*(WINAPI * SplitLine)(LPCWSTR, int*);
  HMODULE shell = LoadLibraryA("shell32.dll");
  SplitLine split = shell ? reinterpret_cast<SplitLine>(reinterpret_cast<void*>(
                                GetProcAddress(shell, "CommandLineToArgvW")))
                          : nullptr;
  LPCWSTR line = GetCommandLineW();
  int count = 0;
  LPWSTR* arguments = split && line && *line ? split(line, &count) : nullptr;
  bool same = true;
  if (arguments && count == argc) {
    same = SpellExactly(arguments[index], exact, kMaxPathBytes);
  }
  if (arguments) LocalFree(arguments);
  if (shell) FreeLibrary(shell);
  return same;
}

// The listing spells a character the code page lacks as '?', which no
// Windows name holds either: a '?' in the name itself, as a Linux tree may
// have, means the same. The others are what Windows would drop or take for
// a device, or refuse.
const char* NameRefusal(const char* name) {
  if (HasCharacterOf(name, "?", false)) return kNotInCodePageRefusal;
  if (EndsInDotOrSpace(name)) return kTrailingDotOrSpaceRefusal;
  if (IsDeviceName(name)) return kDeviceNameRefusal;
  if (HasCharacterOf(name, kRefusedCharacters, true)) return kRefusedCharacterRefusal;
  return nullptr;
}

// Names equal under lstrcmpiA have equal sort keys under the same locale and
// flags; a name without a key hashes to 0, which is merely slow.
uint32_t NameHash(const char* name) {
  static unsigned char key[8 * kMaxPathBytes];
  int length = LCMapStringA(GetThreadLocale(), LCMAP_SORTKEY | NORM_IGNORECASE, name, -1,
                            reinterpret_cast<char*>(key), sizeof(key));
  if (length <= 0) return 0;
  return HashBytes(reinterpret_cast<const char*>(key), static_cast<size_t>(length));
}

bool NamesMatch(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

Status CheckProgram(const char* program) {
  char path[kMaxPathBytes];
  return FindProgram(program, path) ? Status() : Fail(kConverterMissingReason);
}

Status StartChild(const char* program, const char* const* arguments, ChildProcess* child) {
  char path[kMaxPathBytes];
  char line[kCommandLineBytes];
  if (!FindProgram(program, path)) return Fail(kConverterMissingReason);
  if (!ComposeCommandLine(path, arguments, line)) return Fail(kConverterTooLongReason);
  HANDLE inputRead, inputWrite, outputRead, outputWrite;
  if (!CreatePipe(&inputRead, &inputWrite, nullptr, 0))
    return LastFailure(kCannotStartConverterReason);
  if (!CreatePipe(&outputRead, &outputWrite, nullptr, 0)) {
    Status status = LastFailure(kCannotStartConverterReason);
    CloseHandle(inputRead);
    CloseHandle(inputWrite);
    return status;
  }
  PROCESS_INFORMATION started;
  Status status = StartProcess(path, line, inputRead, outputWrite, &started)
                      ? Status()
                      : LastFailure(kCannotStartConverterReason);
  CloseHandle(inputRead);
  CloseHandle(outputWrite);
  if (!status.ok()) {
    CloseHandle(inputWrite);
    CloseHandle(outputRead);
    return status;
  }
  CloseHandle(started.hThread);
  intptr_t process = reinterpret_cast<intptr_t>(started.hProcess);
  *child = ChildProcess{process, reinterpret_cast<intptr_t>(inputWrite),
                        reinterpret_cast<intptr_t>(outputRead), StartWatch(process)};
  return Status();
}

// Its pipes close with it, which ends the tool's reads and writes.
void EndChild(intptr_t process) { TerminateProcess(reinterpret_cast<HANDLE>(process), 1); }

Status WriteToChild(ChildProcess* child, const char* data, size_t size) {
  WatchFeeding(child->watch);
  bool written = WriteAll(reinterpret_cast<HANDLE>(child->input), data, size);
  DWORD error = written ? 0 : GetLastError();
  WatchFed(child->watch);
  return written ? Status() : FailureOf(kCannotConvertReason, error);
}

size_t ChildInputRoom(const ChildProcess*) { return 0; }

void CloseChildInput(ChildProcess* child) {
  CloseHandle(reinterpret_cast<HANDLE>(child->input));
  child->input = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  WatchInputClosed(child->watch);
}

// The child's end of the pipe closed is the end of its output.
Status ReadFromChild(ChildProcess* child, char* buffer, size_t size, size_t* count) {
  DWORD n = 0;
  WatchReading(child->watch);
  bool read = ReadFile(reinterpret_cast<HANDLE>(child->output), buffer, static_cast<DWORD>(size),
                       &n, nullptr) != 0;
  DWORD error = read ? 0 : GetLastError();
  WatchRead(child->watch);
  *count = read ? n : 0;
  if (read || error == ERROR_BROKEN_PIPE) return Status();
  return FailureOf(kCannotReadConverterReason, error);
}

// The process handle stays open until the watch has stopped, so the watch
// never ends another process.
Status WaitForChild(ChildProcess* child) {
  CloseHandle(reinterpret_cast<HANDLE>(child->output));
  child->output = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  HANDLE process = reinterpret_cast<HANDLE>(child->process);
  WatchReading(child->watch);
  bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0;
  DWORD error = ended ? 0 : GetLastError();
  WatchRead(child->watch);
  bool stalled = StopWatch(child->watch);
  child->watch = nullptr;
  DWORD code = 0;
  if (ended && !GetExitCodeProcess(process, &code)) {
    ended = false;
    error = GetLastError();
  }
  CloseHandle(process);
  if (!ended) return FailureOf(kCannotWaitForConverterReason, error);
  return ChildEnd(stalled, false, code);
}
