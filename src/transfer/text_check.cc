#include "transfer/text_check.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "transfer/conversion_model.h"

namespace {

const unsigned char kEsc = 0x1B;
const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};

const unsigned char kCr = '\r';

// What a byte is when a character starts with it: the low bits of an entry
// of a role table. The refusing roles come last, in the order of kRefusals.
enum Role : unsigned char {
  kSingle,          // a character by itself
  kEscapeStart,     // ESC
  kLead,            // first of two bytes
  kKanaLead,        // EUC 0x8E: a half-width katakana follows
  kLastRowLead,     // SJIS 0xFC: IBM extensions up to 0xFC4B only
  kSupplementLead,  // EUC 0x8F: JIS X 0212, of which the IBM extensions and a tilde pass
  kLineEnd,         // SJIS CR: LF must follow
  kFirstRefusal,
};
const char* const kRefusals[] = {
    kMalformedReason,   kSupplementReason, kUndefinedInSjisReason,
    kUserDefinedReason, kUnassignedReason, kNulReason,
};
const unsigned char kRoleBits = 0x0F;
const unsigned char kTrailBit = 0x10;  // the byte may end a two-byte character

struct RoleTable {
  unsigned char entry[256];
};

constexpr void SetRange(RoleTable* table, int low, int high, unsigned char role) {
  for (int c = low; c <= high; ++c) table->entry[c] = (table->entry[c] & kTrailBit) | role;
}

constexpr void SetTrails(RoleTable* table, int low, int high) {
  for (int c = low; c <= high; ++c) table->entry[c] |= kTrailBit;
}

constexpr unsigned char RefusedAs(int index) {
  return static_cast<unsigned char>(kFirstRefusal + index);
}

// Rows 85-88 and 93-94 have no code in Windows' Shift_JIS; rows 89-92 are
// the NEC-selected IBM extensions, which it has. Escape sequences pass byte
// for byte with EUC-JP declared. No text of either side holds a NUL.
constexpr RoleTable EucRoles() {
  RoleTable t{};
  SetRange(&t, 0x00, 0x00, RefusedAs(5));
  SetRange(&t, 0x80, 0xFF, RefusedAs(0));
  SetRange(&t, 0xA1, 0xFE, kLead);
  SetRange(&t, 0x8E, 0x8E, kKanaLead);
  SetRange(&t, 0x8F, 0x8F, kSupplementLead);
  SetRange(&t, 0xF5, 0xF8, RefusedAs(2));
  SetRange(&t, 0xFD, 0xFE, RefusedAs(2));
  SetTrails(&t, 0xA1, 0xFE);
  return t;
}

// Leads 0xF0-0xF9 are the user-defined area. Leads 0xEB, 0xEC and 0xEF are
// unassigned: they would arrive as the EUC rows refused on the way back. A
// lone 0xA0 would arrive as 0x8E 0xA0, which is no EUC. A CR would arrive
// as LF unless LF follows it.
constexpr RoleTable SjisRoles() {
  RoleTable t{};
  SetRange(&t, 0x00, 0x00, RefusedAs(5));
  SetRange(&t, 0x80, 0xFF, RefusedAs(0));
  SetRange(&t, 0xA1, 0xDF, kSingle);
  SetRange(&t, 0x81, 0x9F, kLead);
  SetRange(&t, 0xE0, 0xFB, kLead);
  SetRange(&t, 0xEB, 0xEC, RefusedAs(4));
  SetRange(&t, 0xEF, 0xEF, RefusedAs(4));
  SetRange(&t, 0xF0, 0xF9, RefusedAs(3));
  SetRange(&t, 0xFC, 0xFC, kLastRowLead);
  SetRange(&t, kEsc, kEsc, kEscapeStart);
  SetRange(&t, kCr, kCr, kLineEnd);
  SetTrails(&t, 0x40, 0x7E);
  SetTrails(&t, 0x80, 0xFC);
  return t;
}

