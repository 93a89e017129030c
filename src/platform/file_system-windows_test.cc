// What a listed or opened entry is on Windows, from its attributes and its
// reparse point's tag. Wine has no reparse points but its links, so the
// tags real NTFS gives are played here.
#include "platform/file_system-windows.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsEntryKindTest, OnlyTagsThatStandForAnotherNameAreLinks) {
  const DWORD kFileTag = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD kFolderTag = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    const char* what;
    DWORD attributes;
    DWORD tag;
    EntryKind kind;
  };
  const Case kCases[] = {
      {"a file", FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::kFile},
      {"a folder", FILE_ATTRIBUTE_DIRECTORY, 0, EntryKind::kDirectory},
      {"a device", FILE_ATTRIBUTE_DEVICE, 0, EntryKind::kOther},
      {"a symbolic link to a file", kFileTag, 0xA000000C, EntryKind::kLinkToNothing},
      {"a symbolic link to a folder", kFolderTag, 0xA000000C, EntryKind::kLinkToNothing},
      {"a junction or mount point", kFolderTag, 0xA0000003, EntryKind::kLinkToNothing},
      {"a WSL symbolic link", kFileTag, 0xA000001D, EntryKind::kLinkToNothing},
      // Wine's links, and any system's that does not tell the tag.
      {"a link of no tag told", kFolderTag, 0, EntryKind::kLinkToNothing},
      {"a deduplicated file", kFileTag, 0x80000013, EntryKind::kFile},
      {"a WOF-compressed file", kFileTag, 0x80000017, EntryKind::kFile},
      {"a cloud placeholder file", kFileTag, 0x9000001A, EntryKind::kFile},
      {"a cloud placeholder folder", kFolderTag, 0x9000601A, EntryKind::kDirectory},
      {"an HSM file", kFileTag, 0xC0000004, EntryKind::kFile},
      {"an HSM file of the second kind", kFileTag, 0x80000006, EntryKind::kFile},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.kind, KindOf(c.attributes, c.tag)) << c.what;
    EXPECT_EQ(c.kind == EntryKind::kLinkToNothing, IsLink(c.attributes, c.tag)) << c.what;
  }
}

}  // namespace
