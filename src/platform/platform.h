// What differs between the operating systems, behind one interface. The rest
// of the tool calls these and the Win32 functions of win32.h, nothing else.
#ifndef DORVANE_PLATFORM_PLATFORM_H_
#define DORVANE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

// The directory separator, and the size of every buffer that holds a
// composed path, its terminating zero included.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr int kMaxPathBytes = MAX_PATH;
#else
constexpr char kPathSeparator = '/';
constexpr int kMaxPathBytes = 4096;
#endif

// True when `c` starts a double-byte character, so the byte after it is
// never a separator or a dot: in the ANSI code page on Windows, never on
// Linux, where names are split byte by byte in every locale.
bool IsLeadByte(unsigned char c);

// Readies the process before anything else: standard input, output and
// error are opened on the null device where they are closed, so no file of
// the tool's takes their numbers; a reader of the output that goes away
// makes writes fail rather than end the run.
void SetUpProcess();

// What opening a root found.
enum class RootStatus {
  kOpened,
  kMissing,
  kNotDirectory,
  kUnreadable,   // there, but the system could not tell what it is
  kForeignLink,  // a link that belongs to neither the superuser nor the caller
};

// Opens `root`, a directory path ending in the separator, as one of the two
// trees. Where the system allows it, every later call reaches a path beneath
// it from the root itself, following no link on the way.
RootStatus OpenRoot(const char* root);

// Starts listing a directory for the walk, given a pattern of the directory
// and "*.*": FindNextEntry goes on, FindClose ends it. Unlike FindFirstFileA
// a record need carry no more than cFileName and the directory and
// reparse-point bits of dwFileAttributes. Where a directory holds names and
// types alone, the rest would cost a stat per entry, and the walk reads a
// file's times from the file when it compares them, so they are current.
// A character of a name that the ANSI code page cannot spell exactly is
// listed as '?', never as a look-alike.
HANDLE FindFirstEntry(const char* pattern, WIN32_FIND_DATAA* data);
BOOL FindNextEntry(HANDLE find, WIN32_FIND_DATAA* data);

// Why the system would not reach the entry named `name`, as the listing
// spelt it, under that very name: null when it would. Such an entry is
// neither read nor paired, and no entry is created under its name. Always
// null on Linux.
const char* NameRefusal(const char* name);

// False when argument `index` of the `argc` the program was given reached
// it spelt otherwise than the user gave it: on Windows, a character the
// ANSI code page lacks turned into a look-alike. `exact`, of kMaxPathBytes,
// then holds it with '?' for each such character.
bool ArgumentIsExact(int argc, int index, char* exact);

// True on the Windows NT family, and on Linux, whose calls the NT family's
// resemble: false on Windows 95/98, which lacks backup semantics, wide
// names and cheap processes.
bool IsNtFamily();

// A hash of `name` that is equal for every two names lstrcmpiA finds equal.
uint32_t NameHash(const char* name);

// True when `path` names a regular file, following symbolic links.
bool IsRegularFile(const char* path);

// Tells one file or directory from another, whatever path reaches it. On
// Windows 95/98, which cannot open a directory, a directory's id is its
// full path in short form, so there a drive mapped twice goes unnoticed.
struct FileId {
  uint64_t volume;
  uint64_t index;
};
bool GetFileId(const char* path, FileId* id);

// Why a call failed, in fixed words a user can act on: what could not be
// done, what the system said or how the converter ended, and the number
// that goes with it: after a cause, an exit status, a signal or an unnamed
// system error; without one, the line of a file where `what` was found.
// No allocation: the words are string literals.
struct Failure {
  const char* what;
  const char* cause;  // null when `what` says it all
  unsigned long number;
  bool numbered;  // whether `number` follows
};

// `what`, with the system's reason for the last failed file call (errno, or
// GetLastError on Windows). Take it before any other call is made.
Failure LastFailure(const char* what);

// Sets `*failure` to LastFailure(what) and is false, for `return ok || Fail(...)`.
bool Fail(Failure* failure, const char* what);

// Sets `*failure` to `what` alone and is false.
bool FailPlainly(Failure* failure, const char* what);

// Why a file could not be made in the destination's directory: it is gone,
// or does not let the caller add an entry. False.
bool FailDirectory(Failure* failure);

// True when the last failed file call found no file, or no directory on the
// way to it.
bool LastErrorWasNotFound();

// True, saying why, for a listed record that holds a name alone: the entry
// is there, but the system could not tell what it is. Never on Windows,
// whose listing describes each entry itself.
bool EntryUnexamined(const WIN32_FIND_DATAA& data, Failure* failure);