constexpr RoleTable kEucRoles = EucRoles();
constexpr RoleTable kSjisRoles = SjisRoles();

bool In(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

bool IsOneOf(unsigned char c, const char* set) { return c != 0 && strchr(set, c) != nullptr; }

}  // namespace

TextCheck::TextCheck(TextSource source)
    : roles_(source == TextSource::kEuc ? kEucRoles.entry : kSjisRoles.entry),
      kanaOnly_(source == TextSource::kSjis) {}

bool TextCheck::Feed(const char* data, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  for (const unsigned char* q = p; q < end && bomBytes_ >= 0 && bomBytes_ < 3; ++q)
    bomBytes_ = *q == kBom[bomBytes_] ? bomBytes_ + 1 : -1;
  while (p < end && !Settled()) {
    if (state_ == kText && utf8Needed_ == 0) {
      p = reason_ ? SkipAscii(p, end) : SkipPlain(p, end);
      if (p == end) break;
    }
    Step(*p++);
  }
  return !Settled();
}

TextVerdict TextCheck::Finish() {
  // A lead byte, or "ESC $", with nothing after it.
  if (!reason_ && (state_ == kTrail || state_ == kKanaTrail || state_ == kLastRowTrail))
    Refuse(kMalformedReason);
  if (!reason_ && (state_ == kSupplementFirst || state_ == kSupplementSecond))
    Refuse(kSupplementReason);
  if (!reason_ && state_ == kEscapeDollar) Refuse(kStrayEscapeReason);
  if (!reason_ && state_ == kCarriageReturn) Refuse(kLoneCrReason);
  if (utf8Needed_ > 0) utf8_ = false;
  if (bomBytes_ == 3) return {TextVerdict::kRefused, kUtf8Reason, 1};
  if (utf8_ && utf8Line_ > 0 && !kanaOnly_) return {TextVerdict::kRefused, kUtf8Reason, utf8Line_};
  if (reason_) return {TextVerdict::kRefused, reason_, reasonLine_};
  return {TextVerdict::kFaithful, nullptr, 0};
}

// Nothing read later can change the verdict: a UTF-8 text stays one, and
// once the file is no UTF-8 the first offence stands.
bool TextCheck::Settled() const { return bomBytes_ == 3 || (reason_ && !utf8_); }

// The bulk of any file, in one tight loop: ASCII other than ESC, and, once
// the file is no UTF-8, whole characters that convert faithfully. Stops
// where Step must look, a character split between pieces included.
const unsigned char* TextCheck::SkipPlain(const unsigned char* p, const unsigned char* end) {
  const unsigned char* roles = roles_;
  const unsigned char highSingles = utf8_ ? 0x7F : 0xFF;
  unsigned long line = line_;
  while (p < end) {
    unsigned char c = *p;
    unsigned char role = roles[c] & kRoleBits;
    if (role == kSingle && c <= highSingles) {
      line += c == '\n';
      ++p;
    } else if (role == kLineEnd && end - p >= 2 && p[1] == '\n') {
      ++line;
      p += 2;
    } else if (role == kLead && !utf8_ && end - p >= 2 && (roles[p[1]] & kTrailBit)) {
      p += 2;
    } else {
      break;
    }
  }
  line_ = line;
  return p;
}

// Once the first offence is known, only whether the file is UTF-8 can
// change the verdict, and ASCII leaves that as it was.
const unsigned char* TextCheck::SkipAscii(const unsigned char* p, const unsigned char* end) {
  unsigned long line = line_;
  for (; p < end && *p < 0x80; ++p) line += *p == '\n';
  line_ = line;
  return p;
}

