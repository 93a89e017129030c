// The platform layer on Windows, for the NT family and for Windows 95/98.

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/command_line.h"
#include "platform/platform.h"

namespace {

const char kConverter[] = "nkf32";
const char kConverterExtension[] = ".exe";
const char kTempFormat[] = "%.*s.dorvane-%lX-%u%s.tmp";
const int kTempAttempts = 100;
// Two paths and the options, quoted, with room to spare.
const size_t kCommandLineBytes = 4 * kMaxPathBytes + 64;

const char kSourceUnreadable[] = "source unreadable";
const char kCannotWrite[] = "cannot write the destination";
const char kCannotStart[] = "cannot start nkf32";
const char kConverterMissing[] = "nkf32 not found: put nkf32.exe beside Dorvane.exe or on PATH";

HANDLE HandleOf(const Replacement* r) { return reinterpret_cast<HANDLE>(r->handle); }

// The system's reasons a user meets, in the same words as on other systems.
const char* CauseOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_WRITE_PROTECT:
      return "read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no space left on device";
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
      return "input/output error";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "file in use";
    case ERROR_FILENAME_EXCED_RANGE:
      return "name too long";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "too many open files";
  }
  return nullptr;
}

bool Fail(Failure* failure, const char* what) {
  *failure = LastFailure(what);
  return false;
}

bool FailPlainly(Failure* failure, const char* what) {
  *failure = Failure{what, nullptr, 0, false};
  return false;
}

