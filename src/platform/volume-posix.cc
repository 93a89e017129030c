// What the Linux file system asks of a volume: how its mount was made,
// which its descriptors cannot tell.
#include "platform/volume-posix.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstring>

namespace {

// The kernel's FAT (msdos and vfat alike), exFAT and FUSE, as fstatfs
// names them.
const long kMsdosMagic = 0x4d44;
const long kExfatMagic = 0x2011bab0;
const long kFuseMagic = 0x65735546;

// The type and the volume's own options of the mount of `device`, as
// mountinfo gives them: "36 35 0:41 / /mnt rw,relatime shared:1 -
// fuse.fusefat fusefat rw,user_id=0,allow_other". False where it is not
// found.
bool FindMount(dev_t device, char (&type)[64], char (&options)[1024]) {
  FILE* mounts = fopen("/proc/self/mountinfo", "re");
  if (!mounts) return false;
  char wanted[32];
  snprintf(wanted, sizeof(wanted), "%u:%u", major(device), minor(device));
  char line[4096];
  bool found = false;
  while (!found && fgets(line, sizeof(line), mounts)) {
    char id[32];
    const char* rest = strstr(line, " - ");
    if (sscanf(line, "%*s %*s %31s", id) != 1 || strcmp(id, wanted) != 0 || !rest) continue;
    found = sscanf(rest, " - %63s %*s %1023s", type, options) == 2;
  }
  fclose(mounts);
  return found;
}

// A FUSE volume says what it is in its type's second word only:
// "fuse.fusefat", "fuseblk.exfat".
bool IsFuseFat(dev_t device) {
  char type[64], options[1024];
  if (!FindMount(device, type, options)) return false;
  const char* dot = strchr(type, '.');
  const char* sub = dot ? dot + 1 : "";
  return strcmp(sub, "fusefat") == 0 || strcmp(sub, "vfat") == 0 || strcmp(sub, "msdos") == 0 ||
         strcmp(sub, "exfat") == 0;
}

}  // namespace

// A volume that cannot be asked keeps the times it is given.
bool VolumeKeepsLocalTimes(int fd) {
  struct statfs volume;
  if (fstatfs(fd, &volume) != 0) return false;
  if (volume.f_type == kMsdosMagic || volume.f_type == kExfatMagic) return true;
  struct stat st;
  return volume.f_type == kFuseMagic && fstat(fd, &st) == 0 && IsFuseFat(st.st_dev);
}

// A FUSE volume lets no one but the user who mounted it in, unless mounted
// with allow_other; any other lets in whoever its modes let.
bool OthersMayEnter(int fd) {
  struct statfs volume;
  struct stat st;
  if (fstatfs(fd, &volume) != 0 || volume.f_type != kFuseMagic || fstat(fd, &st) != 0) return true;
  char type[64], options[1024];
  if (!FindMount(st.st_dev, type, options)) return true;
  for (char* option = strtok(options, ","); option; option = strtok(nullptr, ",")) {
    if (strcmp(option, "allow_other") == 0) return true;
  }
  return false;
}
