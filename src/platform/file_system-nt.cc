// The file system on the NT family: every file and directory is opened by
// its name relative to the handle of its directory (NtCreateFile with a root
// directory), never by a path, and no reparse point that stands for another
// name (symbolic link, junction, mount point) is followed beneath a root.
// Only the root is reached by its path, as Windows resolves it; so no path
// has a length limit of its own, and a deep tree syncs whatever its length.
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "messages.h"
#include "platform/file_system-win32.h"
#include "platform/file_system-windows.h"
#include "platform/platform-win32.h"

namespace {

const ULONG kListBytes = 65536;

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory beneath a root is held sharing no removal: while the tool
// holds it, and so every directory above the one it works in, no program
// can rename or remove it, which takes a handle with DELETE access.
const ULONG kShareAllButRemoval = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
const ULONG kDirectoryOptions = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
const ULONG kFileOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;

// winternl.h's values clash with windows.h's; these are the ones used here.
const NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
const NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
const NTSTATUS kStatusNameCollision = static_cast<NTSTATUS>(0xC0000035);

bool IsDirectoryInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
         FILE_ATTRIBUTE_DIRECTORY;
}

// A name of the listing, or one the other side gave, as Windows stores it.
// The listing spells only what converts back exactly.
bool WideName(const char* name, WCHAR* wide) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, kMaxNameBytes) > 0;
}

// The calls of ntdll, looked up: Windows 95/98 has none of them, and would
// not start a program that imports them.
struct NtCalls {
  typedef NTSTATUS(NTAPI* CreateCall)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  typedef NTSTATUS(NTAPI* QueryDirectoryCall)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                              PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                              BOOLEAN);
  typedef NTSTATUS(NTAPI* InformationCall)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                           FILE_INFORMATION_CLASS);
  typedef ULONG(NTAPI* StatusToErrorCall)(NTSTATUS);

  CreateCall createFile;
  QueryDirectoryCall queryDirectoryFile;
  InformationCall setInformationFile;
  InformationCall queryInformationFile;
  StatusToErrorCall statusToError;

  template <typename Call>
  static void Find(HMODULE module, const char* name, Call* call) {
    *call = module ? reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                   : nullptr;
  }

  bool Load() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    Find(ntdll, "NtCreateFile", &createFile);
    Find(ntdll, "NtQueryDirectoryFile", &queryDirectoryFile);
    Find(ntdll, "NtSetInformationFile", &setInformationFile);
    Find(ntdll, "NtQueryInformationFile", &queryInformationFile);
    Find(ntdll, "RtlNtStatusToDosError", &statusToError);
    return createFile && queryDirectoryFile && setInformationFile && queryInformationFile &&
           statusToError;
  }
};

NtCalls nt;  // loaded before any file system call

// Makes `status` the last error, and is whether it is a success.
bool Succeeded(NTSTATUS status) {
  SetLastError(status >= 0 ? ERROR_SUCCESS : nt.statusToError(status));
  return status >= 0;
}

// Opens `name` relative to `root` as NtCreateFile does, without regard to
// case as every Win32 call, for synchronous reads and writes. The last
// error is set to the system's reason.
bool OpenAt(HANDLE root, const WCHAR* name, ACCESS_MASK access, ULONG share, ULONG disposition,
            ULONG options, HANDLE* file) {
  UNICODE_STRING string;
  string.Buffer = const_cast<WCHAR*>(name);
  string.Length = static_cast<USHORT>(wcslen(name) * sizeof(WCHAR));
  string.MaximumLength = string.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  *file = INVALID_HANDLE_VALUE;
  return Succeeded(nt.createFile(file, access | SYNCHRONIZE, &attributes, &io, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, share, disposition,
                                 options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0));
}

bool OpenAt(HANDLE root, const char* name, ACCESS_MASK access, ULONG share, ULONG disposition,
            ULONG options, HANDLE* file) {
  WCHAR wide[kMaxNameBytes];
  *file = INVALID_HANDLE_VALUE;
  return WideName(name, wide) && OpenAt(root, wide, access, share, disposition, options, file);
}

