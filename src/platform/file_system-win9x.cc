// The file system on Windows 95/98, which cannot open a directory, has no
// links, no wide names to speak of and no MoveFileEx: files are reached by
// their paths in the ANSI code page, as short as MAX_PATH.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "messages.h"
#include "path.h"
#include "platform/file_system-win32.h"
#include "platform/file_system-windows.h"
#include "platform/platform-win32.h"

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kListPattern[] = "*.*";

bool FailTooLong(Failure* failure, const char* what) {
  *failure = Failure{what, kNameTooLongCause, 0, false};
  return false;
}

// `dir` + `name` into `path` of MAX_PATH.
bool ComposeIn(const Dir* dir, const char* name, char* path) {
  return ComposePath(path, MAX_PATH, dir->path, name, "");
}

// The pattern that lists `dir`. Where the walk has reached a directory,
// its path fits MAX_PATH, but the pattern may not: the short form of its
// path leaves room, so that what is beyond the limit is named too long
// entry by entry, as the walk names it, never the directory unreadable.
bool ComposePattern(const Dir* dir, char* pattern) {
  if (ComposeIn(dir, kListPattern, pattern)) return true;
  char shortPath[MAX_PATH];
  DWORD length = GetShortPathNameA(dir->path, shortPath, MAX_PATH);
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
  entry->look = Entry::kThere;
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

// Creates a new, empty file in `dir`, never one that exists; `name` gets
// its name. Beside a destination whose path is near the limit, a name
// short enough to fit.
HANDLE CreateSideFile(const Dir* dir, const char* suffix, char* name, char* path) {
  static LONG counter;
  int room = MAX_PATH - 1 - static_cast<int>(strlen(dir->path));
  for (int attempt = 0; attempt < kDraftAttempts; ++attempt) {
    ComposeDraftName(suffix, name, kMaxNameBytes);
    if (static_cast<int>(strlen(name)) > room &&
        !ComposeShortName(static_cast<unsigned>(InterlockedIncrement(&counter)), room, name)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    ComposeIn(dir, name, path);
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

// Whether `dir` holds another name that the system takes for `name`,
// differing in case alone: a case-sensitive share seen from Windows.
// Renaming to a name it holds finds that other file.
bool HasTwinInCase(const Dir* dir, const char* name) {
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

// The file at `path` as one look finds it, or false with the last error.
bool LookAt(const char* path, Entry* entry) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  FillEntry(data, entry);
  return true;
}

class Win9x final : public WindowsFileSystem {
 public:
  RootStatus OpenRoot(const char* root, Dir** dir) override;
  ListResult List(Dir* dir, EntrySink sink, void* context, Failure* failure) override;
  void Examine(Dir* dir, Entry* entry) override;
  bool OpenChild(Dir* dir, const Entry& entry, Dir** child, Failure* failure) override;
  bool MakeChild(Dir* dir, const char* name, const FileFacts& like, Dir** child,
                 Failure* failure) override;
  bool StillInPlace(Dir* dir, Failure* failure) override;
  bool OpenSource(Dir* dir, const Entry& entry, Source** source, Failure* failure) override;
  bool BeginDraft(Dir* dir, const Entry& destination, Source* source, Draft** draft,
                  Failure* failure) override;
  bool SealDraft(Draft* draft, const FileFacts& source, Failure* failure) override;
  bool CommitDraft(Draft* draft, CommitMode mode, Failure* failure) override;
  void AbandonDraft(Draft* draft) override;
  bool RemoveLeftover(Dir* dir, const Entry& entry, Failure* failure) override;
  bool KeepsLocalTimes(const Dir* root) override { return DriveKeepsLocalTimes(root->path); }

 protected:
  bool Inspect(HANDLE file, uint64_t, BY_HANDLE_FILE_INFORMATION* info) override {
    return GetFileInformationByHandle(file, info) != 0;
  }

 private:
  // A handle on the directory `name` of `dir`, there now.
  bool TakeChild(Dir* dir, const char* name, Dir** child, Failure* failure);

  // Moves the draft over the destination, which is there.
  bool Replace(Draft* draft, const char* draftPath, const char* finalPath, Failure* failure);

  // The wide listing names the characters the code page lacks; Windows
  // 95/98 has the wide calls in name only, and says so, and then the listing
  // is in the code page, with '?' for such characters.
  bool narrowListing_ = false;
};

// A file is only found without the separator that ends every root.
RootStatus Win9x::OpenRoot(const char* root, Dir** dir) {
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
    return IsNotFound(GetLastError()) ? RootStatus::kMissing : RootStatus::kUnreadable;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return RootStatus::kNotDirectory;
  FileId id;
  if (!GetPathId(root, &id)) return RootStatus::kUnreadable;
  *dir = NewDir(nullptr, root, INVALID_HANDLE_VALUE, id, false);
  return *dir ? RootStatus::kOpened : RootStatus::kUnreadable;
}

ListResult Win9x::List(Dir* dir, EntrySink sink, void* context, Failure* failure) {
  char pattern[MAX_PATH];
  if (!ComposePattern(dir, pattern)) {
    FailTooLong(failure, kCannotExamine);
    return ListResult::kUnreadable;
  }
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
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return ListResult::kListed;
    *failure = LastFailure(kCannotExamine);
    return ListResult::kUnreadable;
  }
  ListResult result = ListResult::kListed;
  do {
    if (narrowListing_) {
      snprintf(entry.name, sizeof(entry.name), "%s", narrow.cFileName);
      FillEntry(narrow, &entry);
    } else {
      SpellExactly(wide.cFileName, entry.name, sizeof(entry.name));
      FillEntry(wide, &entry);
    }
    if (!IsDots(entry.name) && !sink(context, entry)) {
      result = ListResult::kOutOfMemory;
      break;
    }
  } while (narrowListing_ ? FindNextFileA(find, &narrow) : FindNextFileW(find, &wide));
  if (result == ListResult::kListed && GetLastError() != ERROR_NO_MORE_FILES) {
    *failure = LastFailure(kCannotExamine);
    result = ListResult::kUnreadable;
  }
  FindClose(find);
  return result;
}

void Win9x::Examine(Dir* dir, Entry* entry) {
  char path[MAX_PATH];
  if (!ComposeIn(dir, entry->name, path)) {
    entry->look = Entry::kUnexamined;
    FailTooLong(&entry->failure, kCannotExamine);
  } else if (!LookAt(path, entry)) {
    entry->look = IsNotFound(GetLastError()) ? Entry::kAbsent : Entry::kUnexamined;
    entry->failure = LastFailure(kCannotExamine);
  }
}

bool Win9x::TakeChild(Dir* dir, const char* name, Dir** child, Failure* failure) {
  char path[MAX_PATH];
  if (!ComposePath(path, MAX_PATH, dir->path, name, "\\"))
    return FailTooLong(failure, kCannotExamine);
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(failure, kCannotExamine);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailPlainly(failure, kChangedReason);
  FileId id;
  if (!GetPathId(path, &id)) return Fail(failure, kCannotExamine);
  *child = NewDir(dir, name, INVALID_HANDLE_VALUE, id, false);
  return *child || OutOfMemory(failure, kCannotExamine);
}

bool Win9x::OpenChild(Dir* dir, const Entry& entry, Dir** child, Failure* failure) {
  return TakeChild(dir, entry.name, child, failure);
}

bool Win9x::MakeChild(Dir* dir, const char* name, const FileFacts&, Dir** child, Failure* failure) {
  char path[MAX_PATH];
  if (!ComposeIn(dir, name, path)) return FailTooLong(failure, kDirectoryNotWritableReason);
  if (!CreateDirectoryA(path, nullptr)) return Fail(failure, kDirectoryNotWritableReason);
  return TakeChild(dir, name, child, failure);
}

// With no links and no handle on a directory, a path is all there is.
bool Win9x::StillInPlace(Dir*, Failure*) { return true; }

bool Win9x::OpenSource(Dir* dir, const Entry& entry, Source** source, Failure* failure) {
  if (entry.facts.kind != EntryKind::kFile) return FailPlainly(failure, kSourceNotRegularReason);
  char path[MAX_PATH];
  if (!ComposeIn(dir, entry.name, path)) return FailTooLong(failure, kSourceUnreadableReason);
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(failure, kSourceUnreadableReason);
  return TakeSource(file, dir, entry, source, failure);
}

bool Win9x::BeginDraft(Dir* dir, const Entry& destination, Source*, Draft** draft,
                       Failure* failure) {
  char path[MAX_PATH];
  if (!ComposeIn(dir, destination.name, path))
    return FailPlainly(failure, kDestinationTooLongReason);
  std::unique_ptr<Draft> made(new (std::nothrow) Draft);
  if (!made) return OutOfMemory(failure, kCannotWriteReason);
  made->handle = CreateSideFile(dir, "", made->name, path);
  return TakeDraft(dir, destination, std::move(made), draft, failure);
}

// Windows 95/98 sets attributes by path alone, so the draft is closed
// first; with no links, its path is the draft.
bool Win9x::SealDraft(Draft* draft, const FileFacts& source, Failure* failure) {
  if (!SetDraftTimes(draft, source, failure)) return false;
  HANDLE file = draft->handle;
  draft->handle = INVALID_HANDLE_VALUE;
  if (!CloseHandle(file)) return Fail(failure, kCannotWriteReason);
  char path[MAX_PATH];
  ComposeIn(draft->dir, draft->name, path);
  if (!SetFileAttributesA(path, source.attributes ? source.attributes : FILE_ATTRIBUTE_NORMAL))
    return Fail(failure, kCannotSetAttributesReason);
  draft->attributes = source.attributes;
  return true;
}

// Windows 95/98 cannot rename over a file. The old file is moved aside
// first and put back if the new one cannot take its place, so the
// destination is never lost. Putting it back can only fail where its name
// is taken meanwhile, as a twin in case takes it; so nothing is moved then.
bool Win9x::Replace(Draft* draft, const char* draftPath, const char* finalPath, Failure* failure) {
  Entry now;
  if (!LookAt(finalPath, &now)) {
    if (IsNotFound(GetLastError())) return FailPlainly(failure, kChangedReason);
    return Fail(failure, kCannotExamineDestinationReason);
  }
  if (!SameFacts(draft->destination.facts, now.facts)) return FailPlainly(failure, kChangedReason);
  if (HasTwinInCase(draft->dir, draft->destination.name))
    return FailPlainly(failure, kTwinInCaseReason);
  char asideName[kMaxNameBytes];
  char asidePath[MAX_PATH];
  HANDLE aside = CreateSideFile(draft->dir, "-old", asideName, asidePath);
  if (aside == INVALID_HANDLE_VALUE) return Fail(failure, kCannotReplaceReason);
  CloseHandle(aside);
  DeleteFileA(asidePath);
  if (!MoveFileA(finalPath, asidePath)) return Fail(failure, kCannotReplaceReason);
  if (!MoveFileA(draftPath, finalPath)) {
    Fail(failure, kCannotReplaceReason);
    MoveFileA(asidePath, finalPath);
    return false;
  }
  DeleteFileA(asidePath);
  return true;
}

// A new file takes the destination's place only while nothing is there.
bool Win9x::CommitDraft(Draft* draft, CommitMode mode, Failure* failure) {
  char draftPath[MAX_PATH];
  char finalPath[MAX_PATH];
  ComposeIn(draft->dir, draft->name, draftPath);
  bool done = ComposeIn(draft->dir, draft->destination.name, finalPath) ||
              FailPlainly(failure, kDestinationTooLongReason);
  if (done && mode == CommitMode::kReplace) {
    done = Replace(draft, draftPath, finalPath, failure);
  } else if (done && !MoveFileA(draftPath, finalPath)) {
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      FailPlainly(failure, kAppearedReason);
    } else {
      Fail(failure, kCannotReplaceReason);
    }
    done = false;
  }
  if (!done) {
    AbandonDraft(draft);
    return false;
  }
  FreeDraft(draft);
  return true;
}

// The draft may already carry the source's read-only attribute.
void Win9x::AbandonDraft(Draft* draft) {
  if (draft->handle != INVALID_HANDLE_VALUE) CloseHandle(draft->handle);
  char path[MAX_PATH];
  if (ComposeIn(draft->dir, draft->name, path)) DeleteEvenReadOnly(path);
  FreeDraft(draft);
}

// Only a regular file of one name: a share can hold hard links, and
// removing one would clear another file's attributes. With no handle to
// remove through, the file is asked through one and then removed by its
// path, as 95/98 can do no better.
bool Win9x::RemoveLeftover(Dir* dir, const Entry& entry, Failure* failure) {
  char path[MAX_PATH];
  if (!ComposeIn(dir, entry.name, path)) return FailTooLong(failure, kCannotRemove);
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(failure, kCannotRemove);
  BY_HANDLE_FILE_INFORMATION info;
  bool asked = Inspect(file, 0, &info);
  if (!asked) *failure = LastFailure(kCannotRemove);
  CloseHandle(file);
  if (!asked) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks != 1) {
    *failure = Failure{kCannotRemove, kNotRegularCause, 0, false};
    return false;
  }
  return DeleteEvenReadOnly(path) || Fail(failure, kCannotRemove);
}

}  // namespace

FileSystem* Win9xFileSystem() {
  static Win9x system;
  return &system;
}
