// Every word the tool prints, in one place. README's Messages section lists
// them for users; a test holds the two together, so a name's suffix says
// what each is:
//   ...Line     a whole line's format, for Report; for ReportFailure, which
//               puts kFailurePrefix before it
//   ...Reason   why a transfer failed: the `what` of a Failure, which may be
//               followed by ": " and a cause, or by " in line N" (put
//               before the reason's own ": " where it has one)
//   ...Cause    what the system said, or how the converter ended
//   ...Refusal  why a name is left alone
//   ...Help     what an option does, in --help after its spelling
//   ...Mistake  what is wrong with an entry, a pattern or an options
//               file's line, after it in a wrong-argument line
// Words without such a suffix are never printed alone.
// They are inline, so each has one address across the program.
#ifndef DORVANE_MESSAGES_H_
#define DORVANE_MESSAGES_H_

inline constexpr char kFailurePrefix[] = "fale : ";

// The sides and directions a pair's line names.
inline constexpr char kEucSide[] = "EUC";
inline constexpr char kSjisSide[] = "SJIS";
inline constexpr char kToSjisArrow[] = "=>";
inline constexpr char kToEucArrow[] = "<=";

// Lines.
inline constexpr char kUsageLine[] = "usage: Dorvane.exe euc-path sjis-path\n";
inline constexpr char kVersionLine[] = "Dorvane %s\n";
inline constexpr char kRootMissingLine[] = "no such directry \"%s\"\n";
inline constexpr char kRootNotDirectoryLine[] = "not a directry \"%s\"\n";
inline constexpr char kRootForeignLinkLine[] = "link owned by another user \"%s\"\n";
// Made, or with kFailurePrefix not made.
inline constexpr char kCreateDirectoryLine[] = "create directry \"%s\"\n";
// Also a root that is there but that the system could not tell what it is.
inline constexpr char kUnreadableDirLine[] = "read directry \"%s\"\n";
inline constexpr char kOutOfMemoryLine[] = "out of memory \"%s\"\n";
// A directory and a name; a root alone has an empty name.
inline constexpr char kPathTooLongLine[] = "path too long \"%s%s\"\n";
// A directory, a name and its separator when it is a directory, a refusal.
inline constexpr char kRefusedNameLine[] = "name \"%s%s%s\" : %s\n";
inline constexpr char kUnexaminedLine[] = "\"%s\" <> \"%s\" : cannot examine the %s file: %s\n";
inline constexpr char kLeftoverRemovedLine[] = "remove leftover \"%s\"\n";
inline constexpr char kLeftoverFailedLine[] = "remove leftover \"%s\" : %s\n";
// A root and how far its volume's times stand from the other side's ("+9:00").
inline constexpr char kTimeShiftLine[] =
    "time shift \"%s\" %s : its volume keeps local times; times are compared with the shift "
    "taken out\n";
inline constexpr char kTransferDoneLine[] = "\"%s\" %s \"%s\"\n";
inline constexpr char kTransferFailedLine[] = "\"%s\" %s \"%s\" : %s\n";
// An argument, or an options file's line, its line number and the file,
// then the entry of it that is wrong and a Mistake.
inline constexpr char kWrongArgumentLine[] = "wrong argument \"%s\" : \"%s\" %s\n";
inline constexpr char kWrongOptionsFileLine[] =
    "wrong argument \"%s\" in line %lu of \"%s\" : \"%s\" %s\n";
// The record of the last run: its path, and a ...Cause.
inline constexpr char kRecordRefusedLine[] =
    "record \"%s\" not used : %s; this run is a first run\n";
inline constexpr char kRecordBusyLine[] = "record \"%s\" : another run holds it\n";
inline constexpr char kRecordNotWrittenLine[] = "write record \"%s\" : %s\n";
// The directory of the records, and a ...Cause.
inline constexpr char kRecordDirectoryLine[] =
    "record directry \"%s\" not used : %s; this run keeps no record\n";
// The copy kept of the side that lost where both sides changed; with
// kFailurePrefix not kept, and a reason.
inline constexpr char kConflictKeptLine[] = "keep conflict copy \"%s\"\n";
inline constexpr char kConflictFailedLine[] = "keep conflict copy \"%s\" : %s\n";
// A file removed because its partner was deleted; with kFailurePrefix not
// removed, and a cause.
inline constexpr char kDeleteLine[] = "delete \"%s\"\n";
inline constexpr char kDeleteFailedLine[] = "delete \"%s\" : %s\n";