// Without asking the volume, which GetFileInformationByHandle does, and
// Wine answers by looking at every folder up to the drive's root: every
// file beneath a root is on its volume, as no link or mount point is
// followed.
bool Inspect(HANDLE file, uint64_t volume, BY_HANDLE_FILE_INFORMATION* info) {
  FILE_BASIC_INFORMATION basic;
  FILE_STANDARD_INFORMATION standard;
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io;
  if (!Succeeded(nt.queryInformationFile(file, &io, &basic, sizeof(basic), FileBasicInformation)) ||
      !Succeeded(nt.queryInformationFile(file, &io, &standard, sizeof(standard),
                                         FileStandardInformation)) ||
      !Succeeded(
          nt.queryInformationFile(file, &io, &internal, sizeof(internal), FileInternalInformation)))
    return false;
  FILE_ATTRIBUTE_TAG_INFORMATION tag{basic.FileAttributes, 0};
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !Succeeded(
          nt.queryInformationFile(file, &io, &tag, sizeof(tag), FileAttributeTagInformation)))
    return false;
  *info = BY_HANDLE_FILE_INFORMATION{};
  info->dwFileAttributes = IsLink(basic.FileAttributes, tag.ReparseTag)
                               ? basic.FileAttributes
                               : basic.FileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
  info->ftCreationTime = FiletimeOf(static_cast<FileTime>(basic.CreationTime.QuadPart));
  info->ftLastAccessTime = FiletimeOf(static_cast<FileTime>(basic.LastAccessTime.QuadPart));
  info->ftLastWriteTime = FiletimeOf(static_cast<FileTime>(basic.LastWriteTime.QuadPart));
  info->dwVolumeSerialNumber = static_cast<DWORD>(volume);
  info->nFileSizeHigh = static_cast<DWORD>(standard.EndOfFile.QuadPart >> 32);
  info->nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
  info->nNumberOfLinks = standard.NumberOfLinks;
  info->nFileIndexHigh = static_cast<DWORD>(internal.IndexNumber.QuadPart >> 32);
  info->nFileIndexLow = static_cast<DWORD>(internal.IndexNumber.QuadPart);
  return true;
}

// Sets the attributes of the open `file`, 0 for none.
bool SetAttributes(HANDLE file, uint32_t attributes) {
  FILE_BASIC_INFORMATION basic;
  memset(&basic, 0, sizeof(basic));  // times of 0 are left as they are
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  IO_STATUS_BLOCK io;
  return Succeeded(nt.setInformationFile(file, &io, &basic, sizeof(basic), FileBasicInformation));
}

// Marks the open `file` for removal once it is closed.
bool MarkForRemoval(HANDLE file) {
  FILE_DISPOSITION_INFORMATION disposition;
  disposition.DoDeleteFile = TRUE;
  IO_STATUS_BLOCK io;
  return Succeeded(nt.setInformationFile(file, &io, &disposition, sizeof(disposition),
                                         FileDispositionInformation));
}

// A directory held open beneath its root, and the one it was found in,
// retained, with its name there; a root has none.
class NtDir final : public WindowsDir {
 public:
  // Takes `handle`; null, the handle closed, when there is no memory.
  static NtDir* New(NtDir* parent, const char* name, HANDLE handle, const FileId& id) {
    NtDir* dir = new (std::nothrow) NtDir(id, handle);
    if (!dir) {
      CloseHandle(handle);
      return nullptr;
    }
    size_t length = strlen(name);
    dir->name_ = new (std::nothrow) char[length + 1];
    if (!dir->name_ || !dir->SetPathBelow(parent, name)) {
      dir->Release();
      return nullptr;
    }
    memcpy(dir->name_, name, length + 1);
    dir->parent_ = parent;
    if (parent) parent->Retain();
    return dir;
  }

  Status CheckInPlace() override;

  HANDLE handle() const { return handle_; }

 private:
  NtDir(const FileId& id, HANDLE handle) : WindowsDir(id), handle_(handle) {}
  ~NtDir() override {
    CloseHandle(handle_);
    delete[] name_;
    if (parent_) parent_->Release();
  }

  HANDLE handle_;
  NtDir* parent_ = nullptr;
  char* name_ = nullptr;
};

NtDir& Nt(Dir& dir) { return static_cast<NtDir&>(dir); }
const NtDir& Nt(const Dir& dir) { return static_cast<const NtDir&>(dir); }

// Wine follows a link to a directory however it is opened, but its listing
// tells the link; Windows opens the link itself, and the listing agrees.
bool ListedAsDirectory(const NtDir& dir, const char* name) {
  WCHAR wide[kMaxNameBytes];
  HANDLE listing;
  if (!WideName(name, wide) || !OpenAt(dir.handle(), L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                                       kDirectoryOptions, &listing))
    return false;
  UNICODE_STRING pattern;
  pattern.Buffer = wide;
  pattern.Length = static_cast<USHORT>(wcslen(wide) * sizeof(WCHAR));
  pattern.MaximumLength = pattern.Length;
  ULONGLONG record[(sizeof(FILE_BOTH_DIR_INFORMATION) + kMaxNameBytes * sizeof(WCHAR)) /
                       sizeof(ULONGLONG) +
                   1];
  IO_STATUS_BLOCK io;
  bool listed = Succeeded(nt.queryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, record,
                                                sizeof(record), FileBothDirectoryInformation, TRUE,
                                                &pattern, TRUE));
  CloseHandle(listing);
  const FILE_BOTH_DIR_INFORMATION* info = reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(record);
  return listed && KindOf(info->FileAttributes, info->EaSize) == EntryKind::kDirectory;
}

