// What the converter writes for a text the check accepted, worked out here
// without it. Each conversion's output is compared with this byte for byte
// before anything is committed, so a wrong or damaged converter cannot put a
// wrong byte on disk: JIS X 0208 by arithmetic, the twins of the NEC and IBM
// extensions as the converter writes them, half-width katakana, line ends.
#ifndef DORVANE_TRANSFER_CONVERSION_MODEL_H_
#define DORVANE_TRANSFER_CONVERSION_MODEL_H_

#include <cstddef>

#include "transfer/text_check.h"

// The most bytes `size` bytes of text can become: a half-width katakana
// doubles in EUC-JP.
inline size_t ConvertedBound(size_t size) { return 2 * size; }

// The model over a text fed in pieces cut anywhere: a character that a
// piece's end cuts short is carried into the next, so that the output over
// any cutting is the whole text's.
class ModelStream {
 public:
  explicit ModelStream(TextSource source) : source_(source) {}

  // Writes to `out` (room for ConvertedBound(size) bytes) what the next
  // `size` bytes of the text become, and its length to `*converted`. False
  // once they hold anything the check refuses.
  bool Feed(const char* data, size_t size, char* out, size_t* converted);

  // False when the text ended inside a character.
  bool Finish() const { return carried_ == 0; }

 private:
  TextSource source_;
  unsigned char carry_[3];  // a character begun, and while it is completed, its next byte
  int carried_ = 0;
};

// Writes to `out` (room for ConvertedBound(size) bytes) what the converter
// makes of the whole text `data` read from `source`'s side, and its length
// to `*converted`. False when the text holds anything the check refuses.
bool ModelConversion(TextSource source, const char* data, size_t size, char* out,
                     size_t* converted);

// Whether the converter gives every byte of `data` back as it is, in either
// direction: printable ASCII, tab and line feed. Not ESC, which starts an
// escape sequence; not CR, which the way to the EUC side makes part of a
// line end; not the other controls.
bool IsKeptText(const char* data, size_t size);

// Every kept byte, in one short text for a probe of the converter at hand.
extern const char kKeptBytes[];
extern const size_t kKeptByteCount;

// Whether the JIS X 0212 code `first` `second` (after 8F) is one the
// converter writes as the same character in Shift_JIS: an IBM extension
// written the eucJP-ms way, or the tilde A2B7.
bool IsConvertedSupplement(unsigned char first, unsigned char second);

#endif  // DORVANE_TRANSFER_CONVERSION_MODEL_H_
