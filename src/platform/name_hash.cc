/*
 * Mixes bytes, packed eight to a word, into four state words seeded from the process-wide key,
 * then folds the state to 32 bits. The key is read at construction, so only hashes made under one
 * key compare.
 */
#include "platform/name_hash.h"

#include <cstddef>

namespace {

uint64_t gKey[2];

inline uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

void Round(uint64_t* v) {
  v[0] += v[1];
  v[1] = Rotate(v[1], 13) ^ v[0];
  v[0] = Rotate(v[0], 32);
  v[2] += v[3];
  v[3] = Rotate(v[3], 16) ^ v[2];
  v[0] += v[3];
  v[3] = Rotate(v[3], 21) ^ v[0];
  v[2] += v[1];
  v[1] = Rotate(v[1], 17) ^ v[2];
  v[2] = Rotate(v[2], 32);
}

}  // namespace

void SetNameHashKey(uint64_t k0, uint64_t k1) {
  gKey[0] = k0;
  gKey[1] = k1;
}

NameHasher::NameHasher()
    : v_{gKey[0] ^ 0x736f6d6570736575ull, gKey[1] ^ 0x646f72616e646f6dull,
         gKey[0] ^ 0x6c7967656e657261ull, gKey[1] ^ 0x7465646279746573ull} {}

void NameHasher::TakeWord() {
  v_[3] ^= word_;
  Round(v_);
  v_[0] ^= word_;
  // Add ORs bytes in, so the word must start empty.
  word_ = 0;
}

uint32_t NameHasher::Finish() {
  // At most seven bytes wait here, leaving the top byte for the length modulo 256: after 9 bytes
  // it is 9.
  word_ |= count_ << 56;
  TakeWord();
  v_[2] ^= 0xff;
  for (int i = 0; i < 3; ++i) Round(v_);
  uint64_t hash = v_[0] ^ v_[1] ^ v_[2] ^ v_[3];
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

uint32_t HashBytes(const char* bytes, size_t size) {
  NameHasher hasher;
  for (size_t i = 0; i < size; ++i) hasher.Add(static_cast<unsigned char>(bytes[i]));
  return hasher.Finish();
}