// Whether `dir` holds another name that Windows takes for `name`, differing
// in case alone: a case-sensitive folder or share, or Wine. A rename to the
// name would find that other file. A folder Windows says is not case
// sensitive (FileCaseSensitiveInformation, from Windows 10 on) holds none;
// any other is listed, as a listing by pattern finds one name alone.
bool HasTwinInCase(const NtDir& dir, const char* name) {
  const FILE_INFORMATION_CLASS kCaseSensitiveInformation = static_cast<FILE_INFORMATION_CLASS>(71);
  const ULONG kCaseSensitiveDirectory = 1;
  ULONG flags;
  IO_STATUS_BLOCK io;
  if (Succeeded(nt.queryInformationFile(dir.handle(), &io, &flags, sizeof(flags),
                                        kCaseSensitiveInformation)) &&
      !(flags & kCaseSensitiveDirectory))
    return false;
  WCHAR wide[kMaxNameBytes];
  HANDLE listing;
  std::unique_ptr<ULONGLONG[]> buffer(new (std::nothrow) ULONGLONG[kListBytes / sizeof(ULONGLONG)]);
  if (!buffer || !WideName(name, wide) ||
      !OpenAt(dir.handle(), L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, kDirectoryOptions,
              &listing))
    return false;
  size_t length = wcslen(wide);
  int names = 0;
  for (BOOLEAN first = TRUE; names < 2; first = FALSE) {
    if (!Succeeded(nt.queryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer.get(),
                                         kListBytes, FileBothDirectoryInformation, FALSE, nullptr,
                                         first)))
      break;
    const char* record = reinterpret_cast<const char*>(buffer.get());
    for (;;) {
      const FILE_BOTH_DIR_INFORMATION* info =
          reinterpret_cast<const FILE_BOTH_DIR_INFORMATION*>(record);
      names +=
          info->FileNameLength == length * sizeof(WCHAR) &&
          CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, info->FileName,
                         static_cast<int>(length), wide, static_cast<int>(length)) == CSTR_EQUAL;
      if (info->NextEntryOffset == 0) break;
      record += info->NextEntryOffset;
    }
  }
  CloseHandle(listing);
  return names > 1;
}

// No program can move a directory the tool holds, nor any above it, which
// it holds too (kShareAllButRemoval); so one look at the directory itself,
// at any depth, is for what ignores Windows's sharing: a Linux process
// beside Wine, or the server's own users on a share, renaming it away or
// swapping it for a link. The root itself is where the user named it.
Status NtDir::CheckInPlace() {
  if (!parent_) return Status();
  HANDLE file;
  BY_HANDLE_FILE_INFORMATION info;
  bool same = OpenAt(parent_->handle(), name_, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                     kDirectoryOptions, &file) &&
              Inspect(file, id().volume, &info) && IsDirectoryInfo(info) &&
              SameId(IdOf(info), id());
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (same && ListedAsDirectory(*parent_, name_)) return Status();
  return Fail(kDirectoryMovedReason);
}

