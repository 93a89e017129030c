// The file system on the NT family: every file and directory is opened by
// its name relative to the handle of its directory (NtCreateFile with a root
// directory), never by a path, and no reparse point (symbolic link,
// junction, mount point) is followed beneath a root. Only the root is
// reached by its path, as Windows resolves it; so no path has a length
// limit of its own, and a deep tree syncs whatever its length.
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

bool Succeeded(NTSTATUS status) { return status >= 0; }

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
  typedef NTSTATUS(NTAPI* SetInformationCall)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS);
  typedef SetInformationCall QueryInformationCall;
  typedef ULONG(NTAPI* StatusToErrorCall)(NTSTATUS);

  CreateCall createFile;
  QueryDirectoryCall queryDirectoryFile;
  SetInformationCall setInformationFile;
  QueryInformationCall queryInformationFile;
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

class NtFileSystem final : public WindowsFileSystem {
 public:
  explicit NtFileSystem(const NtCalls& calls) : nt_(calls) {}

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
  bool KeepsLocalTimes(const Dir* root) override;

 protected:
  bool Inspect(HANDLE file, uint64_t volume, BY_HANDLE_FILE_INFORMATION* info) override;

 private:
  // Opens `name` in `dir` as NtCreateFile does, without regard to case as
  // every Win32 call, for synchronous reads and writes. The last error is
  // set to the system's reason.
  bool OpenAt(HANDLE root, const WCHAR* name, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options, HANDLE* file);
  bool OpenAt(const Dir* dir, const char* name, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options, HANDLE* file);

  // Hands the entries of the directory open as `listing` to `sink`, read
  // into `buffer` of kListBytes.
  ListResult ListDirectory(HANDLE listing, void* buffer, EntrySink sink, void* context,
                           Failure* failure);

  // Makes `status` the last error, and is whether it is a success.
  bool Status(NTSTATUS status);

  // Sets the attributes of the open `file`, 0 for none.
  bool SetAttributes(HANDLE file, uint32_t attributes);

  // Marks the open `file` for removal once it is closed.
  bool MarkForRemoval(HANDLE file);

  // Renames the open `file` to `name` in `dir`.
  bool Rename(HANDLE file, const Dir* dir, const char* name, bool replace);

  // A handle on the child directory just opened or made as `file`.
  bool TakeChild(Dir* dir, const char* name, HANDLE file, Dir** child, Failure* failure);

  // Whether the listing of `dir` shows `name` as a directory, not a link.
  bool ListedAsDirectory(const Dir* dir, const char* name);

  // Makes the source open as `*file` in `dir` one read as Windows reads
  // it; closes it where it cannot, saying why.
  bool ReadAsWindowsReads(const Dir* dir, HANDLE* file, Failure* failure);

  // The draft's name still holds the draft, and nothing else.
  bool DraftInPlace(Draft* draft, Failure* failure);

  // The draft's destination is still the file the walk found there.
  bool DestinationUnchanged(Draft* draft, Failure* failure);

  const NtCalls nt_;
};

bool NtFileSystem::Status(NTSTATUS status) {
  SetLastError(Succeeded(status) ? ERROR_SUCCESS : nt_.statusToError(status));
  return Succeeded(status);
}

// Without asking the volume, which GetFileInformationByHandle does, and
// Wine answers by looking at every folder up to the drive's root: every
// file beneath a root is on its volume, as no link or mount point is
// followed.
bool NtFileSystem::Inspect(HANDLE file, uint64_t volume, BY_HANDLE_FILE_INFORMATION* info) {
  FILE_BASIC_INFORMATION basic;
  FILE_STANDARD_INFORMATION standard;
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io;
  if (!Status(nt_.queryInformationFile(file, &io, &basic, sizeof(basic), FileBasicInformation)) ||
      !Status(nt_.queryInformationFile(file, &io, &standard, sizeof(standard),
                                       FileStandardInformation)) ||
      !Status(nt_.queryInformationFile(file, &io, &internal, sizeof(internal),
                                       FileInternalInformation)))
    return false;
  FILE_ATTRIBUTE_TAG_INFORMATION tag{basic.FileAttributes, 0};
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !Status(nt_.queryInformationFile(file, &io, &tag, sizeof(tag), FileAttributeTagInformation)))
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

