#include "state/record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "messages.h"
#include "platform/threads.h"

// The file: a header of 24 bytes, then the body.
//   "DVRECORD"    magic
//   u32 version   kFormatVersion; a later version is refused as newer
//   u32 count     entries in the body
//   u32 length    bytes of the body
//   u32 crc       CRC-32 of the three fields before it and the body
// The body: each root as the run resolved it (varint length, bytes), the
// file classes the run went by (varint length, bytes; FileClasses::Describe;
// from version 2), then the entries in the order of their EUC paths' bytes, each
//   varint shared     bytes the EUC path shares with the entry before
//   varint rest       bytes that follow, then those bytes
//   u8 flags          kInStep, kEucPresent, kSjisPresent, kOwnSjisPath
//   [varint length, bytes]   the SJIS path, where it differs
//   for each side present: varint size, write time, volume, index
// Little-endian throughout; varints are 7 bits a byte, low first.
namespace {

const char kMagic[8] = {'D', 'V', 'R', 'E', 'C', 'O', 'R', 'D'};
const uint32_t kFormatVersion = 2;
const size_t kHeaderBytes = 24;

enum : uint8_t {
  kInStep = 0x01,
  kEucPresent = 0x02,
  kSjisPresent = 0x04,
  kOwnSjisPath = 0x08,
  kKnownFlags = 0x0f,
};

// Eight tables, so the checksum takes eight bytes a step: the record is
// checked whole on every run, and a byte a step would cost a no-op run
// over many pairs a tenth of its time.
struct CrcTables {
  uint32_t entries[8][256];
  constexpr CrcTables() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entries[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int t = 1; t < 8; ++t)
        entries[t][i] = (entries[t - 1][i] >> 8) ^ entries[0][entries[t - 1][i] & 0xff];
    }
  }
};
constexpr CrcTables kCrc;

uint32_t GetU32(const char* at) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(at);
  return u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24;
}

void PutU32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

// A growing buffer of the heap; once an allocation fails it stays failed.
struct Bytes {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool failed = false;

  bool Reserve(size_t more) {
    if (failed) return false;
    if (size + more <= capacity) return true;
    size_t wanted = std::max(size + more, capacity * 2 + 4096);
    char* grown = static_cast<char*>(realloc(data, wanted));
    if (!grown) return !(failed = true);
    data = grown;
    capacity = wanted;
    return true;
  }
  void Put(const char* bytes, size_t count) {
    if (!Reserve(count)) return;
    memcpy(data + size, bytes, count);
    size += count;
  }
  void PutByte(uint8_t byte) { Put(reinterpret_cast<const char*>(&byte), 1); }
  void PutVarint(uint64_t value) {
    char bytes[10];
    int n = 0;
    do {
      bytes[n++] = static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
      value >>= 7;
    } while (value);
    Put(bytes, n);
  }
  void PutString(const char* text, size_t length) {
    PutVarint(length);
    Put(text, length);
  }
};

// Reads the body; any overrun leaves it `bad`, and what it then gives is 0.
struct Reader {
  const char* at;
  const char* end;
  bool bad = false;

  uint64_t Varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at == end) break;
      uint8_t byte = static_cast<uint8_t>(*at++);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
    bad = true;
    return 0;
  }
  uint8_t Byte() {
    if (at == end) return bad = true, 0;
    return static_cast<uint8_t>(*at++);
  }
  // `length` bytes, or null when fewer are left.
  const char* Take(uint64_t length) {
    if (bad || length > static_cast<uint64_t>(end - at)) return bad = true, nullptr;
    const char* taken = at;
    at += length;
    return taken;
  }
};

// Of a file whose length field is right.
uint32_t Checksum(const char* file) {
  return Crc32(file + kHeaderBytes, GetU32(file + 16), Crc32(file + 8, 12));
}

void PutSide(Bytes* out, const SideState& side) {
  out->PutVarint(side.size);
  out->PutVarint(side.write);
  out->PutVarint(side.id.volume);
  out->PutVarint(side.id.index);
}