// The one look at `name` in `dir`, opened for its attributes alone, which
// no other opener's share mode can refuse, and not followed if it is a
// link.
Status LookAt(const NtDir& dir, Entry* entry) {
  HANDLE file;
  BY_HANDLE_FILE_INFORMATION info;
  Status status;
  entry->failure = Failure{};
  if (OpenAt(dir.handle(), entry->name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
             FILE_OPEN_REPARSE_POINT, &file) &&
      Inspect(file, dir.id().volume, &info)) {
    entry->presence = Presence::kPresent;
    entry->examined = true;
    entry->facts = FactsOf(info);
  } else if (IsNotFound(GetLastError())) {
    entry->presence = Presence::kAbsent;
    entry->examined = false;
    entry->facts = FileFacts{};
  } else {
    entry->presence = Presence::kUnexamined;
    entry->examined = false;
    entry->facts = FileFacts{};
    entry->failure = LastFailure(kCannotExamine);
    status = entry->failure;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return status;
}

// Renames the open `file` to `name` in `dir`.
bool Rename(HANDLE file, const NtDir& dir, const char* name, bool replace) {
  WCHAR wide[kMaxNameBytes];
  if (!WideName(name, wide)) return false;
  ULONG nameBytes = static_cast<ULONG>(wcslen(wide) * sizeof(WCHAR));
  ULONG size = sizeof(FILE_RENAME_INFORMATION) + nameBytes;
  std::unique_ptr<ULONGLONG[]> buffer(new (std::nothrow) ULONGLONG[size / sizeof(ULONGLONG) + 1]());
  if (!buffer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  FILE_RENAME_INFORMATION* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = dir.handle();
  rename->FileNameLength = nameBytes;
  memcpy(rename->FileName, wide, nameBytes);
  IO_STATUS_BLOCK io;
  NTSTATUS status = nt.setInformationFile(file, &io, rename, size, FileRenameInformation);
  if (status == kStatusNameCollision) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  return Succeeded(status);
}

// The draft, kept open and shared with no one until it is freed, so that
// every step moves, stamps and removes this very file, whatever holds its
// name meanwhile.
class NtDraft final : public WindowsDraft {
 public:
  NtDraft(Dir* dir, const Entry& destination, const char* name, const FileId& id, HANDLE handle)
      : WindowsDraft(dir, destination, name, id, handle) {}

  // The times first: setting the attributes does not touch them.
  Status SealFile(const FileFacts& source) override {
    Status status = SetTimes(source);
    if (!status.ok()) return status;
    if (!SetAttributes(handle_, source.attributes)) return LastFailure(kCannotSetAttributesReason);
    attributes_ = source.attributes;
    return Status();
  }

  // Windows renames the file of the handle; Wine renames what holds the
  // name it was opened under: so the skeleton's look at the draft's name
  // before the move keeps a draft swapped for another file from either.
  Status Look(const char* name, Entry* look) override {
    snprintf(look->name, sizeof(look->name), "%s", name);
    return LookAt(Nt(*dir()), look);
  }

  Status Move(CommitMode mode, bool* exchanged) override {
    *exchanged = false;
    if (mode == CommitMode::kReplace) return Exchange(exchanged);
    if (Rename(handle_, Nt(*dir()), destination().name, false)) return Status();
    if (GetLastError() == ERROR_ALREADY_EXISTS) return Fail(kAppearedReason);
    return LastFailure(kCannotReplaceReason);
  }

  // A new file goes back to the draft's name, for its removal; after an
  // exchange, each file goes back to its own name, by way of a third.
  void Undo(CommitMode mode, bool exchanged) override {
    if (mode == CommitMode::kNew) {
      Rename(handle_, Nt(*dir()), name(), false);
    } else if (exchanged) {
      exchanged_ = !(Rename(handle_, Nt(*dir()), aside_, false) &&
                     Rename(taken_, Nt(*dir()), destination().name, false) &&
                     Rename(handle_, Nt(*dir()), name(), false));
    }
  }

  // The draft's own name holds the draft, or after an exchange the file
  // taken out: either is removed through its handle. A read-only file
  // cannot be removed until its attribute is cleared.
  void RemoveName(const char*) override {
    if (exchanged_) {
      RemoveThrough(taken_, takenAttributes_);
    } else {
      RemoveThrough(handle_, attributes_);
    }
  }

  ~NtDraft() override {
    if (taken_ != INVALID_HANDLE_VALUE) CloseHandle(taken_);
  }

 private:
  // Windows has no exchange of two names, so it is made of three renames,
  // each through a handle: the destination, opened and checked to be the
  // file examined, goes aside; the draft takes its name, only while
  // nothing else has; the file taken out goes to the draft's name, where
  // the commit checks it once more before it is removed. Whatever fails
  // puts back what was moved.
  Status Exchange(bool* exchanged) {
    const NtDir& in = Nt(*dir());
    // Neither the draft nor the file taken out could take back a name a
    // twin in case holds.
    if (HasTwinInCase(in, destination().name)) return Fail(kTwinInCaseReason);
    BY_HANDLE_FILE_INFORMATION info;
    if (!OpenAt(in.handle(), destination().name,
                DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                kFileOptions, &taken_)) {
      if (IsNotFound(GetLastError())) return Fail(kChangedReason);
      return LastFailure(kCannotReplaceReason);
    }
    if (!Inspect(taken_, in.id().volume, &info)) return LastFailure(kCannotReplaceReason);
    FileFacts now = FactsOf(info);
    if (now.kind != EntryKind::kFile || !Unchanged(destination().facts, now))
      return Fail(kChangedReason);
    takenAttributes_ = now.attributes;
    AsideName(name(), aside_);
    if (!Rename(taken_, in, aside_, false)) return LastFailure(kCannotReplaceReason);
    if (!Rename(handle_, in, destination().name, false)) {
      Status status = GetLastError() == ERROR_ALREADY_EXISTS
                          ? Fail(kChangedReason)
                          : Status(LastFailure(kCannotReplaceReason));
      Rename(taken_, in, destination().name, false);
      return status;
    }
    exchanged_ = *exchanged = Rename(taken_, in, name(), false);
    // Where it cannot go to the draft's name, it was checked where it was.
    if (!*exchanged) RemoveThrough(taken_, takenAttributes_);
    return Status();
  }

  static void RemoveThrough(HANDLE file, uint32_t attributes) {
    if (attributes & kAttributeReadOnly) SetAttributes(file, 0);
    MarkForRemoval(file);
  }

  // `.dorvane-X.tmp` as `.dorvane-X-old.tmp`, a name of the tool's too.
  static void AsideName(const char* name, char* aside) {
    size_t length = strlen(name);
    const size_t kSuffix = 4;  // ".tmp"
    snprintf(aside, kMaxNameBytes, "%.*s-old%s", static_cast<int>(length - kSuffix), name,
             name + length - kSuffix);
  }

  uint32_t attributes_ = 0;  // the ones sealed
  // The destination an exchange took out, and its attributes; `exchanged_`
  // while it is at the draft's name.
  HANDLE taken_ = INVALID_HANDLE_VALUE;
  uint32_t takenAttributes_ = 0;
  bool exchanged_ = false;
  char aside_[kMaxNameBytes] = {};
};

// A leftover, opened to be removed through its handle.
class NtLeftover final : public Leftover {
 public:
  NtLeftover(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
      : handle_(handle), attributes_(info.dwFileAttributes), facts_(FactsOf(info)) {}
  ~NtLeftover() override { CloseHandle(handle_); }

  const FileFacts& facts() const override { return facts_; }

  // A read-only file cannot be removed until its attribute is cleared.
  Status Remove() override {
    if (((attributes_ & FILE_ATTRIBUTE_READONLY) &&
         !SetAttributes(handle_, attributes_ & ~FILE_ATTRIBUTE_READONLY)) ||
        !MarkForRemoval(handle_))
      return LastFailure(kCannotRemove);
    return Status();
  }

 private:
  HANDLE handle_;
  DWORD attributes_;
  FileFacts facts_;
};

class NtFileSystem final : public WindowsFileSystem {
 public:
  Status OpenRoot(const char* root, Dir** dir) override;
  Status List(Dir& dir, EntrySink sink, void* context) override;
  Status Examine(Dir& dir, Entry* entry) override { return LookAt(Nt(dir), entry); }
  Status OpenChild(Dir& dir, const Entry& entry, Dir** child) override;
  Status OpenSource(Dir& dir, const Entry& entry, Source** source) override;
  bool KeepsLocalTimes(const Dir& root) override;

  Status MakeDirectory(Dir& dir, const char* name) override;
  Status SetUpDirectory(Dir& dir, const char* name, const FileFacts& like, Dir** child) override;
  Status RemoveDirectory(Dir& dir, const char* name) override;
  Status CreateDraft(Dir& dir, const char* name, const Entry& destination, Draft** draft,
                     bool* taken) override;
  Status OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) override;

 private:
  // Hands the entries of the directory open as `listing` to `sink`, read
  // into `buffer` of kListBytes.
  Status ListDirectory(HANDLE listing, void* buffer, EntrySink sink, void* context);

  // A handle on the child directory `name` of `dir` just opened as `file`.
  Status TakeChild(NtDir& dir, const char* name, HANDLE file, Dir** child);

  // Makes `*file`, a file or folder just opened in `dir` as a reparse
  // point, one opened as Windows opens it, with `access`, `share` and
  // `options` then; closes it where it cannot, saying why (`what` and the
  // cause, or kChangedReason).
  Status OpenAsWindowsOpens(const NtDir& dir, ACCESS_MASK access, ULONG share, ULONG options,
                            const char* what, HANDLE* file);
};

// The root is the one path opened as Windows resolves it: `D:` and `D:foo`
// relative to that drive's current directory, `\\?\` and `\\?\UNC\` as
// they are, and past MAX_PATH in the `\\?\` form. A link there is followed,
// as the user named it.
Status NtFileSystem::OpenRoot(const char* root, Dir** dir) {
  *dir = nullptr;
  WCHAR given[kMaxPathBytes];
  if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, root, -1, given, kMaxPathBytes))
    return Fail(kRootMissingLine);
  DWORD size = GetFullPathNameW(given, 0, nullptr, nullptr);
  const int kPrefix = 8;  // room for `\\?\UNC\`
  std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[size + kPrefix]);
  if (size == 0) return LastFailure(kUnreadableDirLine);
  if (!buffer) return Fail(kUnreadableDirLine, kOutOfMemoryCause);
  WCHAR* full = buffer.get() + kPrefix;
  DWORD length = GetFullPathNameW(given, size, full, nullptr);
  if (length == 0 || length >= size) return LastFailure(kUnreadableDirLine);
  // Without its separator a file opens too, and tells what it is.
  if (length > 1 && full[length - 1] == L'\\' && full[length - 2] != L':') full[length - 1] = L'\0';
  if (length >= MAX_PATH - 1 && wcsncmp(full, L"\\\\?\\", 4) != 0 &&
      wcsncmp(full, L"\\\\.\\", 4) != 0) {
    bool unc = wcsncmp(full, L"\\\\", 2) == 0;
    if (unc) full += 2;  // `\\server\share` is `\\?\UNC\server\share`
    full -= unc ? 8 : 4;
    memcpy(full, unc ? L"\\\\?\\UNC\\" : L"\\\\?\\", (unc ? 8 : 4) * sizeof(WCHAR));
  }
  HANDLE handle = CreateFileW(full, kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    bool missing = IsNotFound(error) || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME ||
                   error == ERROR_INVALID_DRIVE;
    return missing ? Fail(kRootMissingLine) : FailureOf(kUnreadableDirLine, error);
  }
  // The one call that asks the volume, whose serial every handle beneath
  // then carries.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    Status status = LastFailure(kUnreadableDirLine);
    CloseHandle(handle);
    return status;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    return Fail(kRootNotDirectoryLine);
  }
  *dir = NtDir::New(nullptr, root, handle, IdOf(info));
  return *dir ? Status() : Fail(kUnreadableDirLine, kOutOfMemoryCause);
}