bool NtFileSystem::OpenAt(HANDLE root, const WCHAR* name, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options, HANDLE* file) {
  UNICODE_STRING string;
  string.Buffer = const_cast<WCHAR*>(name);
  string.Length = static_cast<USHORT>(wcslen(name) * sizeof(WCHAR));
  string.MaximumLength = string.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  *file = INVALID_HANDLE_VALUE;
  return Status(nt_.createFile(file, access | SYNCHRONIZE, &attributes, &io, nullptr,
                               FILE_ATTRIBUTE_NORMAL, share, disposition,
                               options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0));
}

bool NtFileSystem::OpenAt(const Dir* dir, const char* name, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options, HANDLE* file) {
  WCHAR wide[kMaxNameBytes];
  *file = INVALID_HANDLE_VALUE;
  return WideName(name, wide) &&
         OpenAt(dir->handle, wide, access, share, disposition, options, file);
}

bool NtFileSystem::SetAttributes(HANDLE file, uint32_t attributes) {
  FILE_BASIC_INFORMATION basic;
  memset(&basic, 0, sizeof(basic));  // times of 0 are left as they are
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  IO_STATUS_BLOCK io;
  return Status(nt_.setInformationFile(file, &io, &basic, sizeof(basic), FileBasicInformation));
}

bool NtFileSystem::MarkForRemoval(HANDLE file) {
  FILE_DISPOSITION_INFORMATION disposition;
  disposition.DoDeleteFile = TRUE;
  IO_STATUS_BLOCK io;
  return Status(nt_.setInformationFile(file, &io, &disposition, sizeof(disposition),
                                       FileDispositionInformation));
}

bool NtFileSystem::Rename(HANDLE file, const Dir* dir, const char* name, bool replace) {
  WCHAR wide[kMaxNameBytes];
  if (!WideName(name, wide)) return false;
  ULONG nameBytes = static_cast<ULONG>(wcslen(wide) * sizeof(WCHAR));
  ULONG size = sizeof(FILE_RENAME_INFORMATION) + nameBytes;
  std::unique_ptr<ULONGLONG[]> buffer(new (std::nothrow) ULONGLONG[size / sizeof(ULONGLONG) + 1]);
  if (!buffer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  FILE_RENAME_INFORMATION* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = dir->handle;
  rename->FileNameLength = nameBytes;
  memcpy(rename->FileName, wide, nameBytes);
  IO_STATUS_BLOCK io;
  NTSTATUS status = nt_.setInformationFile(file, &io, rename, size, FileRenameInformation);
  if (status == kStatusNameCollision) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  return Status(status);
}

// The root is the one path opened as Windows resolves it: `D:` and `D:foo`
// relative to that drive's current directory, `\\?\` and `\\?\UNC\` as
// they are, and past MAX_PATH in the `\\?\` form. A link there is followed,
// as the user named it.
RootStatus NtFileSystem::OpenRoot(const char* root, Dir** dir) {
  *dir = nullptr;
  WCHAR given[kMaxPathBytes];
  if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, root, -1, given, kMaxPathBytes))
    return RootStatus::kMissing;
  DWORD size = GetFullPathNameW(given, 0, nullptr, nullptr);
  const int kPrefix = 8;  // room for `\\?\UNC\`
  std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[size + kPrefix]);
  if (size == 0 || !buffer) return RootStatus::kUnreadable;
  WCHAR* full = buffer.get() + kPrefix;
  DWORD length = GetFullPathNameW(given, size, full, nullptr);
  if (length == 0 || length >= size) return RootStatus::kUnreadable;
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
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    bool missing = IsNotFound(error) || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME ||
                   error == ERROR_INVALID_DRIVE;
    return missing ? RootStatus::kMissing : RootStatus::kUnreadable;
  }
  if (!GetFileInformationByHandle(handle, &info)) {
    CloseHandle(handle);
    return RootStatus::kUnreadable;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    return RootStatus::kNotDirectory;
  }
  *dir = NewDir(nullptr, root, handle, IdOf(info), false);
  return *dir ? RootStatus::kOpened : RootStatus::kUnreadable;
}

