#include "state/run_record.h"

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "path.h"
#include "report.h"
#include "state/record_name.h"

namespace {

const char* CauseOf(const Failure& failure) {
  return failure.cause ? failure.cause : failure.what ? failure.what : kCannotExamine;
}

}  // namespace

RunRecord::~RunRecord() { CloseStateStore(store_); }

bool RunRecord::Begin(const char* directory, const char* eucRoot, const char* sjisRoot,
                      bool preview) {
  preview_ = preview;
  if (!Open(directory, eucRoot, sjisRoot)) return false;
  if (!store_) return true;
  Read();
  if (next_.Start(last_.count())) return true;
  // The last record still decides; none is written.
  ReportFailure(kRecordNotWrittenLine, StateRecordPath(store_), kOutOfMemoryCause);
  CloseStateStore(store_);
  store_ = nullptr;
  return true;
}

// Where the record cannot be kept, the run keeps none, and says so.
bool RunRecord::Open(const char* directory, const char* eucRoot, const char* sjisRoot) {
  char defaultDirectory[kMaxPathBytes];
  char dir[kMaxPathBytes];
  char name[kMaxPathBytes];
  Failure failure{};
  if (!directory) {
    if (!DefaultStateDirectory(defaultDirectory)) {
      ReportFailure(kRecordDirectoryLine, "", kNotFoundCause);
      return true;
    }
    directory = defaultDirectory;
  }
  const char separator[] = {kPathSeparator, '\0'};
  bool ends = EndsWithChar(directory, kPathSeparator, IsLeadByte);
  if (!ComposePath(dir, kMaxPathBytes, directory, ends ? "" : separator, "")) {
    ReportFailure(kRecordDirectoryLine, directory, kNameTooLongCause);
    return true;
  }
  if (!ResolveRootPath(eucRoot, eucRoot_, &failure) ||
      !ResolveRootPath(sjisRoot, sjisRoot_, &failure) ||
      !ComposeRecordName(eucRoot_, sjisRoot_, name, sizeof(name))) {
    ReportFailure(kRecordDirectoryLine, dir, failure.cause ? failure.cause : kNameTooLongCause);
    return true;
  }
  switch (OpenStateStore(dir, name, !preview_, &store_, &failure)) {
    case StoreStatus::kOpened:
      return true;
    case StoreStatus::kAbsent:
      return true;
    case StoreStatus::kBusy: {
      char path[kMaxPathBytes];
      if (!ComposePath(path, kMaxPathBytes, dir, name, "")) path[0] = '\0';
      ReportFailure(kRecordBusyLine, path);
      return false;
    }
    case StoreStatus::kUnusable:
      ReportFailure(kRecordDirectoryLine, dir, CauseOf(failure));
      return true;
  }
  return true;
}

// The bytes are decoded whole into the record, and go.
void RunRecord::Read() {
  Failure failure{};
  char* bytes = nullptr;
  size_t size = 0;
  switch (ReadStateRecord(store_, &bytes, &size, &failure)) {
    case RecordRead::kMissing:
      return;
    case RecordRead::kRefused:
      Report(kRecordRefusedLine, StateRecordPath(store_), CauseOf(failure));
      return;
    case RecordRead::kRead:
      break;
  }
  RecordProblem problem = last_.Load(bytes, size, eucRoot_, sjisRoot_);
  free(bytes);
  exists_ = problem == RecordProblem::kNone;
  if (!exists_) Report(kRecordRefusedLine, StateRecordPath(store_), RecordProblemCause(problem));
}

void RunRecord::GoBy(const FileClasses& classes) {
  next_.SetClasses(classes.Describe());
  if (!lastClasses_.Take(last_.classes())) lastClasses_ = FileClasses();
}

void RunRecord::Finish() {
  if (!next() || (exists_ && !next_.Differs(last_))) return;
  char* bytes;
  size_t size;
  if (!next_.Encode(eucRoot_, sjisRoot_, &bytes, &size)) {
    ReportFailure(kRecordNotWrittenLine, StateRecordPath(store_), kOutOfMemoryCause);
    return;
  }
  Failure failure{};
  if (!WriteStateRecord(store_, bytes, size, &failure))
    ReportFailure(kRecordNotWrittenLine, StateRecordPath(store_), CauseOf(failure));
  free(bytes);
}

const char* RunRecord::Relative(const char* path, const char* rootPath) {
  size_t length = strlen(rootPath);
  return strncmp(path, rootPath, length) == 0 ? path + length : path;
}
