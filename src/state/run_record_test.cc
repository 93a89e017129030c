/*
 * Runs RunRecord over two real root directories and a state directory, all under one temporary
 * directory that a test has to itself. A test plays a run as Begin, then Add on next(), then
 * Finish, and plays the following run with a second RunRecord over the same roots. What the two
 * calls print is captured and compared, so an expected "" means the step was silent. RunRecord
 * objects sit in inner scopes where one run must have let go of the record before the next begins.
 */
#include "state/run_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "harness.h"

namespace {

// Only the size varies: time and FileId are fixed, so two sides differ in a test exactly when
// their sizes do.
SideState Side(uint64_t size) { return SideState{true, size, 132444736000000000ull, FileId{1, 2}}; }

class RunRecordTest : public testing::Test {
 protected:
  // Only the roots are made. The state directory is left out, so a first Begin has to cope with
  // its absence.
  RunRecordTest() {
    MakeDirs(dir_ / "euc");
    MakeDirs(dir_ / "sjis");
  }

  // Begins a run over the two roots, and what it printed.
  std::string Begin(RunRecord* record, bool* begun, const std::string& euc = "euc/",
                    bool preview = false) {
    testing::internal::CaptureStdout();
    *begun =
        record->Begin(state().c_str(), (dir_ / euc).c_str(), (dir_ / "sjis/").c_str(), preview);
    return testing::internal::GetCapturedStdout();
  }

  std::string Finish(RunRecord* record) {
    testing::internal::CaptureStdout();
    record->Finish();
    return testing::internal::GetCapturedStdout();
  }

  // The one record in the directory, by the name of its lock, which is
  // there from the first run on.
  std::string RecordPath() const {
    // The lock's name is the record's name plus ".lock", so dropping the last 5 characters gives
    // the record: "x.record.lock" becomes "x.record". The size is compared first because the
    // subtraction is unsigned and would wrap for a shorter name. The path is returned whether or
    // not a record has been written yet.
    const std::string lock = ".record.lock";
    for (const std::string& name : ListTree(state())) {
      if (name.size() > lock.size() &&
          name.compare(name.size() - lock.size(), lock.size(), lock) == 0)
        return state() + "/" + name.substr(0, name.size() - 5);
    }
    return "";
  }

  std::string state() const { return dir_ / "state"; }

