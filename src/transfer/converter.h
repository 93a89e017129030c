// Text goes through the converter, nkf, which users rely on; the tool reads
// the source itself and feeds it to the converter's standard input, and
// keeps the output only when it is, byte for byte, what the model of the
// conversion says. So no wrong converter on PATH, damaged one or later
// version can put a wrong byte on disk.
//
// The text is read, checked, fed, predicted and compared in pieces, so what
// a conversion holds stays small whatever the file's size.
#ifndef DORVANE_TRANSFER_CONVERTER_H_
#define DORVANE_TRANSFER_CONVERTER_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"
#include "platform/platform.h"
#include "transfer/conversion_model.h"
#include "transfer/text_check.h"

// The converter's options for each direction. The rules of the text check
// were measured with exactly these: every input encoding declared,
// half-width katakana kept, MIME words left alone.
extern const char* const kEucToSjisOptions[];
extern const char* const kSjisToEucOptions[];

// What a conversion would find first: whether the converter is there.
Status CheckConverter();

// The most bytes of text read, checked and fed to the converter at a time.
const size_t kTextPieceBytes = 65536;

// The most a transfer holds of a file that looks like UTF-8 text before it
// starts a converter for it: most such files are refused at their end.
const size_t kHeldTextBytes = 1 << 20;

// The text a conversion feeds, piece by piece, with what the model says
// each piece becomes.
class TextFeed {
 public:
  // Gives the next piece (at most kTextPieceBytes) and the model's output
  // for it; false at the end of the text, or where it must not be
  // converted on: the feed knows which.
  virtual bool Next(const char** input, size_t* inputSize, const char** expected,
                    size_t* expectedSize) = 0;

 protected:
  ~TextFeed() = default;
};

// Takes the converter's output once it proved to be the model's.
class TextSink {
 public:
  // Fails, saying why, when the bytes cannot be kept.
  virtual Status Put(const char* data, size_t size) = 0;

 protected:
  ~TextSink() = default;
};

// Runs one converter over what `feed` gives, handing its output to `sink`
// as it matches: ok when the converter exited 0, wrote exactly the
// model's output for every piece given, and the sink took it all. Which
// failure is told: that it could not be started, then its own end, then a
// failed read of its output, then output other than the model's, then the
// sink's. Whether the feed gave the whole text is the caller's to ask it.
Status ConvertStream(TextSource source, TextFeed* feed, TextSink* sink);

// Whether the converter at hand gives the bytes IsKeptText accepts back as
// they are, in `source`'s direction: a probe of every such byte at once,
// run once per run and direction, before the first text that could go
// without it. False when it changes any, or cannot be run.
bool ConverterKeepsText(TextSource source);

// As ConvertStream, but the pieces the converter keeps as they are (by the
// model and by the probe above) go to `sink` without one, until the first
// other piece; the converter is run over that piece and the rest. A text
// the converter keeps whole starts none.
Status ConvertText(TextSource source, TextFeed* feed, TextSink* sink);

struct SharedText;

// A text source opened once, and what has been read of it: every byte read
// went through `check`; those not yet converted are `held`. A batch reads
// small files ahead and hands them on so (conversion_batch.h); a transfer
// that finds none starts one of its own.
struct TextRead {
  explicit TextRead(TextSource side) : check(side) {}
  ~TextRead();
  TextRead(const TextRead&) = delete;
  TextRead& operator=(const TextRead&) = delete;

  Source* source = nullptr;  // whoever holds it closes it
  bool spare = false;        // its descriptor is one of the spare ones
  FileTime started = 0;      // just before it was opened
  // The size the walk found, when it looked: a read that stops short with
  // that many bytes held found the end, and needs no read of nothing after
  // it. The size is stamped again before anything is committed.
  uint64_t listedSize = kUnlistedSize;
  static const uint64_t kUnlistedSize = ~uint64_t{0};
  TextCheck check;
  char* held = nullptr;
  size_t heldSize = 0;
  size_t heldCapacity = 0;
  // The whole file was read, or the check settled: `verdict` is final.
  bool decided = false;
  TextVerdict verdict{};
  Status unreadable;  // why `verdict` is kUnreadable
  // The converted text, proved right, when a batch converted it.
  const char* converted = nullptr;
  size_t convertedSize = 0;
  SharedText* shared = nullptr;  // what `converted` lies in
  // Why the batch's converter was ended for making no progress, which one
  // for this file alone would make no more of: the transfer tells it.
  Status stuck;
};

// Reads `read` on from its source into `read->held` until the end, the
// check's verdict, or `limit` bytes held: true when the end or the verdict
// came first (`read->decided`).
bool ReadAhead(TextRead* read, size_t limit);

// The text of `read`: its held bytes, then the rest of its source, each
// piece checked once and predicted by the model.
class SourceFeed final : public TextFeed {
 public:
  SourceFeed(TextRead* read, TextSource side);
  ~SourceFeed();
  SourceFeed(const SourceFeed&) = delete;
  SourceFeed& operator=(const SourceFeed&) = delete;

  // Reads a file under kTextPieceBytes whole, a bigger one that far, and
  // on up to kHeldTextBytes while it looks like UTF-8 text, so that a small
  // file the check refuses, or a bigger one refused within what was read,
  // is told before anything is made or started for it: false when it is
  // refused or unreadable.
  bool Prime();

  bool Next(const char** input, size_t* inputSize, const char** expected,
            size_t* expectedSize) override;

  // The check's verdict on the whole file, reading through the check alone
  // what the conversion left; kUnreadable says why in `unreadable()`.
  TextVerdict Verdict();
  const Status& unreadable() const { return read_->unreadable; }

  // Whether every byte went to the converter with the model's output, the
  // model ending where a character does.
  bool Whole() const { return state_ == kWhole; }

 private:
  enum State { kReading, kWhole, kStopped, kModelRefused };

  bool Fill();
  bool ReadPiece();

  TextRead* read_;
  ModelStream model_;
  State state_ = kReading;
  char* piece_ = nullptr;  // kTextPieceBytes read, and then room for the model's output
  char* expected_ = nullptr;
  size_t pieceSize_ = 0;
  size_t heldGiven_ = 0;
};

#endif  // DORVANE_TRANSFER_CONVERTER_H_
