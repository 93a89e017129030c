// What the two Windows file systems share: the NT family's, which reaches
// every file through a directory handle (file_system-nt.cc), and that of
// Windows 95/98, which has no handle to a directory and no links, and goes
// by paths (file_system-win9x.cc). Neither knows the other; the chooser
// (file_system-win32.cc) takes one.
#ifndef DORVANE_PLATFORM_FILE_SYSTEM_WINDOWS_H_
#define DORVANE_PLATFORM_FILE_SYSTEM_WINDOWS_H_

#include <windows.h>
// windows.h names RemoveDirectoryA so; the file system's step of that name
// is the same one in every file that includes the seam.
#undef RemoveDirectory

#include "platform/file_system.h"

bool IsNotFound(DWORD error);

// Why a directory could not be made, for the system's `error`: its place
// is taken or gone, or the caller may not add to it.
const char* DirectoryFailure(DWORD error);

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

// What a handle tells of its file, as an Inspect call gives it.
FileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& info);

// What the open `file` is, as GetFileInformationByHandle tells it, on the
// volume of serial `volume`, the reparse point's attribute kept for a link
// alone (IsLink). The last error is set where it fails.
typedef bool (*InspectCall)(HANDLE file, uint64_t volume, BY_HANDLE_FILE_INFORMATION* info);

// A directory of either system: its path is its parent's and its name.
class WindowsDir : public Dir {
 protected:
  explicit WindowsDir(const FileId& id) : Dir(id) {}
  // `name` below `parent`, ending in the separator, or the root `name` as
  // given where `parent` is null; false when there is no memory for it.
  bool SetPathBelow(const Dir* parent, const char* name);
};

// A source, read through its handle.
class WindowsSource final : public Source {
 public:
  // `opened` is what the handle told when it was opened.
  WindowsSource(HANDLE handle, uint64_t volume, InspectCall inspect, const FileFacts& opened)
      : handle_(handle), volume_(volume), inspect_(inspect), opened_(opened) {}
  ~WindowsSource() override { CloseHandle(handle_); }

  Status Read(char* buffer, size_t size, size_t* count) override;
  Status Stamp(FileFacts* facts) override;

 private:
  HANDLE handle_;
  uint64_t volume_;  // the serial of its root's volume
  InspectCall inspect_;
  FileFacts opened_;
};

// Takes `file`, just opened as `entry` on the volume of serial `volume`,
// for the source where it is the regular file `entry` describes; else
// closes it, saying why.
Status TakeSource(HANDLE file, const Entry& entry, uint64_t volume, InspectCall inspect,
                  Source** source);

// A draft, written through its handle; each system seals, looks, moves and
// removes in its own way.
class WindowsDraft : public Draft {
 public:
  Status Write(const char* data, size_t size) override;
  Status CopyFrom(Source& source) override;
  // There are no permission bits or owners to set up.
  Status SetUp(Source&) override { return Status(); }

 protected:
  WindowsDraft(Dir* dir, const Entry& destination, const char* name, const FileId& id,
               HANDLE handle)
      : Draft(dir, destination, name, id), handle_(handle) {}
  ~WindowsDraft() override;

  // Sets the draft's three times to the source's, through its handle.
  Status SetTimes(const FileFacts& source);

  HANDLE handle_;      // INVALID_HANDLE_VALUE once closed
  uint64_t size_ = 0;  // the bytes written
};

// What both systems decide alike.
class WindowsFileSystem : public FileSystem {
 public:
  FileTime Now() override;
  // Whether a file may be replaced the transfer tells by its read-only
  // attribute; whether a folder takes a new file cannot be told without
  // adding one.
  Status CheckWritable(Dir&, const Entry&) override { return Status(); }
  // The folder's own permissions decide who reads a copy.
  Status CheckCopy(Dir&, const Entry&, Source&, bool) override { return Status(); }
  Status CheckCanCreate(Dir&) override { return Status(); }
};

// Whether a volume of the type GetVolumeInformation names keeps its times
// as the writer's local time.
bool KeepsLocalTimesByType(const char* type);

// Whether the drive or share `path` starts with keeps local times, as
// Windows 95/98 tells, which mounts no volume in a folder.
bool DriveKeepsLocalTimes(const char* path);

#endif  // DORVANE_PLATFORM_FILE_SYSTEM_WINDOWS_H_
