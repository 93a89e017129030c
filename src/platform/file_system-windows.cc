// What the two Windows file systems share: facts in the tool's terms,
// paths of directories, reading a source, writing a draft, and the clock.
#include "platform/file_system-windows.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "messages.h"
#include "path.h"
#include "platform/platform-win32.h"

namespace {

const size_t kCopyBytes = 65536;

}  // namespace

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

const char* DirectoryFailure(DWORD error) {
  bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  return taken || IsNotFound(error) ? kDestinationDirectoryReason : kDirectoryNotWritableReason;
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

FileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileFacts facts{};
  facts.kind = KindOf(info.dwFileAttributes, 0);
  facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.times = FileTimes{FileTimeOf(info.ftCreationTime), FileTimeOf(info.ftLastAccessTime),
                          FileTimeOf(info.ftLastWriteTime)};
  facts.attributes = CarriedAttributes(info.dwFileAttributes);
  facts.id = IdOf(info);
  facts.links = info.nNumberOfLinks;
  return facts;
}

// A root named without its separator, as a test may name it, gets one, so
// that a path below it is its path and a name.
bool WindowsDir::SetPathBelow(const Dir* parent, const char* name) {
  const char* above = parent ? parent->path() : "";
  size_t a = strlen(above), b = strlen(name);
  std::unique_ptr<char[]> path(new (std::nothrow) char[a + b + 2]);
  if (!path) return false;
  memcpy(path.get(), above, a);
  memcpy(path.get() + a, name, b);
  path[a + b] = kPathSeparator;
  bool ended =
      b > 0 && (EndsWithChar(name, '\\', IsLeadByte) || name[b - 1] == '/' || name[b - 1] == ':');
  return SetPath(path.get(), a + b + (parent || !ended ? 1 : 0));
}

Status WindowsSource::Read(char* buffer, size_t size, size_t* count) {
  DWORD n;
  *count = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &n, nullptr))
    return LastFailure(kSourceUnreadableReason);
  *count = n;
  return Status();
}

// A file removed while open has no name left. Wine keeps the name of a
// file removed while another holds it open, and a file made again under
// that name is the same one, rewritten: so a source that is no longer as
// it was opened has changed too.
Status WindowsSource::Stamp(FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!inspect_(handle_, volume_, &info) || info.nNumberOfLinks == 0) return Fail(kChangedReason);
  *facts = FactsOf(info);
  return Unchanged(opened_, *facts) ? Status() : Fail(kChangedReason);
}

Status TakeSource(HANDLE file, const Entry& entry, uint64_t volume, InspectCall inspect,
                  Source** source) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!inspect(file, volume, &info)) {
    Status status = LastFailure(kSourceUnreadableReason);
    CloseHandle(file);
    return status;
  }
  FileFacts now = FactsOf(info);
  if (now.kind != EntryKind::kFile || !Unchanged(entry.facts, now)) {
    CloseHandle(file);
    return Fail(kChangedReason);
  }
  *source = new (std::nothrow) WindowsSource(file, volume, inspect, now);
  if (*source) return Status();
  CloseHandle(file);
  return Fail(kSourceUnreadableReason, kOutOfMemoryCause);
}

WindowsDraft::~WindowsDraft() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

Status WindowsDraft::Write(const char* data, size_t size) {
  while (size > 0) {
    DWORD written;
    DWORD piece = size > kCopyBytes ? kCopyBytes : static_cast<DWORD>(size);
    if (!WriteFile(handle_, data, piece, &written, nullptr) || written == 0)
      return LastFailure(kCannotWriteReason);
    data += written;
    size -= written;
    size_ += written;
  }
  return Status();
}

Status WindowsDraft::CopyFrom(Source& source) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBytes]);
  if (!buffer) return Fail(kCannotWriteReason, kOutOfMemoryCause);
  for (;;) {
    size_t n;
    Status status = source.Read(buffer.get(), kCopyBytes, &n);
    if (!status.ok() || n == 0) return status;
    status = Write(buffer.get(), n);
    if (!status.ok()) return status;
  }
}

Status WindowsDraft::SetTimes(const FileFacts& source) {
  FILETIME creation = FiletimeOf(source.times.creation);
  FILETIME access = FiletimeOf(source.times.access);
  FILETIME write = FiletimeOf(source.times.write);
  if (SetFileTime(handle_, &creation, &access, &write)) return Status();
  return LastFailure(kCannotSetTimesReason);
}

FileTime WindowsFileSystem::Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeOf(now);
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
