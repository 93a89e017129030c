#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "harness.h"
#include "platform/platform.h"

namespace {

const DWORD kKindBits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

typedef HANDLE (*FindFirst)(const char* pattern, WIN32_FIND_DATAA* data);

// Every name the listing gives, with the bits the walk reads.
std::map<std::string, DWORD> Kinds(FindFirst findFirst, const std::string& dir) {
  std::map<std::string, DWORD> kinds;
  WIN32_FIND_DATAA data;
  HANDLE find = findFirst((dir + "/*.*").c_str(), &data);
  EXPECT_NE(INVALID_HANDLE_VALUE, find);
  if (find == INVALID_HANDLE_VALUE) return kinds;
  do {
    kinds[data.cFileName] = data.dwFileAttributes & kKindBits;
  } while (FindNextEntry(find, &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
  FindClose(find);
  return kinds;
}

// The walk's listing leaves out what costs a stat, never what tells the
// walk a directory, a link to one, or a file apart.
TEST(FindFirstEntryTest, ListsTheNamesAndKindsFindFirstFileAGivesWithoutStat) {
  TempDir dir;
  WriteFile(dir / "main.c", "");
  WriteFile(dir / "ro.c", "");
  chmod((dir / "ro.c").c_str(), 0444);
  MakeDirs(dir / "sub");
  ASSERT_EQ(0, symlink("sub", (dir / "dirlink").c_str()));
  ASSERT_EQ(0, symlink("main.c", (dir / "filelink.c").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (dir / "dangling.c").c_str()));
  ASSERT_EQ(0, mkfifo((dir / "fifo.c").c_str(), 0644));

  std::map<std::string, DWORD> expected = {
      {".", FILE_ATTRIBUTE_DIRECTORY},
      {"..", FILE_ATTRIBUTE_DIRECTORY},
      {"main.c", 0},
      {"ro.c", 0},
      {"sub", FILE_ATTRIBUTE_DIRECTORY},
      {"dirlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {"filelink.c", 0},
      {"dangling.c", FILE_ATTRIBUTE_REPARSE_POINT},
      {"fifo.c", 0},
  };
  EXPECT_EQ(expected, Kinds(FindFirstEntry, dir.path()));
  // Each entry the walk may hand on reads back the same kind as one path.
  for (const char* name : {"main.c", "ro.c", "sub", "dirlink", "filelink.c", "fifo.c"}) {
    SCOPED_TRACE(name);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir / name).c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    FindClose(find);
    EXPECT_EQ(expected[name], data.dwFileAttributes & kKindBits);
  }
}

TEST(FindFirstEntryTest, AMissingDirectoryIsNotFoundAndNoPatternListsNothing) {
  TempDir dir;
  WriteFile(dir / "a.c", "");
  WIN32_FIND_DATAA data;
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstEntry((dir / "none/*.*").c_str(), &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstEntry((dir / "a.c").c_str(), &data));
}

}  // namespace
