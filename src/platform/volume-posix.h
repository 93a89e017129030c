// What the Linux file system and its drafts ask of the volume a descriptor
// is on (volume-posix.cc).
#ifndef DORVANE_PLATFORM_VOLUME_POSIX_H_
#define DORVANE_PLATFORM_VOLUME_POSIX_H_

// Whether the volume of `fd` keeps the local times it is given (FAT and
// exFAT, through the kernel or FUSE) rather than universal ones.
bool VolumeKeepsLocalTimes(int fd);

// Whether users other than the one who mounted the volume of `fd` may
// reach what is on it at all.
bool OthersMayEnter(int fd);

#endif  // DORVANE_PLATFORM_VOLUME_POSIX_H_