// The listing of the directory held, whatever its path is now: each record
// is whole, so nothing is looked at again by name. Names are read in
// Unicode: the code page's form of a character it lacks would be a
// look-alike (\u00a5 as the backslash, \u00e9 as e) naming another file.
ListResult NtFileSystem::List(Dir* dir, EntrySink sink, void* context, Failure* failure) {
  std::unique_ptr<ULONGLONG[]> buffer(new (std::nothrow) ULONGLONG[kListBytes / sizeof(ULONGLONG)]);
  if (!buffer) return ListResult::kOutOfMemory;
  // A handle of the listing's own, so that it reads the directory as it is
  // now: Wine keeps what a handle listed.
  HANDLE listing;
  if (!OpenAt(dir->handle, L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, kDirectoryOptions,
              &listing)) {
    *failure = LastFailure(kCannotExamine);
    return ListResult::kUnreadable;
  }
  ListResult result = ListDirectory(listing, buffer.get(), sink, context, failure);
  CloseHandle(listing);
  return result;
}

ListResult NtFileSystem::ListDirectory(HANDLE listing, void* buffer, EntrySink sink, void* context,
                                       Failure* failure) {
  for (BOOLEAN first = TRUE;; first = FALSE) {
    IO_STATUS_BLOCK io;
    NTSTATUS status =
        nt_.queryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer, kListBytes,
                               FileBothDirectoryInformation, FALSE, nullptr, first);
    // A drive's root has no "." to list.
    if (status == kStatusNoMoreFiles || (first && status == kStatusNoSuchFile))
      return ListResult::kListed;
    if (!Status(status)) {
      *failure = LastFailure(kCannotExamine);
      return ListResult::kUnreadable;
    }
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
        entry.look = Entry::kThere;
        entry.examined = true;
        // A reparse point's tag is where the EA size would be.
        entry.facts.kind = KindOf(info->FileAttributes, info->EaSize);
        entry.facts.size = static_cast<uint64_t>(info->EndOfFile.QuadPart);
        entry.facts.times = FileTimes{static_cast<FileTime>(info->CreationTime.QuadPart),
                                      static_cast<FileTime>(info->LastAccessTime.QuadPart),
                                      static_cast<FileTime>(info->LastWriteTime.QuadPart)};
        entry.facts.attributes = CarriedAttributes(info->FileAttributes);
        if (!sink(context, entry)) return ListResult::kOutOfMemory;
      }
      if (info->NextEntryOffset == 0) break;
      record += info->NextEntryOffset;
    }
  }
}

// Opened for its attributes alone, which no other opener's share mode can
// refuse, and not followed if it is a link.
void NtFileSystem::Examine(Dir* dir, Entry* entry) {
  HANDLE file;
  BY_HANDLE_FILE_INFORMATION info;
  if (OpenAt(dir, entry->name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
             &file) &&
      Inspect(file, dir->id.volume, &info)) {
    FactsOf(info, &entry->facts);
    entry->look = Entry::kThere;
    entry->examined = true;
  } else if (IsNotFound(GetLastError())) {
    entry->look = Entry::kAbsent;
  } else {
    entry->look = Entry::kUnexamined;
    entry->failure = LastFailure(kCannotExamine);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

bool NtFileSystem::TakeChild(Dir* dir, const char* name, HANDLE file, Dir** child,
                             Failure* failure) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Inspect(file, dir->id.volume, &info)) {
    Fail(failure, kCannotExamine);
    CloseHandle(file);
    return false;
  }
  if (!IsDirectoryInfo(info)) {
    CloseHandle(file);
    return FailPlainly(failure, kChangedReason);
  }
  *child = NewDir(dir, name, file, IdOf(info), true);
  if (*child) return true;
  CloseHandle(file);
  return OutOfMemory(failure, kCannotExamine);
}

