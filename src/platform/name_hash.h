// The hash the walk's name index keys on (FNV-1a, 32 bits), fed by each
// platform with the bytes it compares names by, so that names the platform
// finds equal hash alike.
#ifndef DORVANE_PLATFORM_NAME_HASH_H_
#define DORVANE_PLATFORM_NAME_HASH_H_

#include <cstdint>

const uint32_t kNameHashStart = 2166136261u;

// A byte of a name as names are matched where the system does not decide:
// an ASCII capital as its small letter, except after a byte of 0x80 or
// above, where it may be the second byte of a Shift_JIS character.
inline unsigned char AsciiFolded(char c, char previous) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (static_cast<unsigned char>(previous) >= 0x80 || byte < 'A' || byte > 'Z') return byte;
  return static_cast<unsigned char>(byte + ('a' - 'A'));
}

inline uint32_t NameHashAdd(uint32_t hash, unsigned char byte) { return (hash ^ byte) * 16777619u; }

#endif  // DORVANE_PLATFORM_NAME_HASH_H_