SideState GetSide(Reader* in) {
  SideState side{};
  side.present = true;
  side.size = in->Varint();
  side.write = in->Varint();
  side.id.volume = in->Varint();
  side.id.index = in->Varint();
  return side;
}

// Whether the body's roots are `eucRoot` and `sjisRoot`.
bool SameRoots(Reader* in, const char* eucRoot, const char* sjisRoot) {
  for (const char* root : {eucRoot, sjisRoot}) {
    uint64_t length = in->Varint();
    const char* bytes = in->Take(length);
    if (!bytes || length != strlen(root) || memcmp(bytes, root, length) != 0) return false;
  }
  return true;
}

}  // namespace

uint32_t Crc32(const char* data, size_t size, uint32_t crc) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    uint32_t low = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    crc = kCrc.entries[7][low & 0xff] ^ kCrc.entries[6][(low >> 8) & 0xff] ^
          kCrc.entries[5][(low >> 16) & 0xff] ^ kCrc.entries[4][low >> 24] ^ kCrc.entries[3][p[4]] ^
          kCrc.entries[2][p[5]] ^ kCrc.entries[1][p[6]] ^ kCrc.entries[0][p[7]];
  }
  for (; size > 0; --size, ++p) crc = kCrc.entries[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
  return ~crc;
}

const char* RecordProblemCause(RecordProblem problem) {
  switch (problem) {
    case RecordProblem::kNone:
      break;
    case RecordProblem::kDamaged:
      return kRecordDamagedCause;
    case RecordProblem::kNewerFormat:
      return kRecordNewerCause;
    case RecordProblem::kOtherRoots:
      return kRecordOtherRootsCause;
    case RecordProblem::kOutOfMemory:
      return kOutOfMemoryCause;
  }
  return kRecordDamagedCause;
}

// --- Reading ---------------------------------------------------------------

Record::~Record() { Clear(); }

void Record::Clear() {
  free(entries_);
  free(paths_);
  free(slots_);
  entries_ = nullptr;
  paths_ = nullptr;
  slots_ = nullptr;
  count_ = 0;
  mask_ = 0;
  classes_.clear();
}

namespace {

// Where each entry's paths lie in the arena, until it stops moving.
struct PathOffsets {
  size_t euc;
  size_t sjis;
};

RecordProblem DecodeEntries(Reader* in, uint32_t count, RecordEntry* entries, PathOffsets* offsets,
                            Bytes* arena) {
  size_t previous = 0, previousLength = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t shared = in->Varint(), rest = in->Varint();
    const char* suffix = in->Take(rest);
    if (!suffix || shared > previousLength || rest == 0) return RecordProblem::kDamaged;
    size_t start = arena->size;
    if (!arena->Reserve(shared + rest + 1)) return RecordProblem::kOutOfMemory;
    memcpy(arena->data + start, arena->data + previous, shared);
    arena->size += shared;
    arena->Put(suffix, rest);
    arena->PutByte(0);
    offsets[i].euc = offsets[i].sjis = previous = start;
    previousLength = shared + rest;
    uint8_t flags = in->Byte();
    if (flags & ~kKnownFlags) return RecordProblem::kDamaged;
    if (flags & kOwnSjisPath) {
      uint64_t length = in->Varint();
      const char* sjis = in->Take(length);
      if (!sjis || length == 0) return RecordProblem::kDamaged;
      offsets[i].sjis = arena->size;
      arena->Put(sjis, length);
      arena->PutByte(0);
    }
    RecordEntry& entry = entries[i];
    entry.inStep = flags & kInStep;
    entry.euc = flags & kEucPresent ? GetSide(in) : SideState{};
    entry.sjis = flags & kSjisPresent ? GetSide(in) : SideState{};
    if (in->bad) return RecordProblem::kDamaged;
    if (arena->failed) return RecordProblem::kOutOfMemory;
  }
  return in->at == in->end ? RecordProblem::kNone : RecordProblem::kDamaged;
}

}  // namespace

