#include "transfer/converter.h"

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "platform/threads.h"
#include "transfer/conversion_model.h"

const char* const kEucToSjisOptions[] = {"-E", "-s", "-x", "-m0", nullptr};
const char* const kSjisToEucOptions[] = {"-S", "-e", "-d", "-x", "-m0", nullptr};

namespace {

// The converter's program; on Windows the 32-bit build of nkf that the zip
// ships as nkf32.exe.
#ifdef _WIN32
const char kConverterProgram[] = "nkf32";
#else
const char kConverterProgram[] = "nkf";
#endif

// The options for `source`'s direction.
const char* const* OptionsFor(TextSource source) {
  return source == TextSource::kEuc ? kEucToSjisOptions : kSjisToEucOptions;
}

// The model's output for text fed and not yet matched by the converter's.
// A converter that works as it should holds no more than its pipes and its
// own buffers, some hundred KB, whatever the pace of either side: when the
// output is not read, the converter stops reading, and the feeder stops.
// One that holds more is not told apart from a wrong one.
const size_t kAheadBytes = 1 << 20;

// How far the converter's output may run ahead of the model's, which waits
// for the byte after a piece's last (a CR, a lead byte) before it says
// what that becomes.
const size_t kSlackBytes = 16;

const size_t kOutputPieceBytes = 65536;

// What the feeder and the reader of one conversion share. The reader alone
// drops matched bytes from the ring, and the feeder alone adds to it.
struct Stream {
  ChildProcess* child;
  TextFeed* feed;
  Semaphore* lock;
  char* ring;
  size_t start;   // the oldest byte not yet matched
  size_t size;    // how many are there
  bool stop;      // the reader wants no more input
  bool withheld;  // the ring ran full
  bool fedAll;    // the feed ended, and every piece it gave reached the converter
};

bool Append(Stream* stream, const char* data, size_t size) {
  WaitSemaphore(stream->lock);
  size_t used = stream->size, at = (stream->start + used) % kAheadBytes;
  bool fits = used + size <= kAheadBytes;
  if (!fits) stream->withheld = true;
  PostSemaphore(stream->lock);
  if (!fits) return false;
  size_t first = size < kAheadBytes - at ? size : kAheadBytes - at;
  memcpy(stream->ring + at, data, first);
  memcpy(stream->ring, data + first, size - first);
  WaitSemaphore(stream->lock);
  stream->size += size;
  PostSemaphore(stream->lock);
  return true;
}

bool Stopped(Stream* stream) {
  WaitSemaphore(stream->lock);
  bool stop = stream->stop;
  PostSemaphore(stream->lock);
  return stop;
}

// The model's output goes to the ring before its input goes to the
// converter, so whatever the converter writes finds its match there.
void FeedStream(void* context) {
  Stream* stream = static_cast<Stream*>(context);
  for (;;) {
    if (Stopped(stream)) break;
    const char* input;
    const char* expected;
    size_t inputSize, expectedSize;
    if (!stream->feed->Next(&input, &inputSize, &expected, &expectedSize)) {
      stream->fedAll = true;
      break;
    }
    if (!Append(stream, expected, expectedSize) ||
        !WriteToChild(stream->child, input, inputSize).ok())
      break;
  }
  CloseChildInput(stream->child);
}

// A piece of the feed and what the converter must make of it.
struct Piece {
  const char* input;
  size_t inputSize;
  const char* expected;
  size_t expectedSize;
};

// Feeds the converter on this thread while the pieces fit `room`, what its
// input takes unread, so that no write waits before its output is read:
// true when the feed ended so, or a write failed; false with the piece
// that did not fit in `*next`, for a feeder to start with. A text that
// fits whole needs no thread to feed it.
bool FeedAtOnce(Stream* stream, size_t room, Piece* next) {
  for (;;) {
    Piece& p = *next;
    if (!stream->feed->Next(&p.input, &p.inputSize, &p.expected, &p.expectedSize)) {
      stream->fedAll = true;
      return true;
    }
    if (p.inputSize > room) return false;
    room -= p.inputSize;
    if (!Append(stream, p.expected, p.expectedSize) ||
        !WriteToChild(stream->child, p.input, p.inputSize).ok())
      return true;
  }
}

// Matches `data` with the oldest bytes of the ring, as far as they go, and
// drops those: false on a difference. `*matched` says how far it went.
bool MatchRing(Stream* stream, const char* data, size_t size, size_t* matched) {
  WaitSemaphore(stream->lock);
  size_t available = stream->size, start = stream->start;
  PostSemaphore(stream->lock);
  size_t n = size < available ? size : available;
  size_t first = n < kAheadBytes - start ? n : kAheadBytes - start;
  if (memcmp(data, stream->ring + start, first) != 0 ||
      memcmp(data + first, stream->ring, n - first) != 0)
    return false;
  WaitSemaphore(stream->lock);
  stream->start = (start + n) % kAheadBytes;
  stream->size -= n;
  PostSemaphore(stream->lock);
  *matched = n;
  return true;
}

// What the reader found.
struct Reading {
  bool same = true;  // every byte so far matched
  Status read;
  Status sink;
  const char* rest = nullptr;  // what ran ahead of the ring at the end
  size_t restSize = 0;
};

void StopFeeding(Stream* stream) {
  WaitSemaphore(stream->lock);
  stream->stop = true;
  PostSemaphore(stream->lock);
}

// Reads the converter's output to its end, compares it with the model's
// and hands what matches to `sink`. After a difference, or once the sink
// fails, the output is read on and dropped, so that the converter finishes
// and its own failure, if any, is known, and the feeder is told to stop.
void ReadStream(Stream* stream, TextSink* sink, char* buffer, Reading* reading) {
  // The bytes that ran ahead of the ring wait just before the next read.
  size_t pending = 0;
  char* const readAt = buffer + kSlackBytes;
  for (;;) {
    size_t n;
    reading->read = ReadFromChild(stream->child, readAt, kOutputPieceBytes, &n);
    if (!reading->read.ok() || n == 0) break;
    if (!reading->same || !reading->sink.ok()) continue;
    const char* data = readAt - pending;
    size_t size = pending + n, matched = 0;
    if (!MatchRing(stream, data, size, &matched) || size - matched > kSlackBytes) {
      reading->same = false;
    } else if (matched > 0) {
      reading->sink = sink->Put(data, matched);
    }
    pending = reading->same ? size - matched : 0;
    memmove(readAt - pending, data + matched, pending);
    if (!reading->same || !reading->sink.ok()) StopFeeding(stream);
  }
  reading->rest = readAt - pending;
  reading->restSize = pending;
}

// Once the feeder has ended: what ran ahead matches the rest of the ring,
// and nothing of it is left.
void FinishReading(Stream* stream, TextSink* sink, Reading* reading) {
  if (!reading->same || !reading->sink.ok()) return;
  size_t matched = 0;
  if (!MatchRing(stream, reading->rest, reading->restSize, &matched) ||
      matched != reading->restSize || stream->size != 0 || !stream->fedAll || stream->withheld) {
    reading->same = false;
  } else if (matched > 0) {
    reading->sink = sink->Put(reading->rest, matched);
  }
}

// One piece, and what the converter must make of it; then the pieces of
// `rest`, when there is one.
class PieceFeed final : public TextFeed {
 public:
  PieceFeed(const char* input, size_t inputSize, const char* expected, size_t expectedSize,
            TextFeed* rest)
      : input_(input),
        inputSize_(inputSize),
        expected_(expected),
        expectedSize_(expectedSize),
        rest_(rest) {}