// The listing of the directory held, whatever its path is now: each record
// is whole, so nothing is looked at again by name. Names are read in
// Unicode: the code page's form of a character it lacks would be a
// look-alike (\u00a5 as the backslash, \u00e9 as e) naming another file.
Status NtFileSystem::List(Dir& dir, EntrySink sink, void* context) {
  std::unique_ptr<ULONGLONG[]> buffer(new (std::nothrow) ULONGLONG[kListBytes / sizeof(ULONGLONG)]);
  if (!buffer) return Fail(kCannotExamine, kOutOfMemoryCause);
  // A handle of the listing's own, so that it reads the directory as it is
  // now: Wine keeps what a handle listed.
  HANDLE listing;
  if (!OpenAt(Nt(dir).handle(), L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, kDirectoryOptions,
              &listing))
    return LastFailure(kCannotExamine);
  Status status = ListDirectory(listing, buffer.get(), sink, context);
  CloseHandle(listing);
  return status;
}

Status NtFileSystem::ListDirectory(HANDLE listing, void* buffer, EntrySink sink, void* context) {
  for (BOOLEAN first = TRUE;; first = FALSE) {
    IO_STATUS_BLOCK io;
    NTSTATUS result =
        nt.queryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer, kListBytes,
                              FileBothDirectoryInformation, FALSE, nullptr, first);
    // A drive's root has no "." to list.
    if (result == kStatusNoMoreFiles || (first && result == kStatusNoSuchFile)) return Status();
    if (!Succeeded(result)) return LastFailure(kCannotExamine);
    const char* record = static_cast<const char*>(buffer);
    for (;;) {
      const FILE_BOTH_DIR_INFORMATION* info =
          reinterpret_cast<const FILE_BOTH_DIR_INFORMATION*>(record);
      WCHAR name[MAX_PATH];
      size_t units = info->FileNameLength / sizeof(WCHAR);
      if (units >= MAX_PATH) units = MAX_PATH - 1;
      memcpy(name, info->FileName, units * sizeof(WCHAR));
      name[units] = L'\0';
      bool dots = wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
      if (!dots) {
        Entry entry{};
        SpellExactly(name, entry.name, kMaxNameBytes);
        entry.presence = Presence::kPresent;
        entry.examined = true;
        // A reparse point's tag is where the EA size would be.
        entry.facts.kind = KindOf(info->FileAttributes, info->EaSize);
        entry.facts.size = static_cast<uint64_t>(info->EndOfFile.QuadPart);
        entry.facts.times = FileTimes{static_cast<FileTime>(info->CreationTime.QuadPart),
                                      static_cast<FileTime>(info->LastAccessTime.QuadPart),
                                      static_cast<FileTime>(info->LastWriteTime.QuadPart)};
        entry.facts.attributes = CarriedAttributes(info->FileAttributes);
        if (!sink(context, entry)) return Fail(kCannotExamine, kOutOfMemoryCause);
      }
      if (info->NextEntryOffset == 0) break;
      record += info->NextEntryOffset;
    }
  }
}

