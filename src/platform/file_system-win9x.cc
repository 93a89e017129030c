// The file system on Windows 95/98, which cannot open a directory, has no
// links, no wide names to speak of and no MoveFileEx: files are reached by
// their paths in the ANSI code page, as short as MAX_PATH.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "messages.h"
#include "path.h"
#include "platform/file_system-win32.h"
#include "platform/file_system-windows.h"
#include "platform/platform-win32.h"

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kListPattern[] = "*.*";

Status FailTooLong(const char* what) { return Fail(what, kNameTooLongCause); }

// `dir` + `name` into `path` of MAX_PATH.
bool ComposeIn(const Dir& dir, const char* name, char* path) {
  return ComposePath(path, MAX_PATH, dir.path(), name, "");
}

// The pattern that lists `dir`. Where the walk has reached a directory,
// its path fits MAX_PATH, but the pattern may not: the short form of its
// path leaves room, so that what is beyond the limit is named too long
// entry by entry, as the walk names it, never the directory unreadable.
bool ComposePattern(const Dir& dir, char* pattern) {
  if (ComposeIn(dir, kListPattern, pattern)) return true;
  char shortPath[MAX_PATH];
  DWORD length = GetShortPathNameA(dir.path(), shortPath, MAX_PATH);
  return length > 0 && length < static_cast<DWORD>(MAX_PATH) &&
         ComposePath(pattern, MAX_PATH, shortPath, kListPattern, "");
}

// The folder that SUBST maps `drive` to, in short form and without its
// final separator; false for a drive that is a device of its own. SUBST
// names the drive "\\??\\<folder>" in the list QueryDosDevice reads.
bool GetSubstFolder(char drive, char* folder) {
  const char name[] = {drive, ':', '\0'};
  char target[MAX_PATH];
  if (!QueryDosDeviceA(name, target, MAX_PATH) || strncmp(target, "\\??\\", 4) != 0) return false;
  DWORD length = GetShortPathNameA(target + 4, folder, MAX_PATH);
  if (length == 0 || length >= static_cast<DWORD>(MAX_PATH)) return false;
  if (EndsWithChar(folder, '\\', IsLeadByte)) folder[length - 1] = '\0';
  return true;
}

// A directory is told by its full path in short form and upper case,
// hashed: any other path that reaches it, relative, long, in another case
// or through a drive that SUBST maps to a folder, gives the same. A root
// inside the other through such a drive is then found where the walk meets
// it, as on NT.
bool GetPathId(const char* path, FileId* id) {
  char full[MAX_PATH];
  char canonical[2 * MAX_PATH];
  char* name;
  DWORD length = GetFullPathNameA(path, MAX_PATH, full, &name);
  if (length == 0 || length >= static_cast<DWORD>(MAX_PATH)) return false;
  length = GetShortPathNameA(full, canonical, MAX_PATH);
  if (length == 0 || length >= static_cast<DWORD>(MAX_PATH)) return false;
  char folder[MAX_PATH];
  if (canonical[1] == ':' && GetSubstFolder(canonical[0], folder)) {
    char resolved[sizeof(canonical)];
    if (!ComposePath(resolved, sizeof(resolved), folder, canonical + 2, "")) return false;
    length = static_cast<DWORD>(strlen(resolved));
    memcpy(canonical, resolved, length + 1);
  }
  if (length > 3 && EndsWithChar(canonical, '\\', IsLeadByte)) canonical[--length] = '\0';
  CharUpperBuffA(canonical, length);
  uint64_t hash = 14695981039346656037ull;
  for (DWORD i = 0; i < length; ++i)
    hash = (hash ^ static_cast<unsigned char>(canonical[i])) * 1099511628211ull;
  id->volume = 0;
  id->index = hash;
  return true;
}

template <typename FindData>
void FillEntry(const FindData& data, Entry* entry) {
  entry->presence = Presence::kPresent;
  entry->examined = true;
  entry->facts = FileFacts{};
  // 95/98 have no reparse points; under Wine the reserved word is no tag.
  entry->facts.kind = KindOf(data.dwFileAttributes, 0);
  entry->facts.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  entry->facts.times = FileTimes{FileTimeOf(data.ftCreationTime), FileTimeOf(data.ftLastAccessTime),
                                 FileTimeOf(data.ftLastWriteTime)};
  entry->facts.attributes = CarriedAttributes(data.dwFileAttributes);
}

