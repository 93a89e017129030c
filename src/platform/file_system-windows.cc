// What the two Windows file systems share: facts in the tool's terms,
// directory handles and their references, reading a source, writing a
// draft, and the clock.
#include "platform/file_system-windows.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "messages.h"
#include "platform/platform-win32.h"

namespace {

const char kDraftFormat[] = ".dorvane-%lX-%u%s.tmp";
const size_t kCopyBytes = 65536;

}  // namespace

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool OutOfMemory(Failure* failure, const char* what) {
  *failure = Failure{what, kOutOfMemoryCause, 0, false};
  return false;
}

FileTime FileTimeOf(const FILETIME& time) {
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FiletimeOf(FileTime time) {
  return FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// The tag's name-surrogate bit says the reparse point stands for another
// name: a symbolic link, a junction or mount point (one tag), a WSL link.
// Every other tag (deduplication, WOF compression, cloud placeholders,
// HSM) marks a file or folder that its filter reads in place. A tag of 0
// is none Windows gives: Wine marks its links so.
bool IsLink(DWORD attributes, DWORD tag) {
  const DWORD kNameSurrogate = 0x20000000;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || (tag & kNameSurrogate));
}

// A link is never followed beneath a root, whatever it leads to: the
// listing does not tell where.
EntryKind KindOf(DWORD attributes, DWORD tag) {
  if (IsLink(attributes, tag)) return EntryKind::kLinkToNothing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

uint32_t CarriedAttributes(DWORD attributes) {
  return attributes &
         (kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive);
}

void FactsOf(const BY_HANDLE_FILE_INFORMATION& info, FileFacts* facts) {
  *facts = FileFacts{};
  facts->kind = KindOf(info.dwFileAttributes, 0);
  facts->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts->times = FileTimes{FileTimeOf(info.ftCreationTime), FileTimeOf(info.ftLastAccessTime),
                           FileTimeOf(info.ftLastWriteTime)};
  facts->attributes = CarriedAttributes(info.dwFileAttributes);
  facts->id = IdOf(info);
  facts->links = info.nNumberOfLinks;
}

bool SameFacts(const FileFacts& examined, const FileFacts& now) {
  return examined.kind == now.kind && examined.size == now.size &&
         examined.times.write == now.times.write && examined.times.creation == now.times.creation &&
         examined.attributes == now.attributes;
}

Dir* NewDir(Dir* parent, const char* name, HANDLE handle, const FileId& id, bool retain) {
  const char* above = parent ? parent->path : "";
  size_t a = strlen(above), b = strlen(name);
  char* path = new (std::nothrow) char[a + b + 2];
  Dir* dir = path ? new (std::nothrow) Dir : nullptr;
  if (!dir) {
    delete[] path;
    return nullptr;
  }
  memcpy(path, above, a);
  memcpy(path + a, name, b);
  path[a + b] = parent ? kPathSeparator : '\0';
  path[a + b + 1] = '\0';
  dir->references = 1;
  dir->path = path;
  dir->id = id;
  dir->handle = handle;
  dir->parent = retain ? parent : nullptr;
  if (retain) InterlockedIncrement(&parent->references);
  snprintf(dir->name, sizeof(dir->name), "%s", parent ? name : "");
  return dir;
}

void ComposeDraftName(const char* suffix, char* name, int size) {
  static LONG counter;
  unsigned n = static_cast<unsigned>(InterlockedIncrement(&counter));
  snprintf(name, size, kDraftFormat, static_cast<unsigned long>(GetCurrentProcessId()), n, suffix);
}

const char* WindowsFileSystem::PathOf(const Dir* dir) { return dir->path; }

bool WindowsFileSystem::SameDirectory(const Dir* a, const Dir* b) {
  return a->id.volume == b->id.volume && a->id.index == b->id.index;
}

void WindowsFileSystem::Retain(Dir* dir) { InterlockedIncrement(&dir->references); }

void WindowsFileSystem::Release(Dir* dir) {
  while (dir && InterlockedDecrement(&dir->references) == 0) {
    Dir* parent = dir->parent;
    if (dir->handle != INVALID_HANDLE_VALUE) CloseHandle(dir->handle);
    delete[] dir->path;
    delete dir;
    dir = parent;
  }
}

long WindowsFileSystem::ReadSource(Source* source, char* buffer, size_t size, Failure* failure) {
  DWORD n;
  if (ReadFile(source->handle, buffer, static_cast<DWORD>(size), &n, nullptr))
    return static_cast<long>(n);
  Fail(failure, kSourceUnreadableReason);
  return -1;
}

// A file removed while open has no name left.
bool WindowsFileSystem::StampSource(Source* source, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Inspect(source->handle, source->volume, &info) || info.nNumberOfLinks == 0) return false;
  FactsOf(info, facts);
  return true;
}

void WindowsFileSystem::CloseSource(Source* source) {
  CloseHandle(source->handle);
  delete source;
}

// Whether the directory lets a file be added cannot be told without adding
// one; the walk has looked at the destination.
bool WindowsFileSystem::CheckDraft(Dir*, const Entry&, Failure*) { return true; }

bool WindowsFileSystem::WriteDraft(Draft* draft, const char* data, size_t size, Failure* failure) {
  while (size > 0) {
    DWORD written;
    DWORD piece = size > kCopyBytes ? kCopyBytes : static_cast<DWORD>(size);
    if (!WriteFile(draft->handle, data, piece, &written, nullptr) || written == 0)
      return Fail(failure, kCannotWriteReason);
    data += written;
    size -= written;
  }
  return true;
}

bool WindowsFileSystem::CopyIntoDraft(Source* source, Draft* draft, Failure* failure) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBytes]);
  if (!buffer) return OutOfMemory(failure, kCannotWriteReason);
  for (;;) {
    long n = ReadSource(source, buffer.get(), kCopyBytes, failure);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteDraft(draft, buffer.get(), static_cast<size_t>(n), failure)) return false;
  }
}

