/*
 * Judges and sets who may use a file through its open descriptor, decoding ACLs from raw attribute
 * bytes. ReadAcl allocates those bytes and FreeAcl gives them back; between the two, EveryoneMay
 * and WithoutAcl walk the entries. The setters return a Status and read errno straight after the
 * failing call. GiveOwner sets no permission bits itself: it only narrows `*mode`, which is left
 * for the caller to apply.
 */
#include "platform/grants-posix.h"

#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "messages.h"
#include "platform/platform-posix.h"

namespace {

const char kAclName[] = "system.posix_acl_access";
const char kDefaultAclName[] = "system.posix_acl_default";

// The ACL's entries follow a 4-byte version, 8 bytes each: tag, permissions
// (read 4, write 2, search 1), then the user or group, little-endian.
const size_t kAclHeader = 4;
const size_t kAclEntry = 8;
enum : unsigned { kAclUser = 0x02, kAclGroupObject = 0x04, kAclGroup = 0x08, kAclMask = 0x10 };

// Rounds down, so a partial last entry is not read: 28 bytes give (28 - 4) / 8 = 3 entries. An
// empty ACL gives 0, and the loops over it do nothing.
size_t AclEntries(const Acl& acl) {
  return acl.size < kAclHeader ? 0 : (acl.size - kAclHeader) / kAclEntry;
}

// `at` is 0 for the tag and 2 for the permissions, so entry 1's permissions start at byte 4 + 8 +
// 2 = 14.
unsigned AclField(const Acl& acl, size_t entry, size_t at) {
  const unsigned char* field =
      reinterpret_cast<const unsigned char*>(acl.bytes) + kAclHeader + entry * kAclEntry + at;
  return field[0] | field[1] << 8u;
}

// The kernel's FAT (msdos and vfat alike) and exFAT, as fstatfs names them.
const long kMsdosMagic = 0x4d44;
const long kExfatMagic = 0x2011bab0;

// FAT keeps no owners: every file there is the mount's, whatever is asked.
// Through FUSE it has no chown at all; the kernel's refuses one that
// changes anything, unless mounted to keep quiet.
bool KeepsNoOwners(int fd, int error) {
  if (error == ENOSYS) return true;
  struct statfs volume;
  return error == EPERM && fstatfs(fd, &volume) == 0 &&
         (volume.f_type == kMsdosMagic || volume.f_type == kExfatMagic);
}

}  // namespace

void FreeAcl(Acl* acl) {
  delete[] acl->bytes;
  *acl = Acl{};
}

// Overwrites `*acl` without freeing it, so it must come in empty or freed. The first call asks
// only for the size.
bool ReadAcl(int fd, Acl* acl) {
  *acl = Acl{};
  for (;;) {
    ssize_t size = fgetxattr(fd, kAclName, nullptr, 0);
    if (size <= 0) return size == 0 || errno == ENODATA || errno == ENOTSUP;
    acl->bytes = new (std::nothrow) char[static_cast<size_t>(size)];
    if (!acl->bytes) {
      errno = ENOMEM;
      return false;
    }
    ssize_t read = fgetxattr(fd, kAclName, acl->bytes, static_cast<size_t>(size));
    if (read >= 0) {
      acl->size = static_cast<size_t>(read);
      return true;
    }
    FreeAcl(acl);
    // ENODATA here means the ACL was taken off between the two calls, which is success with none.
    if (errno != ERANGE) return errno == ENODATA;  // grown meanwhile: again
  }
}

bool WriteAcl(int fd, const Acl& acl) {
  return fsetxattr(fd, kAclName, acl.bytes, acl.size, 0) == 0;
}

bool EveryoneMay(mode_t mode, const Acl& acl, unsigned bit) {
  // The product repeats the bit for the three classes: 4 * 0111 is 0444, so 0644 passes for
  // reading and 0640 does not.
  if ((mode & bit * 0111) != bit * 0111) return false;
  for (size_t i = 0; i < AclEntries(acl); ++i) {
    if (!(AclField(acl, i, 2) & bit)) return false;
  }
  return true;
}

// With mode 0664, a named user's 6, the group's 4 and a mask of 6, `common` is 4 and the result
// 0644. The owner's bits stay; set-id and sticky bits go.
mode_t WithoutAcl(mode_t mode, const Acl& acl) {
  unsigned common = 7, mask = 7;
  for (size_t i = 0; i < AclEntries(acl); ++i) {
    unsigned tag = AclField(acl, i, 0), permissions = AclField(acl, i, 2);
    if (tag == kAclUser || tag == kAclGroupObject || tag == kAclGroup) common &= permissions;
    if (tag == kAclMask) mask = permissions;
  }
  common &= mask;
  return (mode & 0700) | (mode & common << 3) | (mode & common);
}

bool Superuser() {
  static const bool superuser = geteuid() == 0;
  return superuser;
}

bool KeepsNoModes(int error) { return error == ENOSYS; }

Status GiveOwner(int fd, const struct stat& st, uid_t owner, gid_t group, mode_t* mode) {
  if (Superuser()) {
    if ((st.st_uid == owner && st.st_gid == group) || fchown(fd, owner, group) == 0 ||
        KeepsNoOwners(fd, errno))
      return Status();
    return FailureOf(kCannotSetOwnerReason, errno);
  }
  // Getting the wanted group leaves `*mode` alone. Past this line the file belongs to another
  // group, so 0640 becomes 0600 before the caller's own group is tried.
  if (st.st_gid == group || fchown(fd, static_cast<uid_t>(-1), group) == 0) return Status();
  *mode &= ~static_cast<mode_t>(070);
  gid_t own = getegid();
  if (st.st_gid == own || fchown(fd, static_cast<uid_t>(-1), own) == 0 || KeepsNoOwners(fd, errno))
    return Status();
  return FailureOf(kCannotSetOwnerReason, errno);
}

Status DropInheritedAcl(int fd, bool* acls) {
  *acls = fremovexattr(fd, kAclName) == 0 || errno == ENODATA;
  // No support for ACLs is no failure, but leaves `*acls` false.
  if (*acls || errno == ENOTSUP) return Status();
  return FailureOf(kCannotSetModeReason, errno);
}

Status DropInheritedDefaultAcl(int fd) {
  if (fremovexattr(fd, kDefaultAclName) == 0 || errno == ENODATA || errno == ENOTSUP)
    return Status();
  return FailureOf(kCannotSetModeReason, errno);
}