void TextCheck::Step(unsigned char c) {
  // Half-width katakana alone can read as UTF-8 (C3 BD is two of them).
  if (c >= 0x80 && !In(c, 0xA1, 0xDF)) kanaOnly_ = false;
  if (utf8_) StepUtf8(c);
  if (!reason_) StepSource(c);
  line_ += c == '\n';
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
void TextCheck::StepUtf8(unsigned char c) {
  if (utf8Needed_ > 0) {
    if (c < utf8Low_ || c > utf8High_) {
      utf8_ = false;
      utf8Needed_ = 0;
      return;
    }
    --utf8Needed_;
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    return;
  }
  if (c < 0x80) return;
  if (utf8Line_ == 0) utf8Line_ = line_;
  if (In(c, 0xC2, 0xDF)) {
    utf8Needed_ = 1;
  } else if (In(c, 0xE0, 0xEF)) {
    utf8Needed_ = 2;
    if (c == 0xE0) utf8Low_ = 0xA0;
    if (c == 0xED) utf8High_ = 0x9F;
  } else if (In(c, 0xF0, 0xF4)) {
    utf8Needed_ = 3;
    if (c == 0xF0) utf8Low_ = 0x90;
    if (c == 0xF4) utf8High_ = 0x8F;
  } else {
    utf8_ = false;
  }
}

// One byte on the source's own terms.
void TextCheck::StepSource(unsigned char c) {
  bool trail = (roles_[c] & kTrailBit) != 0;
  switch (state_) {
    case kTrail:
      state_ = kText;
      if (!trail) Refuse(kMalformedReason);
      return;
    case kKanaTrail:
      state_ = kText;
      if (!In(c, 0xA1, 0xDF)) Refuse(kMalformedReason);
      return;
    case kLastRowTrail:
      state_ = kText;
      if (!trail) Refuse(kMalformedReason);
      if (trail && c >= 0x4C) Refuse(kUnassignedReason);
      return;
    case kSupplementFirst:
      state_ = kSupplementSecond;
      supplementFirst_ = c;
      if (!In(c, 0xA1, 0xFE)) Refuse(kSupplementReason);
      return;
    case kSupplementSecond:
      state_ = kText;
      if (!IsConvertedSupplement(supplementFirst_, c)) Refuse(kSupplementReason);
      return;
    case kCarriageReturn:
      state_ = kText;
      if (c != '\n') Refuse(kLoneCrReason);
      return;
    default:
      if (StepEscape(c)) return;
  }
  unsigned char role = roles_[c] & kRoleBits;
  if (role == kLead) state_ = kTrail;
  if (role == kKanaLead) state_ = kKanaTrail;
  if (role == kLastRowLead) state_ = kLastRowTrail;
  if (role == kSupplementLead) state_ = kSupplementFirst;
  if (role == kLineEnd) state_ = kCarriageReturn;
  if (role >= kFirstRefusal) Refuse(kRefusals[role - kFirstRefusal]);
}

// With Shift_JIS declared the converter keeps ISO-2022-JP escapes byte for
// byte, but acts on the emoji escapes "ESC $ E" to "ESC $ Q", and after
// "ESC $" stops converting, or drops it at the end of the file. True when
// `c` belongs to an escape sequence.
bool TextCheck::StepEscape(unsigned char c) {
  State state = state_;
  state_ = kText;
  if (state == kEscape && c == '$') {
    state_ = kEscapeDollar;
    return true;
  }
  if (state == kEscapeDollar) {
    if (IsOneOf(c, "EFGOPQ")) Refuse(kEmojiReason);
    if (c >= 0x80) Refuse(kStrayEscapeReason);
    if (reason_) return true;
  }
  if ((roles_[c] & kRoleBits) != kEscapeStart) return false;
  state_ = kEscape;
  return true;
}

void TextCheck::Refuse(const char* reason) {
  reason_ = reason;
  reasonLine_ = line_;
  state_ = kText;
}

TextVerdict CheckTextFile(const char* path, TextSource source) {
  TextCheck check(source);
  FILE* file = fopen(path, "rb");
  if (!file) return {TextVerdict::kUnreadable, nullptr, 0};
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0 && check.Feed(buffer, n)) {
  }
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) return {TextVerdict::kUnreadable, nullptr, 0};
  return check.Finish();
}