FileTime WindowsFileSystem::Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeOf(now);
}

bool WindowsFileSystem::TakeSource(HANDLE file, const Dir* dir, const Entry& entry, Source** source,
                                   Failure* failure) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Inspect(file, dir->id.volume, &info)) {
    Fail(failure, kSourceUnreadableReason);
    CloseHandle(file);
    return false;
  }
  FileFacts now;
  FactsOf(info, &now);
  bool same = now.kind == EntryKind::kFile && now.size == entry.facts.size &&
              now.times.write == entry.facts.times.write;
  *source = same ? new (std::nothrow) Source{file, dir->id.volume} : nullptr;
  if (*source) return true;
  CloseHandle(file);
  return same ? OutOfMemory(failure, kSourceUnreadableReason)
              : FailPlainly(failure, kChangedReason);
}

bool WindowsFileSystem::TakeDraft(Dir* dir, const Entry& destination, std::unique_ptr<Draft> made,
                                  Draft** draft, Failure* failure) {
  if (made->handle == INVALID_HANDLE_VALUE)
    return Fail(failure, IsNotFound(GetLastError()) ? kDestinationDirectoryReason
                                                    : kDirectoryNotWritableReason);
  Retain(dir);
  made->dir = dir;
  made->destination = destination;
  made->attributes = 0;
  *draft = made.release();
  return true;
}

bool WindowsFileSystem::SetDraftTimes(Draft* draft, const FileFacts& source, Failure* failure) {
  FILETIME creation = FiletimeOf(source.times.creation);
  FILETIME access = FiletimeOf(source.times.access);
  FILETIME write = FiletimeOf(source.times.write);
  return SetFileTime(draft->handle, &creation, &access, &write) ||
         Fail(failure, kCannotSetTimesReason);
}

void WindowsFileSystem::FreeDraft(Draft* draft) {
  Release(draft->dir);
  delete draft;
}

namespace {

// The root of the drive or share a path starts with, for Windows 95/98,
// which mounts no volume in a folder; null, for the current drive's, where
// the path names none.
const char* DriveOf(const char* path, char* drive) {
  if (path[0] && path[1] == ':') {
    snprintf(drive, MAX_PATH + 1, "%c:\\", path[0]);
    return drive;
  }
  if (path[0] != '\\' || path[1] != '\\') return nullptr;
  // \\server\share\ : the separator after the share's name ends it.
  int separators = 0;
  size_t i = 0;
  while (path[i] && i < MAX_PATH - 1 && (path[i] != '\\' || ++separators < 4)) {
    i += IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] ? 2 : 1;
  }
  snprintf(drive, MAX_PATH + 1, "%.*s\\", static_cast<int>(i), path);
  return drive;
}

}  // namespace

// FAT, FAT32 and exFAT keep local times.
bool KeepsLocalTimesByType(const char* type) {
  return lstrcmpiA(type, "FAT") == 0 || lstrcmpiA(type, "FAT32") == 0 ||
         lstrcmpiA(type, "exFAT") == 0;
}

bool DriveKeepsLocalTimes(const char* path) {
  char drive[MAX_PATH + 1];
  char type[MAX_PATH + 1];
  return GetVolumeInformationA(DriveOf(path, drive), nullptr, 0, nullptr, nullptr, nullptr, type,
                               sizeof(type)) &&
         KeepsLocalTimesByType(type);
}
