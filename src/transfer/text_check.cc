#include "transfer/text_check.h"

#include <cstring>

#include "platform/platform.h"

const char* const kEucToSjisOptions[] = {"-E", "-s", "-x", "-m0", nullptr};
const char* const kSjisToEucOptions[] = {"-S", "-e", "-d", "-x", "-m0", nullptr};

namespace {

const unsigned char kEsc = 0x1B;
const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};

const char kJisX0212[] = "JIS X 0212 character";
const char kNoShiftJis[] = "character undefined in Shift_JIS";
const char kUserDefined[] = "user-defined character";
const char kUnassigned[] = "unassigned character";
const char kMalformed[] = "malformed byte";
const char kUtf8[] = "UTF-8 text";
const char kIso2022[] = "ISO-2022-JP escape";
const char kEmoji[] = "emoji escape";
const char kStrayEscape[] = "stray escape sequence";

bool In(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

bool IsOneOf(unsigned char c, const char* set) { return c != 0 && strchr(set, c) != nullptr; }

bool IsSjisTrail(unsigned char c) { return In(c, 0x40, 0x7E) || In(c, 0x80, 0xFC); }

bool FeedCheck(void* check, const char* data, size_t size) {
  return static_cast<TextCheck*>(check)->Feed(data, size);
}

}  // namespace

TextCheck::TextCheck(TextSource source) : source_(source) {}

bool TextCheck::Feed(const char* data, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  for (const unsigned char* q = p; q < end && bomBytes_ >= 0 && bomBytes_ < 3; ++q)
    bomBytes_ = *q == kBom[bomBytes_] ? bomBytes_ + 1 : -1;
  while (p < end && !Settled()) {
    // Plain ASCII between characters, the bulk of any source file.
    if (utf8Needed_ == 0 && (reason_ || state_ == kText)) {
      while (p < end && *p < 0x80 && *p != kEsc) line_ += *p++ == '\n';
      if (p == end) break;
    }
    Step(*p++);
  }
  return !Settled();
}

TextVerdict TextCheck::Finish() {
  // A lead byte, or "ESC $", with nothing after it.
  if (!reason_ && (state_ == kLead || state_ == kKanaLead || state_ == kLastRowLead))
    Refuse(kMalformed);
  if (!reason_ && state_ == kEscapeDollar) Refuse(kStrayEscape);
  if (utf8Needed_ > 0) utf8_ = false;
  if (bomBytes_ == 3) return {TextVerdict::kRefused, kUtf8, 1};
  if (utf8_ && utf8Line_ > 0) return {TextVerdict::kRefused, kUtf8, utf8Line_};
  if (reason_) return {TextVerdict::kRefused, reason_, reasonLine_};
  return {TextVerdict::kFaithful, nullptr, 0};
}

// Nothing read later can change the verdict: a UTF-8 text stays one, and
// once the file is no UTF-8 the first offence stands.
bool TextCheck::Settled() const { return bomBytes_ == 3 || (reason_ && !utf8_); }

void TextCheck::Step(unsigned char c) {
  if (utf8_) StepUtf8(c);
  if (!reason_) {
    if (source_ == TextSource::kEuc) {
      StepEuc(c);
    } else {
      StepSjis(c);
    }
  }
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

// Rows 85-88 and 93-94 have no code in Windows' Shift_JIS; rows 89-92 are
// the NEC-selected IBM extensions, which it has.
void TextCheck::StepEuc(unsigned char c) {
  switch (state_) {
    case kLead:
      state_ = kText;
      if (!In(c, 0xA1, 0xFE)) Refuse(kMalformed);
      return;
    case kKanaLead:
      state_ = kText;
      if (!In(c, 0xA1, 0xDF)) Refuse(kMalformed);
      return;
    default:
      if (StepEscape(c)) return;
  }
  if (c < 0x80) return;
  if (c == 0x8E) {
    state_ = kKanaLead;
  } else if (c == 0x8F) {
    Refuse(kJisX0212);
  } else if (In(c, 0xF5, 0xF8) || In(c, 0xFD, 0xFE)) {
    Refuse(kNoShiftJis);
  } else if (In(c, 0xA1, 0xFE)) {
    state_ = kLead;
  } else {
    Refuse(kMalformed);
  }
}

// Leads 0xF0-0xF9 are the user-defined area, and 0xFC holds the IBM
// extensions only up to 0xFC4B. Leads 0xEB, 0xEC and 0xEF are unassigned:
// they would arrive as the EUC rows refused on the way back. A lone 0xA0
// would arrive as 0x8E 0xA0, which is no EUC.
void TextCheck::StepSjis(unsigned char c) {
  switch (state_) {
    case kLead:
      state_ = kText;
      if (!IsSjisTrail(c)) Refuse(kMalformed);
      return;
    case kLastRowLead:
      state_ = kText;
      if (!IsSjisTrail(c)) {
        Refuse(kMalformed);
      } else if (c >= 0x4C) {
        Refuse(kUnassigned);
      }
      return;
    default:
      if (StepEscape(c)) return;
  }
  if (c < 0x80 || In(c, 0xA1, 0xDF)) return;
  if (In(c, 0xF0, 0xF9)) {
    Refuse(kUserDefined);
  } else if (c == 0xEB || c == 0xEC || c == 0xEF) {
    Refuse(kUnassigned);
  } else if (c == 0xFC) {
    state_ = kLastRowLead;
  } else if (In(c, 0x81, 0x9F) || In(c, 0xE0, 0xFB)) {
    state_ = kLead;
  } else {
    Refuse(kMalformed);
  }
}

// The converter acts on ISO-2022-JP escapes and on the emoji escapes
// "ESC $ E" to "ESC $ Q" whatever the input was declared to be, and after
// "ESC $" stops converting, or drops it at the end of the file. True when
// `c` belongs to an escape sequence.
bool TextCheck::StepEscape(unsigned char c) {
  State state = state_;
  state_ = kText;
  if (state == kEscape) {
    if (c == '$') state_ = kEscapeDollar;
    if (c == '(') state_ = kEscapeParen;
    if (state_ != kText) return true;
  } else if (state == kEscapeDollar) {
    if (IsOneOf(c, "@B")) Refuse(kIso2022);
    if (IsOneOf(c, "EFGOPQ")) Refuse(kEmoji);
    if (c >= 0x80) Refuse(kStrayEscape);
    if (reason_) return true;
  } else if (state == kEscapeParen) {
    if (IsOneOf(c, "IJ")) Refuse(kIso2022);
    if (reason_) return true;
  }
  if (c != kEsc) return false;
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
  if (!ReadFileInPieces(path, FeedCheck, &check)) return {TextVerdict::kUnreadable, nullptr, 0};
  return check.Finish();
}