// What each option does, as --help prints it after the option's spelling.
inline constexpr char kPreviewOptionHelp[] =
    "before the two roots: print the lines a run would print, change nothing";
inline constexpr char kHelpOptionHelp[] = "print this help";
inline constexpr char kVersionOptionHelp[] = "print the version";
inline constexpr char kTextOptionHelp[] =
    "before the two roots, repeatable: also convert these .ext and names";
inline constexpr char kBinaryOptionHelp[] =
    "before the two roots, repeatable: also copy these .ext and names as they are";
inline constexpr char kExcludeOptionHelp[] =
    "before the two roots, repeatable: leave out each entry so named, both sides";
inline constexpr char kOptionsFromOptionHelp[] =
    "before the two roots: take --text, --binary, --exclude from FILE's lines";
inline constexpr char kNoStateOptionHelp[] =
    "before the two roots: neither read nor write the record of the last run";
inline constexpr char kStateOptionHelp[] =
    "before the two roots: keep the record of the last run in DIR";
inline constexpr char kDeleteOptionHelp[] =
    "before the two roots: remove a file whose partner was deleted since the last run";

// What is wrong with an entry of --text or --binary, a pattern of
// --exclude, or an options file's line.
inline constexpr char kEmptyMistake[] = "is empty";
inline constexpr char kTooLongMistake[] = "is longer than a name may be (255 bytes)";
inline constexpr char kNulMistake[] = "holds a NUL byte";
inline constexpr char kSeparatorMistake[] = "holds a / or \\";
inline constexpr char kInnerDotMistake[] = "holds a dot that does not begin it";
inline constexpr char kBothClassesMistake[] = "is in both the text and the binary list";
inline constexpr char kUnclosedBracketMistake[] = "has a [ that no ] closes";
inline constexpr char kTrailingCommentMistake[] =
    "holds a # after a blank: a comment takes a line of its own";
inline constexpr char kNotInFileMistake[] = "is not an option an options file may hold";
inline constexpr char kUnreadableMistake[] = "cannot be read";

// Why a transfer failed, known before any byte moved.
inline constexpr char kSourceNotRegularReason[] = "source is not a regular file";
inline constexpr char kPartnerIsDirectoryReason[] = "partner is a directory";
// The pair's times differ by a shift a clock can explain, which the run did
// not take (time_shift.h).
inline constexpr char kShiftInDoubtReason[] =
    "times differ by whole hours, as a volume read in another time zone shows; left as it is";
inline constexpr char kPartnerNotRegularReason[] = "partner is not a regular file";
inline constexpr char kReadOnlyDestinationReason[] = "read-only destination";
inline constexpr char kStillBeingWrittenReason[] = "still being written; a later run takes it";
inline constexpr char kDestinationIsLinkReason[] = "destination is a link";
inline constexpr char kTwinInCaseReason[] = "another file differs only in case";

// Why a step of a transfer failed.
inline constexpr char kSourceUnreadableReason[] = "source unreadable";
inline constexpr char kCannotExamineDestinationReason[] = "cannot examine the destination";
inline constexpr char kDestinationNotWritableReason[] = "destination not writable";
inline constexpr char kDestinationDirectoryReason[] = "destination directory";
inline constexpr char kDirectoryNotWritableReason[] = "destination directory not writable";
inline constexpr char kDestinationTooLongReason[] = "destination path too long";
inline constexpr char kCannotWriteReason[] = "cannot write the destination";
inline constexpr char kCannotReplaceReason[] = "cannot replace the destination";
inline constexpr char kCannotReadSourceModeReason[] = "cannot read the source's mode";
inline constexpr char kCannotSetModeReason[] = "cannot set the mode";
inline constexpr char kCannotSetOwnerReason[] = "cannot set the owner";
inline constexpr char kCannotSetTimesReason[] = "cannot set the times";
inline constexpr char kCannotSetAttributesReason[] = "cannot set the attributes";
inline constexpr char kChangedReason[] =
    "changed during the transfer; the next run takes it as it is then";
inline constexpr char kDirectoryMovedReason[] = "directory moved during the run";
inline constexpr char kTwoOwnersReason[] =
    "private file in directories of two owners; left as it is";
inline constexpr char kVolumeGivesAllReason[] =
    "the volume gives every file to everyone: mount it for its user alone (uid=, umask=077)";
inline constexpr char kAppearedReason[] = "a file appeared at the destination; it is left as it is";