bool NtFileSystem::OpenChild(Dir* dir, const Entry& entry, Dir** child, Failure* failure) {
  HANDLE file;
  if (!OpenAt(dir, entry.name, kDirectoryAccess, kShareAllButRemoval, FILE_OPEN, kDirectoryOptions,
              &file))
    return Fail(failure, kCannotExamine);
  if (!ListedAsDirectory(dir, entry.name)) {
    CloseHandle(file);
    return FailPlainly(failure, kChangedReason);
  }
  return TakeChild(dir, entry.name, file, child, failure);
}

// Windows gives a new directory its own attributes; there are no
// permission bits to carry.
bool NtFileSystem::MakeChild(Dir* dir, const char* name, const FileFacts&, Dir** child,
                             Failure* failure) {
  HANDLE file;
  if (!OpenAt(dir, name, kDirectoryAccess, kShareAllButRemoval, FILE_CREATE, kDirectoryOptions,
              &file))
    return Fail(failure, kDirectoryNotWritableReason);
  return TakeChild(dir, name, file, child, failure);
}

// No program can move a directory the tool holds, nor any above it, which
// it holds too (kShareAllButRemoval); so one look at the directory itself,
// at any depth, is for what ignores Windows's sharing: a Linux process
// beside Wine, or the server's own users on a share, renaming it away or
// swapping it for a link. The root itself is where the user named it.
bool NtFileSystem::StillInPlace(Dir* dir, Failure* failure) {
  if (!dir->parent) return true;
  HANDLE file;
  BY_HANDLE_FILE_INFORMATION info;
  bool same = OpenAt(dir->parent, dir->name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                     kDirectoryOptions, &file) &&
              Inspect(file, dir->id.volume, &info) && IsDirectoryInfo(info) &&
              IdOf(info).volume == dir->id.volume && IdOf(info).index == dir->id.index;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return (same && ListedAsDirectory(dir->parent, dir->name)) ||
         FailPlainly(failure, kDirectoryMovedReason);
}

