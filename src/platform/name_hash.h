// The hash the walk's name index keys on, fed by each platform with the
// bytes it compares names by, so that names the platform finds equal hash
// alike. Whoever may write a tree chooses its names, and could choose
// thousands that fall into one slot of an unkeyed hash, making the pairing
// of one directory take hours: so the hash is keyed (SipHash-1-3) with a
// key drawn once per run, which no name can be chosen against.
#ifndef DORVANE_PLATFORM_NAME_HASH_H_
#define DORVANE_PLATFORM_NAME_HASH_H_

#include <cstddef>
#include <cstdint>

// Sets the key every later hash uses; called once, before any thread starts.
void SetNameHashKey(uint64_t k0, uint64_t k1);

// Takes bytes one at a time; Finish gives the hash of all of them.
class NameHasher {
 public:
  NameHasher();
  void Add(unsigned char byte) {
    word_ |= static_cast<uint64_t>(byte) << (8 * (count_++ & 7));
    if ((count_ & 7) == 0) TakeWord();
  }
  uint32_t Finish();

 private:
  void TakeWord();

  uint64_t v_[4];
  uint64_t word_ = 0;
  uint64_t count_ = 0;
};

// The hash of `size` bytes.
uint32_t HashBytes(const char* bytes, size_t size);

// A byte of a name as names are matched where the system does not decide:
// an ASCII capital as its small letter, except after a byte of 0x80 or
// above, where it may be the second byte of a Shift_JIS character.
inline unsigned char AsciiFolded(char c, char previous) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (static_cast<unsigned char>(previous) >= 0x80 || byte < 'A' || byte > 'Z') return byte;
  return static_cast<unsigned char>(byte + ('a' - 'A'));
}

#endif  // DORVANE_PLATFORM_NAME_HASH_H_