  bool Next(const char** input, size_t* inputSize, const char** expected,
            size_t* expectedSize) override {
    if (given_) return rest_ && rest_->Next(input, inputSize, expected, expectedSize);
    given_ = true;
    *input = input_;
    *inputSize = inputSize_;
    *expected = expected_;
    *expectedSize = expectedSize_;
    return true;
  }

 private:
  const char* input_;
  size_t inputSize_;
  const char* expected_;
  size_t expectedSize_;
  TextFeed* rest_;
  bool given_ = false;
};

// Takes what proved right, and keeps nothing.
class DropSink final : public TextSink {
 public:
  Status Put(const char*, size_t) override { return Status(); }
};

enum class Keeps { kUnknown, kYes, kNo };

// What the probe found, for each direction; under the lock.
Keeps gKeeps[2];

Semaphore* ProbeLock() {
  static Semaphore* lock = NewSemaphore(1);
  return lock;
}

Status OutOfMemory() { return Fail(kCannotConvertReason, kOutOfMemoryCause); }

// What a conversion whose converter exited 0 came to.
Status Concluded(bool fed, const Reading& reading) {
  if (!fed) return OutOfMemory();
  if (!reading.read.ok()) return reading.read;
  if (!reading.same) return Fail(kConverterDiffersReason);
  return reading.sink;
}

// Settles the verdict of `read`: unreadable, as `status` says.
void DecideUnreadable(TextRead* read, const Status& status) {
  read->unreadable = status;
  read->verdict = {TextVerdict::kUnreadable, nullptr, 0};
  read->decided = true;
}

// Reads on from the source of `read` into `buffer`: false with the
// `*count` bytes read; true where the read found the end or failed, which
// settles the verdict.
bool ReadToVerdict(TextRead* read, char* buffer, size_t size, size_t* count) {
  Status status = read->source->Read(buffer, size, count);
  if (!status.ok()) {
    DecideUnreadable(read, status);
    return true;
  }
  if (*count > 0) return false;
  read->verdict = read->check.Finish();
  read->decided = true;
  return true;
}

}  // namespace