bool IsNtFamily() {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof(version);
  return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// Opens `path` for its metadata only; no access to its data means no share
// mode of another opener can refuse it. Directories open on the NT family.
HANDLE OpenForQuery(const char* path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     IsNtFamily() ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
}

bool WriteAll(HANDLE to, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written;
    if (!WriteFile(to, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Reads `from` to its end into `to`. The end of a pipe is its writer going
// away. False on a failed read, named `readWhat`, or write; a failed write
// stops reading.
bool Pump(HANDLE from, HANDLE to, const char* readWhat, Failure* failure) {
  char buffer[65536];
  for (;;) {
    DWORD n;
    if (!ReadFile(from, buffer, sizeof(buffer), &n, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE || Fail(failure, readWhat);
    if (n == 0) return true;
    if (!WriteAll(to, buffer, n)) return Fail(failure, kCannotWrite);
  }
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

// `<directory of finalPath>.dorvane-<process>-<n><suffix>.tmp`: of neither
// file class, and telling which run left it behind.
bool ComposeSidePath(const char* finalPath, unsigned n, const char* suffix, char* out) {
  int dirLength = static_cast<int>(NameOf(finalPath) - finalPath);
  int length = snprintf(out, kMaxPathBytes, kTempFormat, dirLength, finalPath,
                        static_cast<unsigned long>(GetCurrentProcessId()), n, suffix);
  if (length > 0 && length < kMaxPathBytes) return true;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

// Creates a new, empty file beside `finalPath`, never one that exists.
HANDLE CreateSideFile(const char* finalPath, const char* suffix, char* path) {
  static LONG counter;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    unsigned n = static_cast<unsigned>(InterlockedIncrement(&counter));
    if (!ComposeSidePath(finalPath, n, suffix, path)) return INVALID_HANDLE_VALUE;
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

bool DeleteEvenReadOnly(const char* path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path) != 0;
}

// Windows 95/98 cannot rename over a file. The old file is moved aside
// first and put back if the new one cannot take its place, so the
// destination is never lost; at worst it is left under the aside name.
bool ReplaceWithoutMoveFileEx(const char* tempPath, const char* finalPath) {
  if (GetFileAttributesA(finalPath) == INVALID_FILE_ATTRIBUTES)
    return MoveFileA(tempPath, finalPath) != 0;
  char asidePath[kMaxPathBytes];
  HANDLE aside = CreateSideFile(finalPath, "-old", asidePath);
  if (aside == INVALID_HANDLE_VALUE) return false;
  CloseHandle(aside);
  DeleteFileA(asidePath);
  if (!MoveFileA(finalPath, asidePath)) return false;
  if (!MoveFileA(tempPath, finalPath)) {
    DWORD error = GetLastError();
    MoveFileA(asidePath, finalPath);
    SetLastError(error);
    return false;
  }
  DeleteFileA(asidePath);
  return true;
}

// The converter unpacked beside the program itself.
bool FindBesideProgram(char* path) {
  DWORD length = GetModuleFileNameA(nullptr, path, kMaxPathBytes);
  if (length == 0 || length >= static_cast<DWORD>(kMaxPathBytes)) return false;
  int dirLength = static_cast<int>(NameOf(path) - path);
  int n = snprintf(path + dirLength, kMaxPathBytes - dirLength, "%s%s", kConverter,
                   kConverterExtension);
  return n > 0 && dirLength + n < kMaxPathBytes && IsRegularFile(path);
}

bool FindOnSearchPath(char* path) {
  DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (size == 0) return false;
  std::unique_ptr<char[]> searchPath(new (std::nothrow) char[size]);
  if (!searchPath || GetEnvironmentVariableA("PATH", searchPath.get(), size) >= size) return false;
  char* file;
  DWORD length =
      SearchPathA(searchPath.get(), kConverter, kConverterExtension, kMaxPathBytes, path, &file);
  return length > 0 && length < static_cast<DWORD>(kMaxPathBytes);
}

// Where the converter is: the program's own folder first, so the one shipped
// with it wins, then the search path; never the current directory.
bool FindConverter(char* path) { return FindBesideProgram(path) || FindOnSearchPath(path); }

// A source named like an option is passed as a relative path that is not.
bool ComposeCommandLine(const char* converter, const char* const* options, const char* source,
                        char* line) {
  line[0] = '\0';
  if (!AppendArgument(line, kCommandLineBytes, converter, IsLeadByte)) return false;
  for (; *options; ++options) {
    if (!AppendArgument(line, kCommandLineBytes, *options, IsLeadByte)) return false;
  }
  char relative[kMaxPathBytes];
  if (source[0] == '-') {
    if (snprintf(relative, sizeof(relative), ".\\%s", source) >= kMaxPathBytes) return false;
    source = relative;
  }
  return AppendArgument(line, kCommandLineBytes, source, IsLeadByte);
}

// A copy of `handle` that a child inherits; the original stays private.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy;
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

// A child inherits every inheritable handle of the process. The ones made
// for one converter must not reach another started at the same time from
// another thread: its pipe would then stay open until that other one ends.
struct StartLock {
  StartLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
} gStartLock;

// Converters end with the tool, however it ends: each is put in a job that
// kills what it holds once its last handle, the tool's, is closed. Windows
// 95/98 and NT 4 have no jobs; there a converter whose reader is gone can
// only finish its file without writing it anywhere. Called under the lock.
HANDLE ConverterJob() {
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

void JoinConverterJob(HANDLE process) {
  typedef BOOL(WINAPI * AssignJob)(HANDLE, HANDLE);
  AssignJob assign = reinterpret_cast<AssignJob>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "AssignProcessToJobObject")));
  HANDLE job = ConverterJob();
  if (job && assign) assign(job, process);
}

// The child reads nothing, writes its output to `output`, and shares this
// process's standard error and console.
bool StartConverter(const char* converter, char* line, HANDLE output, PROCESS_INFORMATION* child) {
  EnterCriticalSection(&gStartLock.section);
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
  startup.hStdOutput = Inheritable(output);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdError = error && error != INVALID_HANDLE_VALUE ? Inheritable(error) : nullptr;
  bool started =
      startup.hStdInput != INVALID_HANDLE_VALUE && startup.hStdOutput &&
      CreateProcessA(converter, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, child);
  if (started) JoinConverterJob(child->hProcess);
  if (startup.hStdInput != INVALID_HANDLE_VALUE) CloseHandle(startup.hStdInput);
  if (startup.hStdOutput) CloseHandle(startup.hStdOutput);
  if (startup.hStdError) CloseHandle(startup.hStdError);
  LeaveCriticalSection(&gStartLock.section);
  return started;
}

bool ExitedWithZero(HANDLE process, Failure* failure) {
  DWORD code;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code))
    return Fail(failure, "cannot wait for nkf32");
  if (code == 0) return true;
  *failure = Failure{"nkf32 failed", "exit status", code, true};
  return false;
}

// Opens `source` for reading; false, saying why, when it cannot be.
HANDLE OpenSource(const char* source, Failure* failure) {
  HANDLE file = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(failure, kSourceUnreadable);
  return file;
}

}  // namespace

Failure LastFailure(const char* what) {
  DWORD error = GetLastError();
  const char* cause = CauseOf(error);
  if (cause) return Failure{what, cause, 0, false};
  return Failure{what, "system error", error, true};
}

// Windows opens no standard handle of the tool's own, and has no SIGPIPE.
void SetUpProcess() {}

// A file is only found without the separator that ends every root.
RootStatus OpenRoot(const char* root) {
  DWORD attributes = GetFileAttributesA(root);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    char bare[kMaxPathBytes];
    size_t length = strlen(root);
    memcpy(bare, root, length - 1);
    bare[length - 1] = '\0';
    attributes = GetFileAttributesA(bare);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) return RootStatus::kMissing;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return RootStatus::kNotDirectory;
  return RootStatus::kOpened;
}

bool LastErrorWasNotFound() {
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

// A directory search delivers whole records here at no extra cost.
HANDLE FindFirstEntry(const char* pattern, WIN32_FIND_DATAA* data) {
  return FindFirstFileA(pattern, data);
}

// Names equal under lstrcmpiA have equal sort keys under the same locale and
// flags; a name without a key hashes to 0, which is merely slow.
uint32_t NameHash(const char* name) {
  static unsigned char key[8 * kMaxPathBytes];
  int length = LCMapStringA(GetThreadLocale(), LCMAP_SORTKEY | NORM_IGNORECASE, name, -1,
                            reinterpret_cast<char*>(key), sizeof(key));
  if (length <= 0) return 0;
  uint32_t hash = 2166136261u;
  for (int i = 0; i < length; ++i) hash = (hash ^ key[i]) * 16777619u;
  return hash;
}

// Devices have no file information. GetFileType would tell them too, but
// under Wine it touches the file's access time before the time is read.
bool IsRegularFile(const char* path) {
  HANDLE file = OpenForQuery(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileInformationByHandle(file, &info) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(file);
  return regular;
}

// Windows 95/98 cannot open a directory, so it has no id there.
bool GetFileId(const char* path, FileId* id) {
  HANDLE file = OpenForQuery(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Each step opens the source by its name, as it always has here.
bool OpenSourceFile(const char* path, SourceFile* source, Failure* failure) {
  source->path = path;
  source->handle = -1;
  HANDLE file = OpenSource(path, failure);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void CloseSourceFile(SourceFile*) {}

bool ReadSourceFile(SourceFile* source, bool (*sink)(void* context, const char* data, size_t size),
                    void* context) {
  return ReadFileInPieces(source->path, sink, context);
}

bool StampSourceFile(const SourceFile* source, WIN32_FIND_DATAA* data) {
  HANDLE find = FindFirstFileA(source->path, data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Whether the directory lets a file be added cannot be told without adding
// one, and the read-only attribute is the caller's to look at.
bool CheckReplacement(const char*, Failure*) { return true; }

bool CheckConverter(Failure* failure) {
  char converter[kMaxPathBytes];
  return FindConverter(converter) || FailPlainly(failure, kConverterMissing);
}

// The attributes of the source are set on the temporary file before it is
// committed, so there is nothing to inherit here.
bool BeginReplacement(const char* destination, const SourceFile*, Replacement* r,
                      Failure* failure) {
  r->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (snprintf(r->finalPath, kMaxPathBytes, "%s", destination) >= kMaxPathBytes)
    return FailPlainly(failure, "destination path too long");
  HANDLE file = CreateSideFile(r->finalPath, "", r->tempPath);
  if (file == INVALID_HANDLE_VALUE)
    return Fail(failure, LastErrorWasNotFound() ? "destination directory"
                                                : "destination directory not writable");
  r->handle = reinterpret_cast<intptr_t>(file);
  return true;
}

bool RunConverter(const char* const* options, SourceFile* source, Replacement* r,
                  Failure* failure) {
  char converter[kMaxPathBytes];
  char line[kCommandLineBytes];
  if (!FindConverter(converter)) return FailPlainly(failure, kConverterMissing);
  if (!ComposeCommandLine(converter, options, source->path, line))
    return FailPlainly(failure, "source path too long");
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return Fail(failure, kCannotStart);
  PROCESS_INFORMATION child;
  bool started = StartConverter(converter, line, writeEnd, &child);
  if (!started) Fail(failure, kCannotStart);
  CloseHandle(writeEnd);
  // Closing the read end on a failed write makes the converter's writes
  // fail; the failed write is then what the user needs to hear of.
  Failure pumpFailure{};
  bool copied = started && Pump(readEnd, HandleOf(r), "cannot read nkf32's output", &pumpFailure);
  CloseHandle(readEnd);
  if (!started) return false;
  bool exited = ExitedWithZero(child.hProcess, failure);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  if (!copied && (exited || pumpFailure.what == kCannotWrite)) *failure = pumpFailure;
  return exited && copied;
}

bool CopyInto(SourceFile* source, Replacement* r, Failure* failure) {
  HANDLE file = OpenSource(source->path, failure);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = Pump(file, HandleOf(r), kSourceUnreadable, failure);
  CloseHandle(file);
  return ok;
}

bool CloseReplacement(Replacement* r, Failure* failure) {
  HANDLE file = HandleOf(r);
  r->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  return CloseHandle(file) || Fail(failure, kCannotWrite);
}

bool CommitReplacement(Replacement* r, CommitMode, Failure* failure) {
  bool moved = IsNtFamily() ? MoveFileExA(r->tempPath, r->finalPath, MOVEFILE_REPLACE_EXISTING) != 0
                            : ReplaceWithoutMoveFileEx(r->tempPath, r->finalPath);
  return moved || Fail(failure, "cannot replace the destination");
}

// The temporary file may already carry the source's read-only attribute.
void AbandonReplacement(Replacement* r) {
  if (HandleOf(r) != INVALID_HANDLE_VALUE) CloseHandle(HandleOf(r));
  r->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  DeleteEvenReadOnly(r->tempPath);
}

bool ReadFileInPieces(const char* path, bool (*sink)(void* context, const char* data, size_t size),
                      void* context) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  bool ok;
  for (;;) {
    DWORD n;
    ok = ReadFile(file, buffer, sizeof(buffer), &n, nullptr) != 0;
    if (!ok || n == 0 || !sink(context, buffer, n)) break;
  }
  DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}