// Why a text file is refused; the line that holds it follows.
inline constexpr char kMalformedReason[] = "malformed byte";
inline constexpr char kSupplementReason[] = "JIS X 0212 character";
inline constexpr char kUndefinedInSjisReason[] = "character undefined in Shift_JIS";
inline constexpr char kUserDefinedReason[] = "user-defined character";
inline constexpr char kUnassignedReason[] = "unassigned character";
inline constexpr char kUtf8Reason[] = "UTF-8 text";
inline constexpr char kEmojiReason[] = "emoji escape";
inline constexpr char kStrayEscapeReason[] = "stray escape sequence";
inline constexpr char kNulReason[] = "NUL byte";
// The line goes before the part after the colon.
inline constexpr char kLoneCrReason[] = "CR without LF: it would arrive as LF";

// Why the converter did not give the text. Its name differs by system.
inline constexpr char kCannotConvertReason[] = "cannot convert";
inline constexpr char kConverterDiffersReason[] =
    "the converter's output differs from the expected text";
inline constexpr char kCannotReadConverterReason[] = "cannot read the converter's output";
// Only on Windows, where a command line is short.
inline constexpr char kConverterTooLongReason[] = "converter path too long";
#ifdef _WIN32
inline constexpr char kConverterMissingReason[] =
    "nkf32 not found: put nkf32.exe beside Dorvane.exe or on PATH";
inline constexpr char kCannotStartConverterReason[] = "cannot start nkf32";
inline constexpr char kCannotWaitForConverterReason[] = "cannot wait for nkf32";
inline constexpr char kConverterFailedReason[] = "nkf32 failed";
#else
inline constexpr char kConverterMissingReason[] = "nkf not found: install it or put it on PATH";
inline constexpr char kCannotStartConverterReason[] = "cannot start nkf";
inline constexpr char kCannotWaitForConverterReason[] = "cannot wait for nkf";
inline constexpr char kConverterFailedReason[] = "nkf failed";
#endif

// Failures whose lines give the cause alone.
inline constexpr char kCannotRemove[] = "cannot remove";
inline constexpr char kCannotExamine[] = "cannot examine";

// What the system said, in the same fixed words on every system and in
// every locale.
inline constexpr char kNotFoundCause[] = "not found";
inline constexpr char kPermissionDeniedCause[] = "permission denied";
inline constexpr char kReadOnlyFileSystemCause[] = "read-only file system";
inline constexpr char kNoSpaceCause[] = "no space left on device";
inline constexpr char kQuotaCause[] = "disk quota exceeded";
inline constexpr char kInputOutputCause[] = "input/output error";
inline constexpr char kFileInUseCause[] = "file in use";
inline constexpr char kNameTooLongCause[] = "name too long";
inline constexpr char kTooManyLinksCause[] = "too many levels of links";
inline constexpr char kOutOfMemoryCause[] = "out of memory";
inline constexpr char kTooManyFilesCause[] = "too many open files";
inline constexpr char kNotRegularCause[] = "not a regular file";
inline constexpr char kNotEmptyCause[] = "directory not empty";
// Why a record, or the directory of the records, is not used.
inline constexpr char kRecordDamagedCause[] = "damaged";
inline constexpr char kRecordNewerCause[] = "of a newer format";
inline constexpr char kRecordOtherRootsCause[] = "of other roots";
inline constexpr char kForeignOwnerCause[] = "owned by another user";
inline constexpr char kIsLinkCause[] = "a link";
inline constexpr char kNotDirectoryCause[] = "not a directory";
inline constexpr char kOpenToOthersCause[] = "open to other users";
inline constexpr char kAppendOnlyCause[] = "append-only or immutable";
// These three are followed by their number.
inline constexpr char kSystemErrorCause[] = "system error";
inline constexpr char kExitStatusCause[] = "exit status";
inline constexpr char kKilledBySignalCause[] = "killed by signal";
inline constexpr char kNoProgressCause[] = "made no progress for a minute and was ended";

// Why Windows would not reach a name.
inline constexpr char kNotInCodePageRefusal[] = "no exact form in the ANSI code page";
inline constexpr char kTrailingDotOrSpaceRefusal[] = "ends in a dot or space, which Windows drops";
inline constexpr char kDeviceNameRefusal[] = "a device name on Windows";
inline constexpr char kRefusedCharacterRefusal[] = "holds a character Windows refuses in names";

// What a conflict copy's name adds to the name of the file it was, before
// the time it was kept (conflict_name.h).
inline constexpr char kConflictMark[] = ".conflict-";

#endif  // DORVANE_MESSAGES_H_