Status CheckConverter() { return CheckProgram(kConverterProgram); }

Status ConvertStream(TextSource source, TextFeed* feed, TextSink* sink) {
  Stream stream{};
  stream.feed = feed;
  stream.lock = NewSemaphore(1);
  stream.ring = static_cast<char*>(malloc(kAheadBytes));
  char* buffer = static_cast<char*>(malloc(kSlackBytes + kOutputPieceBytes));
  ChildProcess child;
  Status status = stream.lock && stream.ring && buffer ? Status() : OutOfMemory();
  if (status.ok()) status = StartChild(kConverterProgram, OptionsFor(source), &child);
  if (status.ok()) {
    Reading reading;
    stream.child = &child;
    Piece next{};
    bool fed = FeedAtOnce(&stream, ChildInputRoom(&child), &next);
    PieceFeed rest(next.input, next.inputSize, next.expected, next.expectedSize, feed);
    Thread* feeder = nullptr;
    if (fed) {
      CloseChildInput(&child);
    } else {
      stream.feed = &rest;
      fed = (feeder = StartThread(FeedStream, &stream)) != nullptr;
      if (!feeder) CloseChildInput(&child);
    }
    ReadStream(&stream, sink, buffer, &reading);
    // The converter's end is awaited before the feeder's: a converter that
    // stops reading its input then lets the feeder's write fail.
    status = WaitForChild(&child);
    if (feeder) JoinThread(feeder);
    if (fed) FinishReading(&stream, sink, &reading);
    if (status.ok()) status = Concluded(fed, reading);
  }
  if (stream.lock) DeleteSemaphore(stream.lock);
  free(stream.ring);
  free(buffer);
  return status;
}

bool ConverterKeepsText(TextSource source) {
  Semaphore* lock = ProbeLock();
  if (!lock) return false;
  WaitSemaphore(lock);
  Keeps& keeps = gKeeps[source == TextSource::kEuc ? 0 : 1];
  if (keeps == Keeps::kUnknown) {
    PieceFeed probe(kKeptBytes, kKeptByteCount, kKeptBytes, kKeptByteCount, nullptr);
    DropSink sink;
    keeps = ConvertStream(source, &probe, &sink).ok() ? Keeps::kYes : Keeps::kNo;
  }
  bool yes = keeps == Keeps::kYes;
  PostSemaphore(lock);
  return yes;
}