Status NtFileSystem::TakeChild(NtDir& dir, const char* name, HANDLE file, Dir** child) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Inspect(file, dir.id().volume, &info)) {
    Status status = LastFailure(kCannotExamine);
    CloseHandle(file);
    return status;
  }
  if (!IsDirectoryInfo(info)) {
    CloseHandle(file);
    return Fail(kChangedReason);
  }
  *child = NtDir::New(&dir, name, file, IdOf(info));
  return *child ? Status() : Fail(kCannotExamine, kOutOfMemoryCause);
}

Status NtFileSystem::OpenChild(Dir& dir, const Entry& entry, Dir** child) {
  *child = nullptr;
  HANDLE file;
  if (!OpenAt(Nt(dir).handle(), entry.name, kDirectoryAccess, kShareAllButRemoval, FILE_OPEN,
              kDirectoryOptions, &file))
    return GetLastError() == ERROR_DIRECTORY ? Fail(kChangedReason) : LastFailure(kCannotExamine);
  if (!ListedAsDirectory(Nt(dir), entry.name)) {
    CloseHandle(file);
    return Fail(kChangedReason);
  }
  Status status = OpenAsWindowsOpens(Nt(dir), kDirectoryAccess, kShareAllButRemoval,
                                     FILE_DIRECTORY_FILE, kCannotExamine, &file);
  return status.ok() ? TakeChild(Nt(dir), entry.name, file, child) : status;
}