RecordProblem Record::Load(const char* bytes, size_t size, const char* eucRoot,
                           const char* sjisRoot) {
  Clear();
  if (size < kHeaderBytes || memcmp(bytes, kMagic, sizeof(kMagic)) != 0)
    return RecordProblem::kDamaged;
  uint32_t version = GetU32(bytes + 8);
  if (version > kFormatVersion) return RecordProblem::kNewerFormat;
  uint32_t count = GetU32(bytes + 12), length = GetU32(bytes + 16);
  if (version == 0 || length != size - kHeaderBytes || Checksum(bytes) != GetU32(bytes + 20))
    return RecordProblem::kDamaged;
  Reader in{bytes + kHeaderBytes, bytes + size};
  if (!SameRoots(&in, eucRoot, sjisRoot))
    return in.bad ? RecordProblem::kDamaged : RecordProblem::kOtherRoots;
  if (version >= 2) {
    uint64_t classes = in.Varint();
    const char* bytes = in.Take(classes);
    if (!bytes) return RecordProblem::kDamaged;
    classes_.assign(bytes, classes);
  }
  // Each entry takes at least three bytes.
  if (count > length / 3) return RecordProblem::kDamaged;
  entries_ = static_cast<RecordEntry*>(calloc(count ? count : 1, sizeof(RecordEntry)));
  PathOffsets* offsets =
      static_cast<PathOffsets*>(malloc((count ? count : 1) * sizeof(PathOffsets)));
  // Paths share their starts, so they take more room than the body; room
  // reserved and never touched costs nothing.
  Bytes arena;
  arena.Reserve(4 * static_cast<size_t>(length) + count);
  RecordProblem problem = entries_ && offsets ? DecodeEntries(&in, count, entries_, offsets, &arena)
                                              : RecordProblem::kOutOfMemory;
  paths_ = arena.data;
  if (problem == RecordProblem::kNone) {
    for (uint32_t i = 0; i < count; ++i) {
      entries_[i].eucPath = paths_ + offsets[i].euc;
      entries_[i].sjisPath = paths_ + offsets[i].sjis;
    }
    count_ = static_cast<int>(count);
    if (!Index()) problem = RecordProblem::kOutOfMemory;
  }
  free(offsets);
  if (problem != RecordProblem::kNone) Clear();
  return problem;
}

// An open-addressed table of at least half as many slots again as
// entries: small, as every slot a run touches is a page to fault in.
bool Record::Index() {
  uint32_t slots = 16;
  while (slots < static_cast<uint32_t>(count_) + static_cast<uint32_t>(count_) / 2) slots *= 2;
  slots_ = static_cast<uint64_t*>(calloc(slots, sizeof(uint64_t)));
  if (!slots_) return false;
  mask_ = slots - 1;
  for (int i = 0; i < count_; ++i) {
    uint32_t hash = NameHash(entries_[i].eucPath);
    uint32_t slot = hash & mask_;
    while (slots_[slot]) slot = (slot + 1) & mask_;
    slots_[slot] = static_cast<uint64_t>(hash) << 32 | (static_cast<uint32_t>(i) + 1);
  }
  return true;
}

const RecordEntry* Record::Find(const char* eucPath, const char* sjisPath) const {
  if (!slots_) return nullptr;
  uint32_t hash = NameHash(eucPath);
  const RecordEntry* exactSjis = nullptr;
  const RecordEntry* only = nullptr;
  int matches = 0;
  for (uint32_t slot = hash & mask_; slots_[slot]; slot = (slot + 1) & mask_) {
    if (slots_[slot] >> 32 != hash) continue;
    const RecordEntry& entry = entries_[static_cast<uint32_t>(slots_[slot]) - 1];
    if (strcmp(entry.eucPath, eucPath) == 0) return &entry;
    if (!NamesMatch(entry.eucPath, eucPath)) continue;
    if (!exactSjis && strcmp(entry.sjisPath, sjisPath) == 0) exactSjis = &entry;
    only = &entry;
    ++matches;
  }
  return exactSjis ? exactSjis : matches == 1 ? only : nullptr;
}