bool IsDots(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// `~<n>`, `n` in base 36 with its last digit first, cut to `room` bytes: a
// name of no dot, so of neither file class, that IsTemporaryName knows.
bool ComposeShortName(unsigned n, int room, char* name) {
  if (room < 2) return false;
  int length = 0;
  name[length++] = '~';
  do {
    name[length++] = kDigits[n % 36];
    n /= 36;
  } while (n > 0 && length < room);
  name[length] = '\0';
  return true;
}

bool DeleteEvenReadOnly(const char* path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path) != 0;
}

// Whether `dir` holds another name that the system takes for `name`,
// differing in case alone: a case-sensitive share seen from Windows.
// Renaming to a name it holds finds that other file.
bool HasTwinInCase(const Dir& dir, const char* name) {
  char pattern[MAX_PATH];
  if (!ComposePattern(dir, pattern)) return false;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  int same = 0;
  do same += lstrcmpiA(data.cFileName, name) == 0;
  while (FindNextFileA(find, &data));
  FindClose(find);
  return same > 1;
}

// The one look at `entry` of `dir`, by its path.
Status LookAt(const Dir& dir, Entry* entry) {
  char path[MAX_PATH];
  WIN32_FIND_DATAA data;
  HANDLE find = INVALID_HANDLE_VALUE;
  entry->failure = Failure{};
  if (ComposeIn(dir, entry->name, path)) find = FindFirstFileA(path, &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    FillEntry(data, entry);
    return Status();
  }
  entry->examined = false;
  entry->facts = FileFacts{};
  if (find == INVALID_HANDLE_VALUE && IsNotFound(GetLastError())) {
    entry->presence = Presence::kAbsent;
    return Status();
  }
  entry->presence = Presence::kUnexamined;
  bool fits = ComposeIn(dir, entry->name, path);
  entry->failure = fits ? LastFailure(kCannotExamine) : FailTooLong(kCannotExamine).failure();
  return entry->failure;
}

bool Inspect(HANDLE file, uint64_t, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(file, info) != 0;
}

// With no links and no handle on a directory, a path is all there is.
class Win9xDir final : public WindowsDir {
 public:
  static Win9xDir* New(const Dir* parent, const char* name, const FileId& id) {
    Win9xDir* dir = new (std::nothrow) Win9xDir(id);
    if (dir && !dir->SetPathBelow(parent, name)) {
      dir->Release();
      return nullptr;
    }
    if (dir) dir->parent_ = parent != nullptr;
    return dir;
  }

  // Another directory put at its path cannot be told from it; one that
  // has gone from there has moved.
  Status CheckInPlace() override {
    char bare[MAX_PATH];
    size_t length = strlen(path());
    if (!parent_ || length >= sizeof(bare)) return Status();
    memcpy(bare, path(), length - 1);
    bare[length - 1] = '\0';
    DWORD attributes = GetFileAttributesA(bare);
    bool there = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return there ? Status() : Fail(kDirectoryMovedReason);
  }

 private:
  explicit Win9xDir(const FileId& id) : WindowsDir(id) {}

  bool parent_ = false;  // a root is where the user named it
};

class Win9x;

// The draft, reached by its path once sealed: with no links, its path is
// the draft.
// 95/98 has no file ids, so the draft's is made up: a look gives it to a
// file only while that file is what the tool sealed, its size, write time
// (as FAT keeps it, to two seconds) and attributes, and another file put
// at the draft's name, on a share, is never taken for the draft.
class Win9xDraft final : public WindowsDraft {
 public:
  Win9xDraft(Win9x* fs, Dir* dir, const Entry& destination, const char* name, HANDLE handle,
             uint64_t token)
      : WindowsDraft(dir, destination, name, FileId{0, token}, handle), fs_(fs), token_(token) {}

  Status SealFile(const FileFacts& source) override;
  Status Look(const char* name, Entry* look) override {
    snprintf(look->name, sizeof(look->name), "%s", name);
    Status status = LookAt(*dir(), look);
    if (sealed_ && IsPresent(*look, EntryKind::kFile)) {
      const FileTime kTwoSeconds = 20000000;
      FileTime at = look->facts.times.write, was = sealedWrite_;
      bool same = look->facts.size == size_ && look->facts.attributes == sealedAttributes_ &&
                  (at > was ? at - was : was - at) <= kTwoSeconds;
      look->facts.id = FileId{0, same ? token_ : token_ + 1};
    }
    return status;
  }
  Status Move(CommitMode mode, bool* exchanged) override;
  void Undo(CommitMode mode, bool) override;
  void RemoveName(const char* name) override;