// Windows gives a new directory its own attributes; there are no
// permission bits to carry.
Status NtFileSystem::MakeDirectory(Dir& dir, const char* name) {
  HANDLE file;
  if (!OpenAt(Nt(dir).handle(), name, kDirectoryAccess, kShareAll, FILE_CREATE, kDirectoryOptions,
              &file))
    return LastFailure(DirectoryFailure(GetLastError()));
  CloseHandle(file);
  return Status();
}

Status NtFileSystem::SetUpDirectory(Dir& dir, const char* name, const FileFacts&, Dir** child) {
  Entry entry{};
  snprintf(entry.name, sizeof(entry.name), "%s", name);
  return OpenChild(dir, entry, child);
}

Status NtFileSystem::RemoveDirectory(Dir& dir, const char* name) {
  HANDLE file;
  if (!OpenAt(Nt(dir).handle(), name, DELETE, kShareAll, FILE_OPEN, kDirectoryOptions, &file))
    return LastFailure(kCannotRemove);
  Status status;
  if (!MarkForRemoval(file)) {
    status = GetLastError() == ERROR_DIR_NOT_EMPTY ? Status(Fail(kCannotRemove, kNotEmptyCause))
                                                   : Status(LastFailure(kCannotRemove));
  }
  CloseHandle(file);
  return status;
}

// Shared for reading, writing and removal, so that an editor can still save
// the file while it is read. Whatever opens, a directory or a link too, is
// then checked to be the file listed.
Status NtFileSystem::OpenSource(Dir& dir, const Entry& entry, Source** source) {
  *source = nullptr;
  if (entry.facts.kind != EntryKind::kFile) return Fail(kSourceNotRegularReason);
  HANDLE file;
  if (!OpenAt(Nt(dir).handle(), entry.name, GENERIC_READ, kShareAll, FILE_OPEN,
              FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY, &file))
    return LastFailure(kSourceUnreadableReason);
  Status status = OpenAsWindowsOpens(Nt(dir), GENERIC_READ, kShareAll,
                                     FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY,
                                     kSourceUnreadableReason, &file);
  if (!status.ok()) return status;
  return TakeSource(file, entry, dir.id().volume, Inspect, source);
}