RecordEntry UnseenEntry(const char* eucPath, const char* sjisPath) {
  return RecordEntry{eucPath, sjisPath, SideState{}, SideState{}, false};
}

// Each directory above the path, nearest first, is looked up as a path of
// its own; only a path the record lacks needs it.
bool Record::Unseen(const char* eucPath) const {
  char directory[kMaxPathBytes];
  size_t length = strlen(eucPath);
  if (length >= sizeof(directory)) return false;
  memcpy(directory, eucPath, length + 1);
  for (size_t end = length; end > 0; --end) {
    if (directory[end - 1] != kPathSeparator || end == length) continue;
    char kept = directory[end];
    directory[end] = '\0';
    const RecordEntry* entry = Find(directory, directory);
    directory[end] = kept;
    if (entry && !entry->euc.present && !entry->sjis.present && !entry->inStep) return true;
  }
  return false;
}

// The file holds its entries in the order of their EUC paths' bytes, and
// the paths below a directory are those that start with it.
const RecordEntry* Record::Under(const char* directory, int* count) const {
  size_t length = strlen(directory);
  auto before = [length](const RecordEntry& entry, const char* prefix) {
    return strncmp(entry.eucPath, prefix, length) < 0;
  };
  auto after = [length](const char* prefix, const RecordEntry& entry) {
    return strncmp(prefix, entry.eucPath, length) < 0;
  };
  const RecordEntry* end = entries_ + count_;
  const RecordEntry* first =
      std::lower_bound(static_cast<const RecordEntry*>(entries_), end, directory, before);
  const RecordEntry* last = std::upper_bound(first, end, directory, after);
  *count = static_cast<int>(last - first);
  return first;
}

// --- Writing ---------------------------------------------------------------

// An entry copied in, or the last run's pointed at.
// An entry pointed at: the last run's, or a copy of this run's own, made
// with its paths in one block.
struct NewRecord::Stored {
  const RecordEntry* entry;
  bool owned;
};

NewRecord::~NewRecord() {
  if (lock_) DeleteSemaphore(lock_);
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].owned) free(const_cast<RecordEntry*>(entries_[i].entry));
  }
  free(entries_);
}

bool NewRecord::Start(int expected) {
  if (expected > 0) {
    entries_ = static_cast<Stored*>(malloc(expected * sizeof(Stored)));
    capacity_ = entries_ ? expected : 0;
  }
  return (lock_ = NewSemaphore(1)) != nullptr;
}

bool NewRecord::Grow() {
  int wanted = capacity_ ? capacity_ * 2 : 1024;
  Stored* grown = static_cast<Stored*>(realloc(entries_, wanted * sizeof(Stored)));
  if (!grown) return false;
  entries_ = grown;
  capacity_ = wanted;
  return true;
}

namespace {

bool SameSide(const SideState& a, const SideState& b) {
  return a.present == b.present && a.size == b.size && a.write == b.write &&
         a.id.volume == b.id.volume && a.id.index == b.id.index;
}

bool SameEntry(const RecordEntry& a, const RecordEntry& b) {
  return a.inStep == b.inStep && SameSide(a.euc, b.euc) && SameSide(a.sjis, b.sjis) &&
         strcmp(a.eucPath, b.eucPath) == 0 && strcmp(a.sjisPath, b.sjisPath) == 0;
}

// `entry` and its paths in one block of the heap; null without memory.
RecordEntry* Copy(const RecordEntry& entry) {
  size_t euc = strlen(entry.eucPath) + 1, sjis = strlen(entry.sjisPath) + 1;
  RecordEntry* copy = static_cast<RecordEntry*>(malloc(sizeof(RecordEntry) + euc + sjis));
  if (!copy) return nullptr;
  char* paths = reinterpret_cast<char*>(copy + 1);
  memcpy(paths, entry.eucPath, euc);
  memcpy(paths + euc, entry.sjisPath, sjis);
  *copy = entry;
  copy->eucPath = paths;
  copy->sjisPath = paths + euc;
  return copy;
}

}  // namespace

