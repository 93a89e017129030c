// What differs between the operating systems, besides the file system
// (file_system.h), behind one interface: names, the process and the
// converter's child process. Each call that can fail answers with a Status
// (status.h).
#ifndef DORVANE_PLATFORM_PLATFORM_H_
#define DORVANE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// The directory separator, and the size of every buffer that holds a
// composed path, its terminating zero included.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif
constexpr int kMaxPathBytes = 4096;

// The longest path, in bytes with its terminating zero, that the system
// reaches, at most kMaxPathBytes: Windows 95/98 take no more than MAX_PATH
// (260) in the ANSI code page; the NT family, whose wide calls take long
// paths, and Linux take every path that fits.
int PathLimit();

// True when `c` starts a double-byte character, so the byte after it is
// never a separator or a dot: in the ANSI code page on Windows, never on
// Linux, where names are split byte by byte in every locale.
bool IsLeadByte(unsigned char c);

// Readies the process before anything else: standard input, output and
// error are opened on the null device where they are closed, so no file of
// the tool's takes their numbers; a reader of the output that goes away
// makes writes fail rather than end the run; the name hash gets its key
// for the run (name_hash.h).
void SetUpProcess();

// Readies the process to hold `count` files open at once; called before
// any thread starts. On Linux the table of descriptors is grown to that
// size now: grown while threads share it, it waits for every CPU to pass
// a quiescent point (tens of milliseconds on a virtual machine), and every
// thread that opens a file waits with it. Nothing on Windows.
void ReserveOpenFiles(int count);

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

// A hash of `name` that is equal for every two names NamesMatch finds equal.
uint32_t NameHash(const char* name);

// Whether two names are one under the system's rules, without regard to
// case: on Windows as lstrcmpiA compares them, in the user's locale; on
// Linux ASCII letters alone, never a byte after one of 0x80 or above, which
// may be the second byte of a Shift_JIS character.
bool NamesMatch(const char* a, const char* b);

// Tells one file or directory from another, whatever path reaches it. On
// Windows 95/98, which cannot open a directory, a directory's id is its
// full path in short form, so there a drive mapped twice goes unnoticed.
struct FileId {
  uint64_t volume;
  uint64_t index;
};

// What the tool may hold open beyond what each transfer needs: the
// system's limit on descriptors, found at start, less a reserve for the
// transfers, so that holding more (the walk's directories, a source read
// ahead of its transfer) never makes a transfer fail for want of one. A
// source read ahead takes only from the first half, so that it never keeps
// the walk from a directory. SetUpProcess sets it from the limit; Take is
// false when none is spare.
enum class SpareUse { kDirectory, kReadAhead };
void SetSpareDescriptors(long limit);
bool TakeSpareDescriptor(SpareUse use);
void GiveBackSpareDescriptor();

struct ChildWatch;

// A child process at work: its standard input and output are pipes of this
// process, its standard error is the tool's. A child the tool waits on
// that makes no progress for a time is ended (child_watch.h).
struct ChildProcess {
  intptr_t process;
  intptr_t input;
  intptr_t output;
  ChildWatch* watch;
};

// The calls on a child fail in the converter's words (messages.h): the
// tool starts no other program.

// Whether `program`, a bare name, is where StartChild looks for it: on
// Linux on PATH, as posix_spawnp searches it; on Windows beside the tool
// first, so the one shipped with it wins, then on PATH, never in the
// current directory. kConverterMissingReason where it is not.
Status CheckProgram(const char* program);

// Starts `program` with `arguments`, a null-ended list: kConverterMissingReason
// where the program is nowhere the system looks, kConverterTooLongReason
// where its path and arguments do not fit a command line.
Status StartChild(const char* program, const char* const* arguments, ChildProcess* child);

// Writes to the child's standard input; fails as it does once the child
// stopped reading.
Status WriteToChild(ChildProcess* child, const char* data, size_t size);

// How many bytes the child's standard input takes before the child reads
// any, so that writes of no more than that in all never wait: the pipe's
// capacity on Linux; 0 on Windows, whose pipes promise none.
size_t ChildInputRoom(const ChildProcess* child);

// Ends the child's input, so it finishes.
void CloseChildInput(ChildProcess* child);

// Reads from the child's output into `buffer`: `*count` bytes, 0 at its end.
Status ReadFromChild(ChildProcess* child, char* buffer, size_t size, size_t* count);

// Closes the child's output and waits for it to end: ok where it exited 0;
// kConverterFailedReason with its exit status, or on Linux the signal that
// killed it, or kNoProgressCause where the tool ended it for making no
// progress.
Status WaitForChild(ChildProcess* child);

#endif  // DORVANE_PLATFORM_PLATFORM_H_
