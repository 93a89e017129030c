// The hash the walk's name index keys on (FNV-1a, 32 bits), fed by each
// platform with the bytes it compares names by, so that names the platform
// finds equal hash alike.
#ifndef DORVANE_PLATFORM_NAME_HASH_H_
#define DORVANE_PLATFORM_NAME_HASH_H_

#include <cstdint>

const uint32_t kNameHashStart = 2166136261u;

inline uint32_t NameHashAdd(uint32_t hash, unsigned char byte) { return (hash ^ byte) * 16777619u; }

#endif  // DORVANE_PLATFORM_NAME_HASH_H_