 private:
  // Moves the draft over the destination, which is there.
  Status Replace(const char* draftPath, const char* finalPath);

  Win9x* fs_;       // for the name of the file moved aside
  uint64_t token_;  // even, never 0
  bool sealed_ = false;
  FileTime sealedWrite_ = 0;
  uint32_t sealedAttributes_ = 0;
};

// A leftover, asked through a handle and removed by its path, as 95/98 can
// do no better: the handle is closed first, as 95/98 removes no open file.
class Win9xLeftover final : public Leftover {
 public:
  Win9xLeftover(const char* path, const BY_HANDLE_FILE_INFORMATION& info) : facts_(FactsOf(info)) {
    snprintf(path_, sizeof(path_), "%s", path);
  }

  const FileFacts& facts() const override { return facts_; }
  Status Remove() override {
    return DeleteEvenReadOnly(path_) ? Status() : Status(LastFailure(kCannotRemove));
  }

 private:
  char path_[MAX_PATH];
  FileFacts facts_;
};

class Win9x final : public WindowsFileSystem {
 public:
  Status OpenRoot(const char* root, Dir** dir) override;
  Status List(Dir& dir, EntrySink sink, void* context) override;
  Status Examine(Dir& dir, Entry* entry) override { return LookAt(dir, entry); }
  Status OpenChild(Dir& dir, const Entry& entry, Dir** child) override {
    return TakeChild(dir, entry.name, child);
  }
  Status OpenSource(Dir& dir, const Entry& entry, Source** source) override;
  bool KeepsLocalTimes(const Dir& root) override { return DriveKeepsLocalTimes(root.path()); }

  Status MakeDirectory(Dir& dir, const char* name) override;
  Status SetUpDirectory(Dir& dir, const char* name, const FileFacts&, Dir** child) override {
    return TakeChild(dir, name, child);
  }
  Status RemoveDirectory(Dir& dir, const char* name) override {
    char path[MAX_PATH];
    if (!ComposeIn(dir, name, path)) return FailTooLong(kCannotRemove);
    if (::RemoveDirectoryA(path)) return Status();
    if (GetLastError() == ERROR_DIR_NOT_EMPTY) return Fail(kCannotRemove, kNotEmptyCause);
    return LastFailure(kCannotRemove);
  }
  void NameDraft(const Dir& dir, const Entry& destination, int attempt, char* name) override;
  Status CreateDraft(Dir& dir, const char* name, const Entry& destination, Draft** draft,
                     bool* taken) override;
  Status OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) override;

 private:
  // A handle on the directory `name` of `dir`, there now.
  Status TakeChild(Dir& dir, const char* name, Dir** child);

  // The wide listing names the characters the code page lacks; Windows
  // 95/98 has the wide calls in name only, and says so, and then the listing
  // is in the code page, with '?' for such characters.
  bool narrowListing_ = false;
};

// A file is only found without the separator that ends every root.
Status Win9x::OpenRoot(const char* root, Dir** dir) {
  *dir = nullptr;
  DWORD attributes = GetFileAttributesA(root);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    char bare[MAX_PATH];
    size_t length = strlen(root);
    memcpy(bare, root, length - 1);
    bare[length - 1] = '\0';
    attributes = GetFileAttributesA(bare);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return IsNotFound(GetLastError()) ? Fail(kRootMissingLine) : LastFailure(kUnreadableDirLine);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(kRootNotDirectoryLine);
  FileId id;
  if (!GetPathId(root, &id)) return LastFailure(kUnreadableDirLine);
  *dir = Win9xDir::New(nullptr, root, id);
  return *dir ? Status() : Fail(kUnreadableDirLine, kOutOfMemoryCause);
}