bool NewRecord::Add(const RecordEntry& entry, const RecordEntry* recorded) {
  bool same = recorded && SameEntry(entry, *recorded);
  const RecordEntry* stored = same ? recorded : Copy(entry);
  WaitSemaphore(lock_);
  failed_ = failed_ || !stored || (count_ == capacity_ && !Grow());
  bool added = !failed_;
  if (added) {
    entries_[count_++] = Stored{stored, !same};
    kept_ += same;
    changed_ = changed_ || !same;
  }
  PostSemaphore(lock_);
  if (!added && !same) free(const_cast<RecordEntry*>(stored));
  return added;
}

bool NewRecord::Differs(const Record& last) const {
  return changed_ || failed_ || kept_ != last.count() || classes_ != last.classes();
}

bool NewRecord::Encode(const char* eucRoot, const char* sjisRoot, char** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (failed_) return false;
  // The last run's entries lie in the order of their paths, so those kept
  // sort by their addresses; only this run's own are sorted by their paths,
  // and the two merged.
  size_t room = (count_ ? count_ : 1) * sizeof(RecordEntry*);
  const RecordEntry** order = static_cast<const RecordEntry**>(malloc(2 * room));
  if (!order) return false;
  const RecordEntry** sorted = order + count_;
  int kept = 0, owned = count_;
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].owned) {
      order[--owned] = entries_[i].entry;
    } else {
      order[kept++] = entries_[i].entry;
    }
  }
  auto byPaths = [](const RecordEntry* a, const RecordEntry* b) {
    int byEuc = strcmp(a->eucPath, b->eucPath);
    return byEuc ? byEuc < 0 : strcmp(a->sjisPath, b->sjisPath) < 0;
  };
  std::sort(order, order + kept, std::less<const RecordEntry*>());
  std::sort(order + kept, order + count_, byPaths);
  std::merge(order, order + kept, order + kept, order + count_, sorted, byPaths);
  memcpy(order, sorted, count_ * sizeof(RecordEntry*));
  Bytes out;
  out.Reserve(kHeaderBytes);
  out.size = kHeaderBytes;
  out.PutString(eucRoot, strlen(eucRoot));
  out.PutString(sjisRoot, strlen(sjisRoot));
  out.PutString(classes_.data(), classes_.size());
  const char* previous = "";
  int written = 0;
  for (int i = 0; i < count_; ++i) {
    const RecordEntry& entry = *order[i];
    // A pair handed on twice is recorded once.
    if (i > 0 && strcmp(previous, entry.eucPath) == 0) continue;
    size_t shared = 0;
    while (previous[shared] && previous[shared] == entry.eucPath[shared]) ++shared;
    size_t rest = strlen(entry.eucPath + shared);
    out.PutVarint(shared);
    out.PutString(entry.eucPath + shared, rest);
    bool ownSjis = strcmp(entry.eucPath, entry.sjisPath) != 0;
    out.PutByte((entry.inStep ? kInStep : 0) | (entry.euc.present ? kEucPresent : 0) |
                (entry.sjis.present ? kSjisPresent : 0) | (ownSjis ? kOwnSjisPath : 0));
    if (ownSjis) out.PutString(entry.sjisPath, strlen(entry.sjisPath));
    if (entry.euc.present) PutSide(&out, entry.euc);
    if (entry.sjis.present) PutSide(&out, entry.sjis);
    previous = entry.eucPath;
    ++written;
  }
  free(order);
  if (out.failed || out.size - kHeaderBytes > UINT32_MAX) {
    free(out.data);
    return false;
  }
  memcpy(out.data, kMagic, sizeof(kMagic));
  PutU32(out.data + 8, kFormatVersion);
  PutU32(out.data + 12, static_cast<uint32_t>(written));
  PutU32(out.data + 16, static_cast<uint32_t>(out.size - kHeaderBytes));
  PutU32(out.data + 20, Checksum(out.data));
  *bytes = out.data;
  *size = out.size;
  return true;
}