// Opened as a reparse point, a file or folder whose tag is no link's
// (deduplicated, WOF-compressed, a cloud placeholder, an HSM stub) reads
// as what its filter keeps in its place. So it is opened again through its
// own handle, with the filter's part in the open, as any program opens it,
// and checked to be the same one: a tag turned into a link's meanwhile
// would lead elsewhere.
Status NtFileSystem::OpenAsWindowsOpens(const NtDir& dir, ACCESS_MASK access, ULONG share,
                                        ULONG options, const char* what, HANDLE* file) {
  FILE_ATTRIBUTE_TAG_INFORMATION tag;
  IO_STATUS_BLOCK io;
  HANDLE again = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION was, now;
  bool ok = Succeeded(
      nt.queryInformationFile(*file, &io, &tag, sizeof(tag), FileAttributeTagInformation));
  if (ok && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !IsLink(tag.FileAttributes, tag.ReparseTag)) {
    ok = Inspect(*file, dir.id().volume, &was) &&
         OpenAt(*file, L"", access, share, FILE_OPEN, options, &again) &&
         Inspect(again, dir.id().volume, &now);
    if (ok && !SameId(IdOf(was), IdOf(now))) {
      CloseHandle(again);
      CloseHandle(*file);
      return Fail(kChangedReason);
    }
    if (ok) std::swap(*file, again);
  }
  Status status = ok ? Status() : Status(LastFailure(what));
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  if (!ok) CloseHandle(*file);
  return status;
}

// Created shared with no one: no other program reads a half-made copy.
Status NtFileSystem::CreateDraft(Dir& dir, const char* name, const Entry& destination,
                                 Draft** draft, bool* taken) {
  HANDLE file;
  if (!OpenAt(Nt(dir).handle(), name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
              kFileOptions, &file)) {
    DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return FailureOf(IsNotFound(error) ? kDestinationDirectoryReason : kDirectoryNotWritableReason,
                     error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  FileId id{};
  if (Inspect(file, dir.id().volume, &info)) id = IdOf(info);
  *draft = new (std::nothrow) NtDraft(&dir, destination, name, id, file);
  if (*draft) return Status();
  MarkForRemoval(file);
  CloseHandle(file);
  return Fail(kCannotWriteReason, kOutOfMemoryCause);
}

// Only the file opened is removed, through its own handle: a link, a
// directory or a file of more than one name is left as it is.
Status NtFileSystem::OpenLeftover(Dir& dir, const Entry& entry, Leftover** leftover) {
  HANDLE file;
  if (!OpenAt(Nt(dir).handle(), entry.name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
              kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &file))
    return LastFailure(kCannotRemove);
  BY_HANDLE_FILE_INFORMATION info;
  if (!Inspect(file, dir.id().volume, &info)) {
    Status status = LastFailure(kCannotRemove);
    CloseHandle(file);
    return status;
  }
  *leftover = new (std::nothrow) NtLeftover(file, info);
  if (*leftover) return Status();
  CloseHandle(file);
  return Fail(kCannotRemove, kOutOfMemoryCause);
}

// On the NT family the root's handle names its volume
// (GetVolumeInformationByHandleW, from Vista on); before that, the path
// does, a volume mounted in a folder included (GetVolumePathNameW, from
// Windows 2000 on), and before that its drive. Both are looked up, as
// Windows 95/98 would not start a program that imports them. A volume that
// cannot be asked keeps the times it is given.
bool NtFileSystem::KeepsLocalTimes(const Dir& root) {
  typedef BOOL(WINAPI * ByHandleCall)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR,
                                      DWORD);
  typedef BOOL(WINAPI * VolumePathCall)(LPCWSTR, LPWSTR, DWORD);
  static const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  static const ByHandleCall byHandle = reinterpret_cast<ByHandleCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetVolumeInformationByHandleW")));
  static const VolumePathCall volumePath = reinterpret_cast<VolumePathCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetVolumePathNameW")));
  if (!byHandle && !volumePath) return DriveKeepsLocalTimes(root.path());
  WCHAR wideType[MAX_PATH + 1];
  bool asked;
  if (byHandle) {
    asked =
        byHandle(Nt(root).handle(), nullptr, 0, nullptr, nullptr, nullptr, wideType, MAX_PATH + 1);
  } else {
    WCHAR path[kMaxPathBytes];
    WCHAR volume[kMaxPathBytes];
    asked = MultiByteToWideChar(CP_ACP, 0, root.path(), -1, path, kMaxPathBytes) > 0 &&
            volumePath(path, volume, kMaxPathBytes) &&
            GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, wideType,
                                  MAX_PATH + 1);
  }
  char type[MAX_PATH + 1];
  return asked &&
         WideCharToMultiByte(CP_ACP, 0, wideType, -1, type, sizeof(type), nullptr, nullptr) > 0 &&
         KeepsLocalTimesByType(type);
}

}  // namespace

FileSystem* NtFileSystemIfLoaded() {
  static FileSystem* const system = []() -> FileSystem* {
    if (!nt.Load()) return nullptr;
    static NtFileSystem fs;
    return &fs;
  }();
  return system;
}