// Wine follows a link to a directory however it is opened, but its listing
// tells the link; Windows opens the link itself, and the listing agrees.
bool NtFileSystem::ListedAsDirectory(const Dir* dir, const char* name) {
  WCHAR wide[kMaxNameBytes];
  HANDLE listing;
  if (!WideName(name, wide) || !OpenAt(dir->handle, L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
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
  bool listed = Succeeded(nt_.queryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, record,
                                                 sizeof(record), FileBothDirectoryInformation, TRUE,
                                                 &pattern, TRUE));
  CloseHandle(listing);
  const FILE_BOTH_DIR_INFORMATION* info = reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(record);
  return listed && KindOf(info->FileAttributes, info->EaSize) == EntryKind::kDirectory;
}

// Shared for reading, writing and removal, so that an editor can still save
// the file while it is read. Whatever opens, a directory or a link too, is
// then checked to be the file listed.
bool NtFileSystem::OpenSource(Dir* dir, const Entry& entry, Source** source, Failure* failure) {
  if (entry.facts.kind != EntryKind::kFile) return FailPlainly(failure, kSourceNotRegularReason);
  HANDLE file;
  if (!OpenAt(dir, entry.name, GENERIC_READ, kShareAll, FILE_OPEN,
              FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY, &file))
    return Fail(failure, kSourceUnreadableReason);
  return ReadAsWindowsReads(dir, &file, failure) && TakeSource(file, dir, entry, source, failure);
}

// Opened as a reparse point, a file whose tag is no link's (deduplicated,
// WOF-compressed, a cloud placeholder, an HSM stub) reads as what its
// filter keeps in its place. So it is opened again through its own handle,
// with the filter's part in the open, as any program reads it, and checked
// to be the same file: a tag turned into a link's meanwhile would lead
// elsewhere.
bool NtFileSystem::ReadAsWindowsReads(const Dir* dir, HANDLE* file, Failure* failure) {
  FILE_ATTRIBUTE_TAG_INFORMATION tag;
  IO_STATUS_BLOCK io;
  HANDLE again = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION was, now;
  bool ok =
      Status(nt_.queryInformationFile(*file, &io, &tag, sizeof(tag), FileAttributeTagInformation));
  if (ok && !IsLink(tag.FileAttributes, tag.ReparseTag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ok = Inspect(*file, dir->id.volume, &was) &&
         OpenAt(*file, L"", GENERIC_READ, kShareAll, FILE_OPEN,
                FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, &again) &&
         Inspect(again, dir->id.volume, &now);
    if (ok && IdOf(was).index != IdOf(now).index) {
      CloseHandle(again);
      CloseHandle(*file);
      return FailPlainly(failure, kChangedReason);
    }
    if (ok) std::swap(*file, again);
  }
  if (!ok) *failure = LastFailure(kSourceUnreadableReason);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  if (!ok) CloseHandle(*file);
  return ok;
}

// The draft is shared with no one until it is committed, and kept open
// until then, so that the commit moves this very file.
bool NtFileSystem::BeginDraft(Dir* dir, const Entry& destination, Source*, Draft** draft,
                              Failure* failure) {
  std::unique_ptr<Draft> made(new (std::nothrow) Draft);
  if (!made) return OutOfMemory(failure, kCannotWriteReason);
  for (int attempt = 0; attempt < kDraftAttempts; ++attempt) {
    ComposeDraftName("", made->name, sizeof(made->name));
    if (OpenAt(dir, made->name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
               kFileOptions, &made->handle))
      break;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return TakeDraft(dir, destination, std::move(made), draft, failure);
}

// The times first: setting the attributes does not touch them.
bool NtFileSystem::SealDraft(Draft* draft, const FileFacts& source, Failure* failure) {
  if (!SetDraftTimes(draft, source, failure)) return false;
  if (!SetAttributes(draft->handle, source.attributes))
    return Fail(failure, kCannotSetAttributesReason);
  draft->attributes = source.attributes;
  return true;
}

// Windows renames the file of the handle, whatever holds its name by then;
// Wine renames what holds the name it was opened under. So a draft swapped
// for a link or another file's name is never committed on either.
bool NtFileSystem::DraftInPlace(Draft* draft, Failure* failure) {
  HANDLE file = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION mine, named;
  uint64_t volume = draft->dir->id.volume;
  bool same = Inspect(draft->handle, volume, &mine) &&
              OpenAt(draft->dir, draft->name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                     kFileOptions, &file) &&
              Inspect(file, volume, &named) && named.nNumberOfLinks == 1 &&
              !(named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              IdOf(named).volume == IdOf(mine).volume && IdOf(named).index == IdOf(mine).index;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return same || FailPlainly(failure, kChangedReason);
}

// Looked at through a handle of its own that follows no link. Windows has
// no exchange of two names, so this look is the last before the draft
// takes the destination's place in one rename.
bool NtFileSystem::DestinationUnchanged(Draft* draft, Failure* failure) {
  HANDLE file;
  BY_HANDLE_FILE_INFORMATION info;
  if (!OpenAt(draft->dir, draft->destination.name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
              FILE_OPEN_REPARSE_POINT, &file)) {
    if (IsNotFound(GetLastError())) return FailPlainly(failure, kChangedReason);
    return Fail(failure, kCannotExamineDestinationReason);
  }
  bool examined = Inspect(file, draft->dir->id.volume, &info);
  if (!examined) *failure = LastFailure(kCannotExamineDestinationReason);
  CloseHandle(file);
  if (!examined) return false;
  FileFacts now;
  FactsOf(info, &now);
  return SameFacts(draft->destination.facts, now) || FailPlainly(failure, kChangedReason);
}

// The draft is moved through its own handle: whatever has taken its name
// meanwhile stays where it is.
bool NtFileSystem::CommitDraft(Draft* draft, CommitMode mode, Failure* failure) {
  bool replace = mode == CommitMode::kReplace;
  bool done = StillInPlace(draft->dir, failure) && DraftInPlace(draft, failure) &&
              (!replace || DestinationUnchanged(draft, failure));
  if (done && !Rename(draft->handle, draft->dir, draft->destination.name, replace)) {
    if (!replace && GetLastError() == ERROR_ALREADY_EXISTS) {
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
  CloseHandle(draft->handle);
  FreeDraft(draft);
  return true;
}

// A read-only file cannot be removed until its attribute is cleared.
void NtFileSystem::AbandonDraft(Draft* draft) {
  if (draft->attributes & kAttributeReadOnly) SetAttributes(draft->handle, 0);
  MarkForRemoval(draft->handle);
  CloseHandle(draft->handle);
  FreeDraft(draft);
}

// Only the file opened and checked is removed, through its own handle: a
// link, a directory or a file of more than one name is left as it is.
bool NtFileSystem::RemoveLeftover(Dir* dir, const Entry& entry, Failure* failure) {
  HANDLE file;
  if (!OpenAt(dir, entry.name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
              FILE_OPEN, kFileOptions, &file))
    return Fail(failure, kCannotRemove);
  BY_HANDLE_FILE_INFORMATION info;
  bool removed = false;
  if (!Inspect(file, dir->id.volume, &info)) {
    Fail(failure, kCannotRemove);
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
             info.nNumberOfLinks != 1) {
    *failure = Failure{kCannotRemove, kNotRegularCause, 0, false};
  } else if (((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
              !SetAttributes(file, info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) ||
             !MarkForRemoval(file)) {
    Fail(failure, kCannotRemove);
  } else {
    removed = true;
  }
  CloseHandle(file);
  return removed;
}

// On the NT family the root's handle names its volume
// (GetVolumeInformationByHandleW, from Vista on); before that, the path
// does, a volume mounted in a folder included (GetVolumePathNameW, from
// Windows 2000 on), and before that its drive. Both are looked up, as
// Windows 95/98 would not start a program that imports them. A volume that
// cannot be asked keeps the times it is given.
bool NtFileSystem::KeepsLocalTimes(const Dir* root) {
  typedef BOOL(WINAPI * ByHandleCall)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR,
                                      DWORD);
  typedef BOOL(WINAPI * VolumePathCall)(LPCWSTR, LPWSTR, DWORD);
  static const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  static const ByHandleCall byHandle = reinterpret_cast<ByHandleCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetVolumeInformationByHandleW")));
  static const VolumePathCall volumePath = reinterpret_cast<VolumePathCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetVolumePathNameW")));
  if (!byHandle && !volumePath) return DriveKeepsLocalTimes(root->path);
  WCHAR wideType[MAX_PATH + 1];
  bool asked;
  if (byHandle) {
    asked = byHandle(root->handle, nullptr, 0, nullptr, nullptr, nullptr, wideType, MAX_PATH + 1);
  } else {
    WCHAR path[kMaxPathBytes];
    WCHAR volume[kMaxPathBytes];
    asked = MultiByteToWideChar(CP_ACP, 0, root->path, -1, path, kMaxPathBytes) > 0 &&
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
    NtCalls calls;
    if (!calls.Load()) return nullptr;
    static NtFileSystem nt(calls);
    return &nt;
  }();
  return system;
}