// A destination is replaced by writing a temporary file beside it and then
// renaming that file over it in one step, so a reader never sees part of it.
struct Replacement {
  char tempPath[kMaxPathBytes];
  char finalPath[kMaxPathBytes];
  intptr_t handle;
#ifndef _WIN32
  int directory;         // the destination's, opened once for the whole transfer
  struct stat examined;  // the destination as it was found; st_nlink 0: absent
#endif
};

// Each of the calls below that can fail says why in `*failure`.

// A transfer's source, opened once: where the system allows it, it is
// checked, read and stamped through what was opened, whatever its name
// comes to mean meanwhile.
struct SourceFile {
  const char* path;
  intptr_t handle;
};

// Opens `path` for reading as a source, without waiting should it have
// become a pipe: on Linux only a regular file opens, never through a link
// that leaves its tree. BeginReplacement does not look: the caller has.
bool OpenSourceFile(const char* path, SourceFile* source, Failure* failure);
void CloseSourceFile(SourceFile* source);

// Reads the source from its start, as ReadFileInPieces does a path; a
// failed read says why.
bool ReadSourceFile(SourceFile* source, bool (*sink)(void* context, const char* data, size_t size),
                    void* context, Failure* failure);

// The source's record now, as FindFirstFileA gives it for its path; false,
// as for a missing file, once the source has been removed or replaced.
bool StampSourceFile(const SourceFile* source, WIN32_FIND_DATAA* data);

// What BeginReplacement would find, with nothing created: whether the
// destination may be replaced, as far as can be told before.
bool CheckReplacement(const char* destination, Failure* failure);

// Creates the temporary file for `destination`. It starts with the
// permission bits the destination had, or the source's for a new file.
// Fails for a destination the caller may not write; on failure nothing is
// left to abandon.
bool BeginReplacement(const char* destination, const SourceFile* source, Replacement* r,
                      Failure* failure);

// A child process at work: its standard input and output are pipes of this
// process, its standard error is the tool's.
struct ChildProcess {
  intptr_t process;
  intptr_t input;
  intptr_t output;
};

// How starting a child went.
enum class ChildStart {
  kStarted,
  kNotFound,     // the program is nowhere the system looks
  kLineTooLong,  // its path and arguments do not fit a command line
  kFailed,       // `failure` holds the system's reason
};

// Whether `program`, a bare name, is where StartChild looks for it: on
// Linux on PATH, as posix_spawnp searches it; on Windows beside the tool
// first, so the one shipped with it wins, then on PATH, never in the
// current directory.
bool ProgramExists(const char* program);

// Starts `program` with `arguments`, a null-ended list. On kFailed the
// caller names what failed: `failure` holds only the system's reason.
ChildStart StartChild(const char* program, const char* const* arguments, ChildProcess* child,
                      Failure* failure);

// Writes to the child's standard input; false when the write fails, as it
// does once the child stopped reading.
bool WriteToChild(ChildProcess* child, const char* data, size_t size);

// Ends the child's input, so it finishes.
void CloseChildInput(ChildProcess* child);

// Reads from the child's output: the bytes read, 0 at its end, -1 when the
// read fails, with `failure` then holding only the system's reason.
long ReadFromChild(ChildProcess* child, char* buffer, size_t size, Failure* failure);

// How a child ended: its exit status, or on Linux the signal that killed it.
struct ChildEnd {
  bool signaled;
  unsigned long number;
};

// Closes the child's output and waits for it to end. False when the wait
// fails; `failure` then holds only the system's reason.
bool WaitForChild(ChildProcess* child, ChildEnd* end, Failure* failure);

// Writes bytes into the temporary file.
bool WriteInto(Replacement* r, const char* data, size_t size, Failure* failure);

// Copies the bytes of `source` into the temporary file.
bool CopyInto(SourceFile* source, Replacement* r, Failure* failure);

// Closes the temporary file, reporting a failed write-back.
bool CloseReplacement(Replacement* r, Failure* failure);

// Whether the commit may take the place of a file that is there.
enum class CommitMode {
  kNew,      // the destination was absent: a file that has appeared since is left as it is
  kReplace,  // the destination was there: replaced only while it is the file examined
};

// Moves the closed temporary file into the destination's place.
bool CommitReplacement(Replacement* r, CommitMode mode, Failure* failure);

// Closes and removes the temporary file after a failure.
void AbandonReplacement(Replacement* r);

// Removes a temporary file a killed run left, read-only or not.
bool DeleteTemporaryFile(const char* path, Failure* failure);

// Reads the file at `path` from the start and hands its bytes to `sink` in
// pieces, in order, until the end or until `sink` returns false. False when
// the file cannot be opened or a read fails; LastFailure then says why.
// Where the system allows it, reading leaves the file's access time alone.
bool ReadFileInPieces(const char* path, bool (*sink)(void* context, const char* data, size_t size),
                      void* context);

#endif  // DORVANE_PLATFORM_PLATFORM_H_
