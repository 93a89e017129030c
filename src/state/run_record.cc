/*
 * Carries the record through one run: Begin opens the store and reads the last record, GoBy sets
 * the file classes, and Finish writes a new record if anything differs. The order matters, since
 * GoBy and Finish use what Begin read. Most failures are reported and the run goes on without a
 * record; only a busy one makes Begin fail.
 */
#include "state/run_record.h"

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "path.h"
#include "report.h"
#include "state/record_name.h"

namespace {

// The store's failures are told by their lines, with their cause.
const char* CauseOf(const Status& status) {
  return status.failure().cause ? status.failure().cause : kCannotExamine;
}

}  // namespace

RunRecord::~RunRecord() { CloseStateStore(store_); }

bool RunRecord::Begin(const char* directory, const char* eucRoot, const char* sjisRoot,
                      bool preview) {
  // Set before Open, which passes its opposite to the store.
  preview_ = preview;
  if (!Open(directory, eucRoot, sjisRoot)) return false;
  if (!store_) return true;
  Read();
  // Comes after Read, since the last record's count sizes the room made here.
  if (next_.Start(last_.count())) return true;
  // The last record still decides; none is written.
  ReportFailure(kRecordNotWrittenLine, StateRecordPath(store_), kOutOfMemoryCause);
  // Closed after the report, which takes the path from the store; the null keeps the destructor
  // from closing it again.
  CloseStateStore(store_);
  store_ = nullptr;
  return true;
}

// Where the record cannot be kept, the run keeps none, and says so.
bool RunRecord::Open(const char* directory, const char* eucRoot, const char* sjisRoot) {
  char defaultDirectory[kMaxPathBytes];
  char dir[kMaxPathBytes];
  char name[kMaxPathBytes];
  if (!directory) {
    if (!DefaultStateDirectory(defaultDirectory)) {
      ReportFailure(kRecordDirectoryLine, "", kNotFoundCause);
      return true;
    }
    directory = defaultDirectory;
  }
  const char separator[] = {kPathSeparator, '\0'};
  // Given IsLeadByte so that a second byte equal to the separator is not taken for one. The name
  // is later appended directly, so `dir` must end in a separator.
  bool ends = EndsWithChar(directory, kPathSeparator, IsLeadByte);
  if (!ComposePath(dir, kMaxPathBytes, directory, ends ? "" : separator, "")) {
    ReportFailure(kRecordDirectoryLine, directory, kNameTooLongCause);
    return true;
  }
  Status status = ResolveRootPath(eucRoot, eucRoot_);
  if (status.ok()) status = ResolveRootPath(sjisRoot, sjisRoot_);
  if (status.ok() && !ComposeRecordName(eucRoot_, sjisRoot_, name, sizeof(name)))
    status = Fail(kRecordDirectoryLine, kNameTooLongCause);
  if (status.ok()) status = OpenStateStore(dir, name, !preview_, &store_);
  if (status.ok()) return true;
  if (status.failure().what == kRecordBusyLine) {
    char path[kMaxPathBytes];
    if (!ComposePath(path, kMaxPathBytes, dir, name, "")) path[0] = '\0';
    ReportFailure(kRecordBusyLine, path);
    return false;
  }
  ReportFailure(kRecordDirectoryLine, dir, CauseOf(status));
  return true;
}

// The bytes are decoded whole into the record, and go.
void RunRecord::Read() {
  char* bytes = nullptr;
  size_t size = 0;
  Status status = ReadStateRecord(store_, &bytes, &size);
  if (!status.ok()) {
    Report(kRecordRefusedLine, StateRecordPath(store_), CauseOf(status));
    return;
  }
  // A good read without bytes leaves the last record empty, and nothing is reported.
  if (!bytes) return;
  RecordProblem problem = last_.Load(bytes, size, eucRoot_, sjisRoot_);
  free(bytes);
  exists_ = problem == RecordProblem::kNone;
  if (!exists_) Report(kRecordRefusedLine, StateRecordPath(store_), RecordProblemCause(problem));
}

void RunRecord::GoBy(const FileClasses& classes) {
  next_.SetClasses(classes.Describe());
  // Classes that cannot be taken leave a default set rather than whatever Take had reached.
  if (!lastClasses_.Take(last_.classes())) lastClasses_ = FileClasses();
}

void RunRecord::Finish() {
  // Where no usable record was read, one is written even if no pair was added, a case in which
  // Differs alone would see no change.
  if (!next() || (exists_ && !next_.Differs(last_))) return;
  char* bytes;
  size_t size;
  if (!next_.Encode(eucRoot_, sjisRoot_, &bytes, &size)) {
    ReportFailure(kRecordNotWrittenLine, StateRecordPath(store_), kOutOfMemoryCause);
    return;
  }
  Status status = WriteStateRecord(store_, bytes, size);
  if (!status.ok()) ReportFailure(kRecordNotWrittenLine, StateRecordPath(store_), CauseOf(status));
  free(bytes);
}

// Returns a pointer into `path`, so "/r/a.c" under "/r/" gives "a.c". The root must end in its
// separator, or the result would start with one; a path not below it comes back whole.
const char* RunRecord::Relative(const char* path, const char* rootPath) {
  size_t length = strlen(rootPath);
  return strncmp(path, rootPath, length) == 0 ? path + length : path;
}