  TempDir dir_;
};

TEST_F(RunRecordTest, AFirstRunFindsNoneAndTheNextFindsWhatItRecorded) {
  {
    RunRecord record;
    bool begun;
    EXPECT_EQ("", Begin(&record, &begun));
    ASSERT_TRUE(begun);
    EXPECT_FALSE(record.exists());
    ASSERT_NE(nullptr, record.next());
    EXPECT_TRUE(record.next()->Add(RecordEntry{"a.c", "a.c", Side(1), Side(2), true}, nullptr));
    EXPECT_EQ("", Finish(&record));
  }
  RunRecord record;
  bool begun;
  // The same root typed otherwise finds the same record.
  EXPECT_EQ("", Begin(&record, &begun, "euc/../euc//"));
  ASSERT_TRUE(record.exists());
  const RecordEntry* entry = record.last().Find("a.c", "a.c");
  ASSERT_NE(nullptr, entry);
  // The sides were recorded with sizes 1 and 2, so reading them back swapped would fail here.
  EXPECT_EQ(2u, entry->sjis.size);
}

// 0 stands for a file that is not there.
ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A run that changed nothing leaves the record as it was: the same file,
// not a copy of it.
TEST_F(RunRecordTest, WritesOnlyWhatChanged) {
  ino_t written = 0;
  // Round one finds no record and writes one, so the inode differs from the initial 0. Round two
  // adds size 1 again with its recorded entry, and the inode must stay. Round three has size 2,
  // and a new file must take the old one's place.
  for (uint64_t size : {1, 1, 2}) {
    RunRecord record;
    bool begun;
    Begin(&record, &begun);
    RecordEntry entry{"a.c", "a.c", Side(size), Side(size), true};
    record.next()->Add(entry, record.last().Find("a.c", "a.c"));
    Finish(&record);
    ino_t now = Inode(RecordPath());
    ASSERT_NE(0u, now);
    EXPECT_EQ(size == 1 && written, now == written) << size;
    written = now;
  }
}

TEST_F(RunRecordTest, ASecondRunOverTheSameRootsStopsWhileTheFirstHoldsIt) {
  RunRecord first;
  bool begun;
  Begin(&first, &begun);
  ASSERT_TRUE(begun);
  RunRecord second;
  // `first` is still in scope and has not finished, so its hold stands. It has written no record
  // either: the path in the message comes from the lock alone.
  std::string out = Begin(&second, &begun);
  EXPECT_FALSE(begun);
  EXPECT_EQ("fale : record \"" + RecordPath() + "\" : another run holds it\n", out);
  // Other roots are another record.
  RunRecord other;
  EXPECT_EQ("", Begin(&other, &begun, "sjis/"));
  EXPECT_TRUE(begun);
}

TEST_F(RunRecordTest, ADamagedRecordIsSaidAndTheRunGoesAsAFirstRun) {
  {
    RunRecord record;
    bool begun;
    Begin(&record, &begun);
    record.next()->Add(RecordEntry{"a.c", "a.c", Side(1), Side(1), true}, nullptr);
    Finish(&record);
  }
  std::string bytes = ReadFile(RecordPath());
  // One flipped bit in the last byte leaves the length as it was, so the damage shows only in the
  // content.
  bytes[bytes.size() - 1] ^= 1;
  WriteFile(RecordPath(), bytes);
  bool begun;
  {
    RunRecord record;
    EXPECT_EQ("record \"" + RecordPath() + "\" not used : damaged; this run is a first run\n",
              Begin(&record, &begun));
    EXPECT_TRUE(begun);
    EXPECT_FALSE(record.exists());
    EXPECT_EQ(nullptr, record.last().Find("a.c", "a.c"));
    // Its record replaces the damaged one.
    record.next()->Add(RecordEntry{"a.c", "a.c", Side(1), Side(1), true}, nullptr);
    EXPECT_EQ("", Finish(&record));
  }
  RunRecord next;
  Begin(&next, &begun);
  EXPECT_TRUE(next.exists());
}

TEST_F(RunRecordTest, ADirectoryNotTheCallersKeepsNoRecord) {
  MakeDirs(state());
  // The mode is set by chmod because, unlike a mode given at creation, it is not narrowed by the
  // umask.
  chmod(state().c_str(), 0777);
  RunRecord record;
  bool begun;
  EXPECT_EQ("fale : record directry \"" + state() +
                "/\" not used : open to other users; this run keeps no record\n",
            Begin(&record, &begun));
  // Unlike a record held by another run, an unusable directory does not stop the run. It only
  // leaves next() null, and Finish then has nothing to write or say.
  EXPECT_TRUE(begun);
  EXPECT_EQ(nullptr, record.next());
  EXPECT_EQ("", Finish(&record));
  EXPECT_EQ(std::vector<std::string>{}, ListTree(state()));
}

TEST_F(RunRecordTest, APreviewReadsTheRecordAndWritesNone) {
  {
    RunRecord record;
    bool begun;
    Begin(&record, &begun);
    record.next()->Add(RecordEntry{"a.c", "a.c", Side(1), Side(1), true}, nullptr);
    Finish(&record);
  }
  std::string before = ReadFile(RecordPath());
  RunRecord preview;
  bool begun;
  EXPECT_EQ("", Begin(&preview, &begun, "euc/", true));
  EXPECT_TRUE(preview.exists());
  EXPECT_NE(nullptr, preview.last().Find("a.c", "a.c"));
  // The preview sees the recorded entry but gets no place to add its own, so the bytes compared
  // below must be the same.
  EXPECT_EQ(nullptr, preview.next());
  EXPECT_EQ("", Finish(&preview));
  EXPECT_EQ(before, ReadFile(RecordPath()));
}

// The root path ends in a slash, so the rest starts without one, and directories below the root
// stay in it.
TEST(RelativeTest, IsThePathBelowItsRoot) {
  EXPECT_STREQ("sub/a.c", RunRecord::Relative("/e/sub/a.c", "/e/"));
  EXPECT_STREQ("a.c", RunRecord::Relative("e/a.c", "e/"));
}

}  // namespace