Status ConvertText(TextSource source, TextFeed* feed, TextSink* sink) {
  for (;;) {
    const char* input = nullptr;
    const char* expected = nullptr;
    size_t inputSize = 0, expectedSize = 0;
    bool more = feed->Next(&input, &inputSize, &expected, &expectedSize);
    bool kept = !more || (IsKeptText(input, inputSize) && expectedSize == inputSize &&
                          memcmp(input, expected, inputSize) == 0);
    if (!kept || !ConverterKeepsText(source)) {
      if (!more) return ConvertStream(source, feed, sink);
      PieceFeed rest(input, inputSize, expected, expectedSize, feed);
      return ConvertStream(source, &rest, sink);
    }
    if (!more) return Status();
    Status status = sink->Put(input, inputSize);
    if (!status.ok()) return status;
  }
}

TextRead::~TextRead() { free(held); }

bool ReadAhead(TextRead* read, size_t limit) {
  while (!read->decided) {
    if (read->heldSize == read->heldCapacity) {
      size_t capacity = read->heldCapacity ? 2 * read->heldCapacity : kTextPieceBytes;
      if (capacity > limit) capacity = limit;
      char* held =
          capacity > read->heldSize ? static_cast<char*>(realloc(read->held, capacity)) : nullptr;
      // More than the batch holds: the rest is read as it is converted.
      if (!held) return false;
      read->held = held;
      read->heldCapacity = capacity;
    }
    char* at = read->held + read->heldSize;
    size_t room = read->heldCapacity - read->heldSize;
    size_t n;
    if (ReadToVerdict(read, at, room, &n)) break;
    read->heldSize += n;
    bool end = n < room && read->heldSize == read->listedSize;
    if (!read->check.Feed(at, n) || end) {
      read->verdict = read->check.Finish();
      read->decided = true;
    }
  }
  return true;
}

SourceFeed::SourceFeed(TextRead* read, TextSource side) : read_(read), model_(side) {
  piece_ = static_cast<char*>(malloc(kTextPieceBytes));
  expected_ = static_cast<char*>(malloc(ConvertedBound(kTextPieceBytes)));
}

SourceFeed::~SourceFeed() {
  free(piece_);
  free(expected_);
}

// Reads the next piece and checks it: false at the end of the file, on a
// failed read, or once the check refuses the file.
bool SourceFeed::ReadPiece() {
  pieceSize_ = 0;
  if (read_->decided) return false;
  if (!piece_ || !expected_) {
    DecideUnreadable(read_, Fail(kSourceUnreadableReason, kOutOfMemoryCause));
    return false;
  }
  size_t n;
  if (ReadToVerdict(read_, piece_, kTextPieceBytes, &n)) return false;
  pieceSize_ = n;
  if (!read_->check.Feed(piece_, pieceSize_)) {
    read_->verdict = read_->check.Finish();
    read_->decided = true;
  }
  return !read_->check.Refusing();
}

bool SourceFeed::Prime() {
  if (read_->heldSize == 0 && !read_->decided) ReadAhead(read_, kTextPieceBytes);
  if (!read_->decided && read_->check.LooksLikeUtf8()) ReadAhead(read_, kHeldTextBytes);
  if (read_->decided) return read_->verdict.result == TextVerdict::kFaithful;
  return !read_->check.Refusing();
}

bool SourceFeed::Next(const char** input, size_t* inputSize, const char** expected,
                      size_t* expectedSize) {
  if (state_ != kReading) return false;
  const char* data;
  size_t size;
  if (heldGiven_ < read_->heldSize) {
    data = read_->held + heldGiven_;
    size = read_->heldSize - heldGiven_;
    if (size > kTextPieceBytes) size = kTextPieceBytes;
    heldGiven_ += size;
  } else if (ReadPiece()) {
    data = piece_;
    size = pieceSize_;
  } else {
    bool faithful = read_->decided && read_->verdict.result == TextVerdict::kFaithful;
    state_ = !faithful ? kStopped : model_.Finish() ? kWhole : kModelRefused;
    return false;
  }
  if (!expected_ || !model_.Feed(data, size, expected_, expectedSize)) {
    state_ = kModelRefused;
    return false;
  }
  *input = data;
  *inputSize = size;
  *expected = expected_;
  return true;
}

TextVerdict SourceFeed::Verdict() {
  while (!read_->decided) ReadPiece();
  return read_->verdict;
}
