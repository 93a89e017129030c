// What the two Windows file systems share: the NT family's, which reaches
// every file through a directory handle (file_system-nt.cc), and that of
// Windows 95/98, which has no handle to a directory and no links, and goes
// by paths (file_system-win9x.cc). Neither knows the other; the chooser
// (file_system-win32.cc) takes one.
#ifndef DORVANE_PLATFORM_FILE_SYSTEM_WINDOWS_H_
#define DORVANE_PLATFORM_FILE_SYSTEM_WINDOWS_H_

#include <windows.h>

#include <memory>

#include "platform/file_system.h"

struct Dir {
  LONG references;
  char* path;  // as lines name it, ending in the separator
  FileId id;
  HANDLE handle;  // the NT family's, INVALID_HANDLE_VALUE on 95/98
  // On the NT family, the directory it was found in, retained, and its name
  // there; a root has none.
  Dir* parent;
  char name[kMaxNameBytes];
};

struct Source {
  HANDLE handle;
  uint64_t volume;  // the serial of its root's volume
};

struct Draft {
  Dir* dir;  // retained until the draft is freed
  HANDLE handle;
  Entry destination;         // as the walk found it
  char name[kMaxNameBytes];  // the draft's own name in `dir`
  uint32_t attributes;       // the ones sealed
};

bool IsNotFound(DWORD error);

// Sets `*failure` to `what` for want of memory, and is false.
bool OutOfMemory(Failure* failure, const char* what);

FileTime FileTimeOf(const FILETIME& time);
FILETIME FiletimeOf(FileTime time);

// A listing's and a handle's attributes in the tool's terms. Only a
// reparse point whose `tag` stands for another name, or one whose tag the
// system does not tell (0), is a link; a file or folder with any other tag
// is what it holds.
bool IsLink(DWORD attributes, DWORD tag);
EntryKind KindOf(DWORD attributes, DWORD tag);
uint32_t CarriedAttributes(DWORD attributes);

// The volume and file index a handle tells.
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info);

// What a handle tells of its file, as Inspect gives it.
void FactsOf(const BY_HANDLE_FILE_INFORMATION& info, FileFacts* facts);

// Whether the file now is still the one `examined` describes: of the same
// kind, size, write and creation time and attributes.
bool SameFacts(const FileFacts& examined, const FileFacts& now);

// A new handle on the directory `name` of `parent`, or on a root named
// `name`, of one reference; takes `handle`, and retains `parent` where
// `retain`. Null when there is no memory for it.
Dir* NewDir(Dir* parent, const char* name, HANDLE handle, const FileId& id, bool retain);

// `.dorvane-<process>-<n><suffix>.tmp`, for each call a new `n`.
void ComposeDraftName(const char* suffix, char* name, int size);

// Attempts at a draft's name before giving up.
constexpr int kDraftAttempts = 100;

// What both share: the path lines name, identity, references, reading a
// source, writing a draft, and the clock.
class WindowsFileSystem : public FileSystem {
 public:
  const char* PathOf(const Dir* dir) override;
  bool SameDirectory(const Dir* a, const Dir* b) override;
  void Retain(Dir* dir) override;
  void Release(Dir* dir) override;
  long ReadSource(Source* source, char* buffer, size_t size, Failure* failure) override;
  bool StampSource(Source* source, FileFacts* facts) override;
  void CloseSource(Source* source) override;
  bool CheckDraft(Dir* dir, const Entry& destination, Failure* failure) override;
  bool WriteDraft(Draft* draft, const char* data, size_t size, Failure* failure) override;
  bool CopyIntoDraft(Source* source, Draft* draft, Failure* failure) override;
  FileTime Now() override;

 protected:
  // What the open `file` is, as GetFileInformationByHandle tells it, on
  // the volume of serial `volume`, the reparse point's attribute kept for
  // a link alone (IsLink). The last error is set where it fails.
  virtual bool Inspect(HANDLE file, uint64_t volume, BY_HANDLE_FILE_INFORMATION* info) = 0;

  // Takes `file`, just opened as `entry` of `dir`, for the source when it
  // is the regular file the listing described; else closes it.
  bool TakeSource(HANDLE file, const Dir* dir, const Entry& entry, Source** source,
                  Failure* failure);

  // Takes `made`, whose handle was just created, for the draft of
  // `destination` in `dir`; false, saying why, where the creation failed.
  bool TakeDraft(Dir* dir, const Entry& destination, std::unique_ptr<Draft> made, Draft** draft,
                 Failure* failure);

  // Sets the draft's three times to the source's, through its handle.
  bool SetDraftTimes(Draft* draft, const FileFacts& source, Failure* failure);

  // Frees the draft, its handle already closed.
  void FreeDraft(Draft* draft);
};

// Whether a volume of the type GetVolumeInformation names keeps its times
// as the writer's local time.
bool KeepsLocalTimesByType(const char* type);

// Whether the drive or share `path` starts with keeps local times, as
// Windows 95/98 tells, which mounts no volume in a folder.
bool DriveKeepsLocalTimes(const char* path);

#endif  // DORVANE_PLATFORM_FILE_SYSTEM_WINDOWS_H_
