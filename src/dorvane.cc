// Dorvane: keeps an EUC-JP tree and a Shift_JIS tree of the same files in step.

#include "messages.h"
#include "options.h"
#include "path.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "report.h"
#include "state/run_record.h"
#include "sync.h"
#include "transfer/file_class.h"

namespace {

// Names the root when it is not an existing directory: nothing could be
// created in it, so the run would be one failure per entry. An empty
// argument, as an unset variable gives, is no root at all.
bool OpenRoot(FileSystem* fs, const char* root, const char* given, Dir** dir) {
  Status status = given[0] ? fs->OpenRoot(root, dir) : Fail(kRootMissingLine);
  if (status.ok()) return true;
  // The failure's words are the line that names the root.
  ReportFailure(status.failure().what, given);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  SetUpProcess();
  Arguments arguments = ReadArguments(argc, argv);
  switch (arguments.request) {
    case Request::kRun:
      break;
    case Request::kHelp:
      return PrintHelp();
    case Request::kVersion:
      return PrintVersion();
    case Request::kWrongArguments:
      return PrintWrongArguments(arguments.wrong);
  }
  bool preview = arguments.preview;
  const char* given[2] = {argv[arguments.firstRoot], argv[arguments.firstRoot + 1]};
  char eucRoot[kMaxPathBytes];
  char sjisRoot[kMaxPathBytes];
  char* roots[2] = {eucRoot, sjisRoot};
  for (int i = 0; i < 2; ++i) {
    if (!NormalizeRoot(given[i], kPathSeparator, IsLeadByte, roots[i], PathLimit())) {
      ReportFailure(kPathTooLongLine, given[i], "");
      return 1;
    }
    char exact[kMaxPathBytes];
    if (!ArgumentIsExact(argc, arguments.firstRoot + i, exact)) {
      ReportFailure(kRefusedNameLine, exact, "", "", kNotInCodePageRefusal);
      return 1;
    }
  }
  FileSystem* fs = SystemFileSystem();
  Dir* eucDir = nullptr;
  Dir* sjisDir = nullptr;
  bool eucFound = OpenRoot(fs, eucRoot, given[0], &eucDir);
  bool sjisFound = OpenRoot(fs, sjisRoot, given[1], &sjisDir);
  if (!eucFound || !sjisFound) return 1;
  UseFileClasses(arguments.classes);
  RunRecord record;
  const char* directory =
      arguments.recordDirectory.empty() ? nullptr : arguments.recordDirectory.c_str();
  // Another run holds the record: stop before anything changes.
  if (!arguments.noRecord && !record.Begin(directory, eucRoot, sjisRoot, preview)) {
    eucDir->Release();
    sjisDir->Release();
    return ReportExitStatus();
  }
  record.GoBy(arguments.classes);
  Synchronize(fs, eucDir, sjisDir, preview, ParallelTransfers(), &arguments.excluded,
              arguments.noRecord ? nullptr : &record, arguments.deleteGone);
  record.Finish();
  eucDir->Release();
  sjisDir->Release();
  return ReportExitStatus();
}
