// Whether a text file arrives on the other side with every character kept.
// The converter drops or changes some byte sequences and still succeeds; a
// file holding one is refused before it is converted: characters the other
// side has no code for (JIS X 0212 but for the IBM extensions and one
// tilde, user-defined and unassigned codes), malformed bytes, NUL, a CR that
// would become a line end, escape sequences the converter acts on from
// Shift_JIS, and UTF-8 text.
#ifndef DORVANE_TRANSFER_TEXT_CHECK_H_
#define DORVANE_TRANSFER_TEXT_CHECK_H_

#include <cstddef>

#include "transfer/text_source.h"

struct TextVerdict {
  enum Result { kFaithful, kRefused, kUnreadable };
  Result result;
  const char* reason;  // when refused: what was found, in a few words
  unsigned long line;  // when refused: the line of the first such character, from 1
};

// Checks a file's bytes, fed in order in pieces of any size; a character or
// an escape sequence may be split between two pieces.
class TextCheck {
 public:
  explicit TextCheck(TextSource source);

  // False once the verdict is settled, so the rest need not be read.
  bool Feed(const char* data, size_t size);

  // True once the file is sure to be refused, though the line its verdict
  // names may wait for the rest: a UTF-8 text is told as such.
  bool Refusing() const { return reason_ != nullptr || bomBytes_ == 3; }

  // True while everything fed reads as UTF-8 text, and not all of it as
  // ASCII: the file is refused as such if it ends so, as most such files do.
  bool LooksLikeUtf8() const { return utf8_ && utf8Line_ > 0 && !kanaOnly_; }

  // The verdict on all bytes fed: kFaithful or kRefused.
  TextVerdict Finish();

 private:
  enum State {
    kText,
    kTrail,
    kKanaTrail,
    kLastRowTrail,
    kSupplementFirst,
    kSupplementSecond,
    kCarriageReturn,
    kEscape,
    kEscapeDollar
  };

  bool Settled() const;
  const unsigned char* SkipPlain(const unsigned char* p, const unsigned char* end);
  const unsigned char* SkipAscii(const unsigned char* p, const unsigned char* end);
  void Step(unsigned char c);
  void StepUtf8(unsigned char c);
  void StepSource(unsigned char c);
  bool StepEscape(unsigned char c);
  void Refuse(const char* reason);

  const unsigned char* const roles_;  // what each byte is in the source's encoding
  // Shift_JIS whose non-ASCII bytes are all half-width katakana, which is
  // never taken for UTF-8.
  bool kanaOnly_;
  unsigned char supplementFirst_ = 0;
  State state_ = kText;
  unsigned long line_ = 1;
  const char* reason_ = nullptr;  // the first offence on the source's own terms
  unsigned long reasonLine_ = 0;
  int bomBytes_ = 0;  // how much of a UTF-8 byte order mark the file starts with; -1: none
  bool utf8_ = true;  // everything so far is valid UTF-8
  int utf8Needed_ = 0;
  unsigned char utf8Low_ = 0x80, utf8High_ = 0xBF;
  unsigned long utf8Line_ = 0;  // the line of the first non-ASCII character
};

// Reads the file at `path` and checks it.
TextVerdict CheckTextFile(const char* path, TextSource source);

#endif  // DORVANE_TRANSFER_TEXT_CHECK_H_