Status Win9x::List(Dir& dir, EntrySink sink, void* context) {
  char pattern[MAX_PATH];
  if (!ComposePattern(dir, pattern)) return FailTooLong(kCannotExamine);
  Entry entry{};
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW wide;
  WIN32_FIND_DATAA narrow;
  if (!narrowListing_) {
    WCHAR widePattern[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, pattern, -1, widePattern, MAX_PATH))
      find = FindFirstFileW(widePattern, &wide);
    narrowListing_ = find == INVALID_HANDLE_VALUE && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (narrowListing_) find = FindFirstFileA(pattern, &narrow);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root may hold nothing, not even ".".
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return Status();
    return LastFailure(kCannotExamine);
  }
  Status status;
  do {
    if (narrowListing_) {
      snprintf(entry.name, sizeof(entry.name), "%s", narrow.cFileName);
      FillEntry(narrow, &entry);
    } else {
      SpellExactly(wide.cFileName, entry.name, sizeof(entry.name));
      FillEntry(wide, &entry);
    }
    if (!IsDots(entry.name) && !sink(context, entry)) {
      status = Fail(kCannotExamine, kOutOfMemoryCause);
      break;
    }
  } while (narrowListing_ ? FindNextFileA(find, &narrow) : FindNextFileW(find, &wide));
  if (status.ok() && GetLastError() != ERROR_NO_MORE_FILES) status = LastFailure(kCannotExamine);
  FindClose(find);
  return status;
}

Status Win9x::TakeChild(Dir& dir, const char* name, Dir** child) {
  *child = nullptr;
  // Its path ends in the separator, but a file is found only without it.
  char path[MAX_PATH];
  if (!ComposePath(path, MAX_PATH, dir.path(), name, "\\")) return FailTooLong(kCannotExamine);
  ComposeIn(dir, name, path);
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastFailure(kCannotExamine);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(kChangedReason);
  FileId id;
  if (!GetPathId(path, &id)) return LastFailure(kCannotExamine);
  *child = Win9xDir::New(&dir, name, id);
  return *child ? Status() : Fail(kCannotExamine, kOutOfMemoryCause);
}

Status Win9x::MakeDirectory(Dir& dir, const char* name) {
  char path[MAX_PATH];
  if (!ComposeIn(dir, name, path)) return FailTooLong(kDirectoryNotWritableReason);
  if (CreateDirectoryA(path, nullptr)) return Status();
  return LastFailure(DirectoryFailure(GetLastError()));
}

Status Win9x::OpenSource(Dir& dir, const Entry& entry, Source** source) {
  *source = nullptr;
  if (entry.facts.kind != EntryKind::kFile) return Fail(kSourceNotRegularReason);
  char path[MAX_PATH];
  if (!ComposeIn(dir, entry.name, path)) return FailTooLong(kSourceUnreadableReason);
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFailure(kSourceUnreadableReason);
  return TakeSource(file, entry, 0, Inspect, source);
}

// Beside a destination whose path is near the limit, a name short enough
// to fit.
void Win9x::NameDraft(const Dir& dir, const Entry& destination, int attempt, char* name) {
  static LONG counter;
  FileSystem::NameDraft(dir, destination, attempt, name);
  int room = MAX_PATH - 1 - static_cast<int>(strlen(dir.path()));
  if (static_cast<int>(strlen(name)) > room)
    ComposeShortName(static_cast<unsigned>(InterlockedIncrement(&counter)), room, name);
}

Status Win9x::CreateDraft(Dir& dir, const char* name, const Entry& destination, Draft** draft,
                          bool* taken) {
  char path[MAX_PATH];
  if (!ComposeIn(dir, destination.name, path)) return Fail(kDestinationTooLongReason);
  if (!ComposeIn(dir, name, path))
    return FailureOf(kDirectoryNotWritableReason, ERROR_FILENAME_EXCED_RANGE);
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS;
    return FailureOf(IsNotFound(error) ? kDestinationDirectoryReason : kDirectoryNotWritableReason,
                     error);
  }
  static LONG drafts;
  uint64_t token = 2 * static_cast<uint64_t>(static_cast<ULONG>(InterlockedIncrement(&drafts)));
  *draft = new (std::nothrow) Win9xDraft(this, &dir, destination, name, file, token);
  if (*draft) return Status();
  CloseHandle(file);
  DeleteFileA(path);
  return Fail(kCannotWriteReason, kOutOfMemoryCause);
}

// A share can hold hard links: the handle tells how many names the file
// has, for the rule that only a file of one name is removed.
Status Win9x::OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) {
  char path[MAX_PATH];
  if (!ComposeIn(dir, entry.name, path)) return FailTooLong(kCannotRemove);
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFailure(kCannotRemove);
  BY_HANDLE_FILE_INFORMATION info;
  bool asked = Inspect(file, 0, &info);
  Status status = asked ? Status() : Status(LastFailure(kCannotRemove));
  CloseHandle(file);
  if (!status.ok()) return status;
  *leftover = new (std::nothrow) Win9xLeftover(path, info);
  return *leftover ? Status() : Fail(kCannotRemove, kOutOfMemoryCause);
}

