// The platform layer on Windows, for the NT family and for Windows 95/98.

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "messages.h"
#include "path.h"
#include "platform/command_line.h"
#include "platform/name_hash.h"
#include "platform/platform.h"

namespace {

const char kProgramExtension[] = ".exe";
const char kTempFormat[] = "%.*s.dorvane-%lX-%u%s.tmp";
const int kTempAttempts = 100;
// Two paths and the options, quoted, with room to spare.
const size_t kCommandLineBytes = 4 * kMaxPathBytes + 64;

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Windows opens these devices for any name whose part before the first dot,
// spaces after it ignored, is one of them, in any case.
const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1",   "COM2",
                                    "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",
                                    "COM9", "LPT1", "LPT2", "LPT3", "LPT4",   "LPT5",
                                    "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
const char kRefusedCharacters[] = "<>:\"|*/\\";

HANDLE HandleOf(const Replacement* r) { return reinterpret_cast<HANDLE>(r->handle); }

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

// Opens `path` for its metadata only; no access to its data means no share
// mode of another opener can refuse it. Directories open on the NT family.
HANDLE OpenForQuery(const char* path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     IsNtFamily() ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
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

// `name` in the ANSI code page, '?' for each character it cannot spell
// exactly. A name too long for `size` bytes is cut and ends in '?', so it
// too is never taken for another.
void SpellExactly(const WCHAR* name, char* out, int size) {
  int length = 0;
  for (const WCHAR* c = name; *c;) {
    int units = IS_HIGH_SURROGATE(c[0]) && IS_LOW_SURROGATE(c[1]) ? 2 : 1;
    char bytes[8];
    int n = SpellCharacter(c, units, bytes, sizeof(bytes));
    if (length + n > size - 2) {
      out[length++] = '?';
      break;
    }
    memcpy(out + length, bytes, n);
    length += n;
    c += units;
  }
  out[length] = '\0';
}

void NarrowFindData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* data) {
  data->dwFileAttributes = wide.dwFileAttributes;
  data->ftCreationTime = wide.ftCreationTime;
  data->ftLastAccessTime = wide.ftLastAccessTime;
  data->ftLastWriteTime = wide.ftLastWriteTime;
  data->nFileSizeHigh = wide.nFileSizeHigh;
  data->nFileSizeLow = wide.nFileSizeLow;
  data->dwReserved0 = wide.dwReserved0;
  data->dwReserved1 = wide.dwReserved1;
  SpellExactly(wide.cFileName, data->cFileName, sizeof(data->cFileName));
  SpellExactly(wide.cAlternateFileName, data->cAlternateFileName, sizeof(data->cAlternateFileName));
}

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

// Windows 95/98 cannot open a directory, so there a directory is told by
// its full path in short form and upper case, hashed: any other path that
// reaches it, relative, long or in another case, gives the same.
bool GetPathId(const char* path, FileId* id) {
  char full[kMaxPathBytes];
  char canonical[kMaxPathBytes];
  char* name;
  DWORD length = GetFullPathNameA(path, kMaxPathBytes, full, &name);
  if (length == 0 || length >= static_cast<DWORD>(kMaxPathBytes)) return false;
  length = GetShortPathNameA(full, canonical, kMaxPathBytes);
  if (length == 0 || length >= static_cast<DWORD>(kMaxPathBytes)) return false;
  if (length > 3 && EndsWithChar(canonical, '\\', IsLeadByte)) canonical[--length] = '\0';
  CharUpperBuffA(canonical, length);
  uint64_t hash = 14695981039346656037ull;
  for (DWORD i = 0; i < length; ++i)
    hash = (hash ^ static_cast<unsigned char>(canonical[i])) * 1099511628211ull;
  id->volume = 0;
  id->index = hash;
  return true;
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
    if (!WriteAll(to, buffer, n)) return Fail(failure, kCannotWriteReason);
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

// `<directory>~<n>`, `n` in base 36 with its last digit first, cut to the
// room the path has left: one byte at least wherever the destination's own
// name fits, and then only the digit. No dot, so of neither file class.
bool ComposeShortSidePath(const char* finalPath, int dirLength, unsigned n, char* out) {
  int room = kMaxPathBytes - 1 - dirLength;
  if (room < 1) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  memcpy(out, finalPath, dirLength);
  char* name = out + dirLength;
  int length = 0;
  if (room > 1) name[length++] = '~';
  do {
    name[length++] = kDigits[n % 36];
    n /= 36;
  } while (n > 0 && length < room);
  name[length] = '\0';
  return true;
}

// `<directory of finalPath>.dorvane-<process>-<n><suffix>.tmp`: of neither
// file class, and telling which run left it behind. Beside a destination
// whose path is near the limit, a name short enough to fit.
bool ComposeSidePath(const char* finalPath, unsigned n, const char* suffix, char* out) {
  int dirLength = static_cast<int>(NameOf(finalPath) - finalPath);
  int length = snprintf(out, kMaxPathBytes, kTempFormat, dirLength, finalPath,
                        static_cast<unsigned long>(GetCurrentProcessId()), n, suffix);
  if (length > 0 && length < kMaxPathBytes) return true;
  return ComposeShortSidePath(finalPath, dirLength, n, out);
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

// Whether the directory of `path` holds another name that the system takes
// for the same, differing in case alone: a case-sensitive share seen from
// Windows. Renaming to a name it holds finds that other file.
bool HasTwinInCase(const char* path) {
  char pattern[kMaxPathBytes];
  const char* name = NameOf(path);
  int dirLength = static_cast<int>(name - path);
  int n = snprintf(pattern, sizeof(pattern), "%.*s*.*", dirLength, path);
  if (n <= 0 || n >= static_cast<int>(sizeof(pattern))) return false;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  int same = 0;
  do same += lstrcmpiA(data.cFileName, name) == 0;
  while (FindNextFileA(find, &data));
  FindClose(find);
  return same > 1;
}

// Windows 95/98 cannot rename over a file. The old file is moved aside
// first and put back if the new one cannot take its place, so the
// destination is never lost. Putting it back can only fail where its name
// is taken meanwhile, as a twin in case takes it; so nothing is moved then.
bool ReplaceWithoutMoveFileEx(const char* tempPath, const char* finalPath, Failure* failure) {
  if (GetFileAttributesA(finalPath) == INVALID_FILE_ATTRIBUTES)
    return MoveFileA(tempPath, finalPath) != 0 || Fail(failure, kCannotReplaceReason);
  if (HasTwinInCase(finalPath)) return FailPlainly(failure, kTwinInCaseReason);
  char asidePath[kMaxPathBytes];
  HANDLE aside = CreateSideFile(finalPath, "-old", asidePath);
  if (aside == INVALID_HANDLE_VALUE) return Fail(failure, kCannotReplaceReason);
  CloseHandle(aside);
  DeleteFileA(asidePath);
  if (!MoveFileA(finalPath, asidePath)) return Fail(failure, kCannotReplaceReason);
  if (!MoveFileA(tempPath, finalPath)) {
    Fail(failure, kCannotReplaceReason);
    MoveFileA(asidePath, finalPath);
    return false;
  }
  DeleteFileA(asidePath);
  return true;
}

// A new file takes the destination's place only while nothing is there.
bool CommitNew(const char* tempPath, const char* finalPath, Failure* failure) {
  if (MoveFileA(tempPath, finalPath)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return FailPlainly(failure, kAppearedReason);
  return Fail(failure, kCannotReplaceReason);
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

// Opens `source` for reading; false, saying why, when it cannot be.
HANDLE OpenSource(const char* source, Failure* failure) {
  HANDLE file = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(failure, kSourceUnreadableReason);
  return file;
}

}  // namespace

bool IsNtFamily() {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof(version);
  return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

Failure LastFailure(const char* what) {
  DWORD error = GetLastError();
  const char* cause = CauseOf(error);
  if (cause) return Failure{what, cause, 0, false};
  return Failure{what, kSystemErrorCause, error, true};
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
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return LastErrorWasNotFound() ? RootStatus::kMissing : RootStatus::kUnreadable;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return RootStatus::kNotDirectory;
  return RootStatus::kOpened;
}

bool LastErrorWasNotFound() {
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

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
    SpellExactly(arguments[index], exact, kMaxPathBytes);
    same = !HasCharacterOf(exact, "?", false);
  }
  if (arguments) LocalFree(arguments);
  if (shell) FreeLibrary(shell);
  return same;
}

// A directory search delivers whole records here at no extra cost. Names
// are kept in Unicode, and the ANSI listing would give a character the code
// page lacks as a look-alike (\u00a5 as the backslash, \u00e9 as e), naming
// another file or none; the wide listing tells them. Windows 95/98 has the
// wide calls in name only: they fail, saying so, and the listing there is
// in the code page, with '?' for such characters. Only the walk lists.
static bool gNarrowListing;

HANDLE FindFirstEntry(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!gNarrowListing) {
    WCHAR widePattern[kMaxPathBytes];
    if (!MultiByteToWideChar(CP_ACP, 0, pattern, -1, widePattern, kMaxPathBytes))
      return INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW wide;
    HANDLE find = FindFirstFileW(widePattern, &wide);
    if (find != INVALID_HANDLE_VALUE) NarrowFindData(wide, data);
    if (find != INVALID_HANDLE_VALUE || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return find;
    gNarrowListing = true;
  }
  return FindFirstFileA(pattern, data);
}

BOOL FindNextEntry(HANDLE find, WIN32_FIND_DATAA* data) {
  if (gNarrowListing) return FindNextFileA(find, data);
  WIN32_FIND_DATAW wide;
  if (!FindNextFileW(find, &wide)) return FALSE;
  NarrowFindData(wide, data);
  return TRUE;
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

bool EntryUnexamined(const WIN32_FIND_DATAA&, Failure*) { return false; }

// Names equal under lstrcmpiA have equal sort keys under the same locale and
// flags; a name without a key hashes to 0, which is merely slow.
uint32_t NameHash(const char* name) {
  static unsigned char key[8 * kMaxPathBytes];
  int length = LCMapStringA(GetThreadLocale(), LCMAP_SORTKEY | NORM_IGNORECASE, name, -1,
                            reinterpret_cast<char*>(key), sizeof(key));
  if (length <= 0) return 0;
  uint32_t hash = kNameHashStart;
  for (int i = 0; i < length; ++i) hash = NameHashAdd(hash, key[i]);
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

bool GetFileId(const char* path, FileId* id) {
  if (!IsNtFamily()) return GetPathId(path, id);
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
                    void* context, Failure* failure) {
  return ReadFileInPieces(source->path, sink, context) || Fail(failure, kSourceUnreadableReason);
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

bool ProgramExists(const char* program) {
  char path[kMaxPathBytes];
  return FindProgram(program, path);
}

// The attributes of the source are set on the temporary file before it is
// committed, so there is nothing to inherit here.
bool BeginReplacement(const char* destination, const SourceFile*, Replacement* r,
                      Failure* failure) {
  r->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (snprintf(r->finalPath, kMaxPathBytes, "%s", destination) >= kMaxPathBytes)
    return FailPlainly(failure, kDestinationTooLongReason);
  HANDLE file = CreateSideFile(r->finalPath, "", r->tempPath);
  if (file == INVALID_HANDLE_VALUE) return FailDirectory(failure);
  r->handle = reinterpret_cast<intptr_t>(file);
  return true;
}

ChildStart StartChild(const char* program, const char* const* arguments, ChildProcess* child,
                      Failure* failure) {
  char path[kMaxPathBytes];
  char line[kCommandLineBytes];
  if (!FindProgram(program, path)) return ChildStart::kNotFound;
  if (!ComposeCommandLine(path, arguments, line)) return ChildStart::kLineTooLong;
  HANDLE inputRead, inputWrite, outputRead, outputWrite;
  if (!CreatePipe(&inputRead, &inputWrite, nullptr, 0)) {
    *failure = LastFailure(nullptr);
    return ChildStart::kFailed;
  }
  if (!CreatePipe(&outputRead, &outputWrite, nullptr, 0)) {
    *failure = LastFailure(nullptr);
    CloseHandle(inputRead);
    CloseHandle(inputWrite);
    return ChildStart::kFailed;
  }
  PROCESS_INFORMATION started;
  bool ok = StartProcess(path, line, inputRead, outputWrite, &started);
  if (!ok) *failure = LastFailure(nullptr);
  CloseHandle(inputRead);
  CloseHandle(outputWrite);
  if (!ok) {
    CloseHandle(inputWrite);
    CloseHandle(outputRead);
    return ChildStart::kFailed;
  }
  CloseHandle(started.hThread);
  *child =
      ChildProcess{reinterpret_cast<intptr_t>(started.hProcess),
                   reinterpret_cast<intptr_t>(inputWrite), reinterpret_cast<intptr_t>(outputRead)};
  return ChildStart::kStarted;
}

bool WriteToChild(ChildProcess* child, const char* data, size_t size) {
  return WriteAll(reinterpret_cast<HANDLE>(child->input), data, size);
}

void CloseChildInput(ChildProcess* child) {
  CloseHandle(reinterpret_cast<HANDLE>(child->input));
  child->input = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

// The child's end of the pipe closed is the end of its output.
long ReadFromChild(ChildProcess* child, char* buffer, size_t size, Failure* failure) {
  DWORD n;
  if (ReadFile(reinterpret_cast<HANDLE>(child->output), buffer, static_cast<DWORD>(size), &n,
               nullptr))
    return static_cast<long>(n);
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  *failure = LastFailure(nullptr);
  return -1;
}

bool WaitForChild(ChildProcess* child, ChildEnd* end, Failure* failure) {
  CloseHandle(reinterpret_cast<HANDLE>(child->output));
  child->output = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  HANDLE process = reinterpret_cast<HANDLE>(child->process);
  DWORD code;
  bool ended =
      WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  if (!ended) *failure = LastFailure(nullptr);
  CloseHandle(process);
  *end = ChildEnd{false, ended ? code : 0};
  return ended;
}

bool WriteInto(Replacement* r, const char* data, size_t size, Failure* failure) {
  return WriteAll(HandleOf(r), data, size) || Fail(failure, kCannotWriteReason);
}

bool CopyInto(SourceFile* source, Replacement* r, Failure* failure) {
  HANDLE file = OpenSource(source->path, failure);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = Pump(file, HandleOf(r), kSourceUnreadableReason, failure);
  CloseHandle(file);
  return ok;
}

bool CloseReplacement(Replacement* r, Failure* failure) {
  HANDLE file = HandleOf(r);
  r->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  return CloseHandle(file) || Fail(failure, kCannotWriteReason);
}

bool CommitReplacement(Replacement* r, CommitMode mode, Failure* failure) {
  if (mode == CommitMode::kNew) return CommitNew(r->tempPath, r->finalPath, failure);
  if (!IsNtFamily()) return ReplaceWithoutMoveFileEx(r->tempPath, r->finalPath, failure);
  return MoveFileExA(r->tempPath, r->finalPath, MOVEFILE_REPLACE_EXISTING) != 0 ||
         Fail(failure, kCannotReplaceReason);
}

// The temporary file may already carry the source's read-only attribute.
void AbandonReplacement(Replacement* r) {
  if (HandleOf(r) != INVALID_HANDLE_VALUE) CloseHandle(HandleOf(r));
  r->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  DeleteEvenReadOnly(r->tempPath);
}

bool DeleteTemporaryFile(const char* path, Failure* failure) {
  return DeleteEvenReadOnly(path) || Fail(failure, kCannotRemove);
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