// Windows 95/98 sets attributes by path alone, so the draft is closed
// first.
Status Win9xDraft::SealFile(const FileFacts& source) {
  Status status = SetTimes(source);
  if (!status.ok()) return status;
  HANDLE file = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  if (!CloseHandle(file)) return LastFailure(kCannotWriteReason);
  char path[MAX_PATH];
  ComposeIn(*dir(), name(), path);
  if (!SetFileAttributesA(path, source.attributes ? source.attributes : FILE_ATTRIBUTE_NORMAL))
    return LastFailure(kCannotSetAttributesReason);
  sealed_ = true;
  sealedWrite_ = source.times.write;
  sealedAttributes_ = source.attributes;
  return Status();
}

// A new file takes the destination's place only while nothing is there.
Status Win9xDraft::Move(CommitMode mode, bool* exchanged) {
  *exchanged = false;
  char draftPath[MAX_PATH];
  char finalPath[MAX_PATH];
  ComposeIn(*dir(), name(), draftPath);
  if (!ComposeIn(*dir(), destination().name, finalPath)) return Fail(kDestinationTooLongReason);
  if (mode == CommitMode::kReplace) return Replace(draftPath, finalPath);
  if (MoveFileA(draftPath, finalPath)) return Status();
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Fail(kAppearedReason);
  // Its directory moved away takes the draft with it, out of reach.
  Status moved = dir()->CheckInPlace();
  return moved.ok() ? Status(FailureOf(kCannotReplaceReason, error)) : moved;
}

// Windows 95/98 cannot rename over a file. The old file is moved aside
// first and put back if the new one cannot take its place, so the
// destination is never lost. Putting it back can only fail where its name
// is taken meanwhile, as a twin in case takes it; so nothing is moved then.
Status Win9xDraft::Replace(const char* draftPath, const char* finalPath) {
  if (HasTwinInCase(*dir(), destination().name)) return Fail(kTwinInCaseReason);
  char asideName[kMaxNameBytes];
  char asidePath[MAX_PATH];
  HANDLE aside = INVALID_HANDLE_VALUE;
  for (int attempt = 0; aside == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    fs_->NameDraft(*dir(), destination(), attempt, asideName);
    if (!ComposeIn(*dir(), asideName, asidePath)) break;
    aside = CreateFileA(asidePath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (aside == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (aside == INVALID_HANDLE_VALUE) return LastFailure(kCannotReplaceReason);
  CloseHandle(aside);
  DeleteFileA(asidePath);
  if (!MoveFileA(finalPath, asidePath))
    return IsNotFound(GetLastError()) ? Fail(kChangedReason) : LastFailure(kCannotReplaceReason);
  // What went aside is looked at once more: an edit made since the
  // commit's look goes back.
  Entry set{};
  snprintf(set.name, sizeof(set.name), "%s", asideName);
  if (!LookAt(*dir(), &set).ok() || !IsPresent(set, EntryKind::kFile) ||
      !Unchanged(destination().facts, set.facts)) {
    MoveFileA(asidePath, finalPath);
    return Fail(kChangedReason);
  }
  if (!MoveFileA(draftPath, finalPath)) {
    Status status = LastFailure(kCannotReplaceReason);
    MoveFileA(asidePath, finalPath);
    return status;
  }
  DeleteEvenReadOnly(asidePath);
  return Status();
}

// A new file goes back to the draft's name, for its removal; a replaced
// one is gone.
void Win9xDraft::Undo(CommitMode mode, bool) {
  char draftPath[MAX_PATH];
  char finalPath[MAX_PATH];
  if (mode == CommitMode::kNew && ComposeIn(*dir(), name(), draftPath) &&
      ComposeIn(*dir(), destination().name, finalPath))
    MoveFileA(finalPath, draftPath);
}

// The draft may already carry the source's read-only attribute.
void Win9xDraft::RemoveName(const char* name) {
  if (handle_ != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  char path[MAX_PATH];
  if (ComposeIn(*dir(), name, path)) DeleteEvenReadOnly(path);
}

}  // namespace

FileSystem* Win9xFileSystem() {
  static Win9x system;
  return &system;
}
