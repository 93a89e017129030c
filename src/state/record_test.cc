/*
 * Exercises the record as a round trip: pairs go into a NewRecord, its encoded bytes go into a
 * Record, and the lookups are compared with what was added. The helpers Encode and Load hold that
 * path with one fixed pair of roots, so a test states only its entries. Other tests alter the
 * bytes between the two steps to see them refused, or feed entries found in a loaded record back
 * into a new one, as a following run does.
 */
#include "state/record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kEucRoot[] = "/home/u/euc";
const char kSjisRoot[] = "/home/u/sjis";

// All sides share one volume, so the index alone tells the two files of a pair apart.
SideState Side(uint64_t size, FileTime write, uint64_t index) {
  return SideState{true, size, write, FileId{2049, index}};
}

// The two sides differ in size, time and index, so a mix-up of the sides shows in a comparison.
// The entry only points at the paths given, which must live until it is added.
RecordEntry Pair(const char* euc, const char* sjis, bool inStep = true) {
  return RecordEntry{euc, sjis, Side(10, 132444736000000000ull, 7),
                     Side(12, 132444736123456789ull, 8), inStep};
}

// Passes null as the last run's entry, so each entry is copied in and the caller's strings need
// not outlive the call.
std::string Encode(const std::vector<RecordEntry>& entries, const char* eucRoot = kEucRoot,
                   const char* sjisRoot = kSjisRoot) {
  NewRecord record;
  EXPECT_TRUE(record.Start());
  for (const RecordEntry& entry : entries) EXPECT_TRUE(record.Add(entry, nullptr));
  char* bytes;
  size_t size;
  EXPECT_TRUE(record.Encode(eucRoot, sjisRoot, &bytes, &size));
  // Built with its length, since the file holds zero bytes that would end a C string. The copy
  // lets the malloc'd buffer be freed here.
  std::string file(bytes, size);
  free(bytes);
  return file;
}

RecordProblem Load(Record* record, const std::string& file) {
  return record->Load(file.data(), file.size(), kEucRoot, kSjisRoot);
}

// Compares field by field, so a failure names the field that was lost.
void ExpectSameSide(const SideState& a, const SideState& b) {
  EXPECT_EQ(a.present, b.present);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.write, b.write);
  EXPECT_EQ(a.id.volume, b.id.volume);
  EXPECT_EQ(a.id.index, b.id.index);
}

TEST(RecordTest, GivesBackEveryPairAsItWasAdded) {
  // A side without a file still carries a path, here the other side's spelling.
  RecordEntry oneSided{"doc/new.txt", "doc/new.txt", Side(5, 1, 0), SideState{}, false};
  // Side() fills in a volume, so the id is set to the {0, 0} that stands for none told.
  oneSided.euc.id = FileId{0, 0};
  std::vector<RecordEntry> entries = {Pair("main.c", "main.c"), Pair("doc/a.txt", "DOC/a.txt"),
                                      Pair("doc/ab.txt", "doc/ab.txt", false), oneSided,
                                      Pair("\xc9\xbd.txt", "\xc9\xbd.txt")};
  Record record;
  ASSERT_EQ(RecordProblem::kNone, Load(&record, Encode(entries)));
  EXPECT_EQ(5, record.count());
  for (const RecordEntry& entry : entries) {
    const RecordEntry* found = record.Find(entry.eucPath, entry.sjisPath);
    ASSERT_NE(nullptr, found) << entry.eucPath;
    EXPECT_STREQ(entry.eucPath, found->eucPath);
    EXPECT_STREQ(entry.sjisPath, found->sjisPath);
    EXPECT_EQ(entry.inStep, found->inStep);
    ExpectSameSide(entry.euc, found->euc);
    ExpectSameSide(entry.sjis, found->sjis);
  }
  // Neither a path that merely resembles recorded ones nor the directory part of one is an entry.
  EXPECT_EQ(nullptr, record.Find("doc/b.txt", "doc/b.txt"));
  EXPECT_EQ(nullptr, record.Find("doc", "doc"));
}

TEST(RecordTest, AnEmptyRecordIsARecord) {
  Record record;
  EXPECT_EQ(RecordProblem::kNone, Load(&record, Encode({})));
  EXPECT_EQ(0, record.count());
  EXPECT_EQ(nullptr, record.Find("a.c", "a.c"));
}

// The walk pairs names in another case; the record finds them so too, and
// among names of one case group takes the one spelt exactly.
TEST(RecordTest, FindsAPairWhoseNamesChangedCaseAsTheWalkPairsThem) {
  Record record;
  ASSERT_EQ(RecordProblem::kNone,
            Load(&record, Encode({Pair("Src/Main.c", "Src/Main.c"), Pair("x/A.c", "x/A.c"),
                                  Pair("x/a.c", "x/a.c")})));
  // Both sides are asked for in another case than recorded. The group has one entry, so it is
  // found, and it comes back in its recorded spelling.
  const RecordEntry* renamed = record.Find("src/main.C", "SRC/Main.c");
  ASSERT_NE(nullptr, renamed);
  EXPECT_STREQ("Src/Main.c", renamed->eucPath);
  ASSERT_NE(nullptr, record.Find("x/a.c", "x/a.c"));
  EXPECT_STREQ("x/a.c", record.Find("x/a.c", "x/a.c")->eucPath);
  EXPECT_STREQ("x/A.c", record.Find("x/A.c", "x/A.c")->eucPath);
  // No entry is spelt "X/a.C" on the EUC side, so the exact SJIS spelling "x/A.c" decides between
  // the two.
  EXPECT_STREQ("x/A.c", record.Find("X/a.C", "x/A.c")->eucPath);
  // Two candidates, neither spelt so: no guess.
  EXPECT_EQ(nullptr, record.Find("X/a.C", "X/a.C"));
}

TEST(RecordTest, TheSamePairsGiveTheSameBytesWhateverTheOrderTheyCameIn) {
  // "b.c" and "b/c.c" first differ at '.' (2e) against '/' (2f), so their order rests on the byte
  // values.
  std::string forwards = Encode({Pair("a.c", "a.c"), Pair("b/c.c", "b/c.c"), Pair("b.c", "b.c")});
  std::string backwards = Encode({Pair("b.c", "b.c"), Pair("b/c.c", "b/c.c"), Pair("a.c", "a.c")});
  EXPECT_EQ(forwards, backwards);
  // "a.c" is added twice with the same contents and must appear in the file once.
  EXPECT_EQ(forwards, Encode({Pair("b.c", "b.c"), Pair("a.c", "a.c"), Pair("b/c.c", "b/c.c"),
                              Pair("a.c", "a.c")}));
  // The sizes and times are the same here; the inStep flag alone must change the bytes.
  EXPECT_NE(forwards,
            Encode({Pair("a.c", "a.c"), Pair("b/c.c", "b/c.c"), Pair("b.c", "b.c", false)}));
}

// Every byte counts: a record cut anywhere, or with any byte changed, is
// refused whole, never read in part.
TEST(RecordTest, RefusesARecordCutShortOrWithAnyByteChanged) {
  std::string file = Encode({Pair("main.c", "main.c"), Pair("doc/a.txt", "DOC/a.txt")});
  // Starts at length 0, so an empty file is tried too, and stops one byte short of the whole.
  for (size_t length = 0; length < file.size(); ++length) {
    Record record;
    EXPECT_EQ(RecordProblem::kDamaged, Load(&record, file.substr(0, length))) << length;
    EXPECT_EQ(nullptr, record.Find("main.c", "main.c"));
  }
  for (size_t at = 0; at < file.size(); ++at) {
    std::string changed = file;
    // Flips a single bit, so the length stays right and the damage must be noticed from the
    // contents.
    changed[at] ^= 0x10;
    Record record;
    RecordProblem problem = Load(&record, changed);
    // The version's bytes may make it a newer one.
    EXPECT_TRUE(problem == RecordProblem::kDamaged ||
                (problem == RecordProblem::kNewerFormat && at >= 8 && at < 12))
        << at;
    EXPECT_EQ(0, record.count()) << at;
  }
  Record record;
  // Bytes after the end are refused as well, though all that comes before them is intact.
  EXPECT_EQ(RecordProblem::kDamaged, Load(&record, file + "x"));
}

// A record of the first format, which kept no file classes, is read as it
// was written; one of these keeps the classes it is given.
TEST(RecordTest, ReadsTheFirstFormatAndKeepsTheClasses) {
  std::string file = Encode({Pair("main.c", "main.c")});
  // The header takes 24 bytes, and one byte precedes each root: 24 + 1 + 11 + 1 + 12 = 49. The
  // zero byte at 49 is all that empty classes take up.
  size_t roots = 24 + 1 + strlen(kEucRoot) + 1 + strlen(kSjisRoot);
  ASSERT_EQ('\0', file[roots]);
  // Cutting out that one byte leaves the layout of the first format; the header must then be made
  // to agree with it.
  std::string first = file.substr(0, roots) + file.substr(roots + 1);
  first[8] = 1;
  // The length at bytes 16 to 19, low byte first, counts only what follows the header. It is set
  // before the checksum, which covers it.
  uint32_t length = static_cast<uint32_t>(first.size() - 24);
  for (int i = 0; i < 4; ++i) first[16 + i] = static_cast<char>(length >> (8 * i));
  // The checksum runs over bytes 8 to 19, then goes on from byte 24, leaving out its own four
  // bytes at 20. The version at byte 8 is covered, so it too had to be changed first.
  uint32_t crc = Crc32(first.data() + 24, length, Crc32(first.data() + 8, 12));
  for (int i = 0; i < 4; ++i) first[20 + i] = static_cast<char>(crc >> (8 * i));
  Record record;
  ASSERT_EQ(RecordProblem::kNone, Load(&record, first));
  EXPECT_NE(nullptr, record.Find("main.c", "main.c"));
  EXPECT_EQ("", record.classes());

  NewRecord next;
  ASSERT_TRUE(next.Start());
  next.SetClasses("t.hpp\n");
  // `next` has no entries while the loaded record has one, and the classes differ too.
  EXPECT_TRUE(next.Differs(record));
  char* bytes;
  size_t size;
  ASSERT_TRUE(next.Encode(kEucRoot, kSjisRoot, &bytes, &size));
  // Loading into a record already in use replaces what it held. `next` points at none of its
  // entries, so nothing is left dangling.
  EXPECT_EQ(RecordProblem::kNone, Load(&record, std::string(bytes, size)));
  free(bytes);
  EXPECT_EQ("t.hpp\n", record.classes());
}

TEST(RecordTest, RefusesANewerFormatAndAnotherPairOfRoots) {
  std::string file = Encode({Pair("main.c", "main.c")});
  std::string newer = file;
  // The checksum is not brought up to date, so the version has to be judged before it; otherwise
  // this would come back as damaged.
  newer[8] = 3;
  Record record;
  EXPECT_EQ(RecordProblem::kNewerFormat, Load(&record, newer));
  // The same two roots the other way round are another pair.
  EXPECT_EQ(RecordProblem::kOtherRoots,
            Load(&record, Encode({Pair("main.c", "main.c")}, kSjisRoot, kEucRoot)));
  // "/home/u/euc2" begins with the expected root, so comparing only the start of the root would
  // wrongly accept it.
  EXPECT_EQ(RecordProblem::kOtherRoots,
            Load(&record, Encode({Pair("main.c", "main.c")}, "/home/u/euc2", kSjisRoot)));
  EXPECT_EQ(nullptr, record.Find("main.c", "main.c"));
  // A record once refused and then loaded whole is used.
  EXPECT_EQ(RecordProblem::kNone, Load(&record, file));
  EXPECT_NE(nullptr, record.Find("main.c", "main.c"));
}

TEST(RecordTest, KeepsAPairInAFewDozenBytes) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i)
    names.push_back("src/module" + std::to_string(i / 10) + "/file" + std::to_string(i) + ".c");
  std::vector<RecordEntry> entries;
  // The entries point into `names`, so that vector is filled first: growing it later could move
  // the strings.
  for (const std::string& name : names) entries.push_back(Pair(name.c_str(), name.c_str()));
  std::string file = Encode(entries);
  // A path such as "src/module12/file123.c" has 22 bytes, so both sides' paths alone would take
  // 44. The limit holds only if paths are not written out in full for each side.
  EXPECT_LT(file.size(), 1000u * 48);
  Record record;
  ASSERT_EQ(RecordProblem::kNone, Load(&record, file));
  for (const std::string& name : names) EXPECT_NE(nullptr, record.Find(name.c_str(), name.c_str()));
}

// A separator is no letter, and never a letter after a byte of 0x80 or
// above folds: it may be a Shift_JIS second byte (ア is 83 41, ヂ 83 61).
TEST(RecordTest, FindsNoPairOfAnotherPath) {
  Record record;
  ASSERT_EQ(RecordProblem::kNone,
            Load(&record, Encode({Pair("a/b.c", "a/b.c"), Pair("\x83\x41.txt", "\x83\x41.txt")})));
  // Dropping the separator must not match, nor may a longer or a shorter path.
  EXPECT_EQ(nullptr, record.Find("ab.c", "ab.c"));
  EXPECT_EQ(nullptr, record.Find("a/b.c/d", "a/b.c/d"));
  EXPECT_EQ(nullptr, record.Find("a", "a"));
#ifndef _WIN32
  EXPECT_EQ(nullptr, record.Find("\x83\x61.txt", "\x83\x61.txt"));
#endif
  EXPECT_NE(nullptr, record.Find("A/B.C", "a/b.c"));
}

// A run that finds every pair as recorded has nothing to write; one pair
// changed, added or dropped is a new record.
TEST(NewRecordTest, TellsWhetherAnythingDiffersFromTheLastRecord) {
  std::vector<RecordEntry> entries = {Pair("a.c", "a.c"), Pair("b/c.c", "b/c.c")};
  std::string file = Encode(entries);
  Record last;
  ASSERT_EQ(RecordProblem::kNone, Load(&last, file));
  // Only one size on one side changes, the smallest difference Add has to notice in an entry that
  // Find still returns.
  RecordEntry changed = Pair("a.c", "a.c");
  changed.sjis.size = 13;
  RecordEntry outOfStep = Pair("a.c", "a.c", false);
  struct Case {
    const char* what;
    std::vector<RecordEntry> added;
    bool differs;
  };
  // In the renamed case Find still returns the recorded entry, since it matches across case, so
  // Add has to compare the spelling as well.
  const Case kCases[] = {
      {"the same", entries, false},
      {"one changed", {changed, entries[1]}, true},
      {"one out of step", {outOfStep, entries[1]}, true},
      {"one dropped", {entries[1]}, true},
      {"one more", {entries[0], entries[1], Pair("d.c", "d.c")}, true},
      {"renamed on the SJIS side", {Pair("a.c", "A.c"), entries[1]}, true},
  };
  for (const Case& c : kCases) {
    NewRecord next;
    ASSERT_TRUE(next.Start());
    // Unchanged entries are pointed at inside `last`, which is why it is declared outside the loop
    // and outlives each `next`.
    for (const RecordEntry& entry : c.added)
      EXPECT_TRUE(next.Add(entry, last.Find(entry.eucPath, entry.sjisPath)));
    EXPECT_EQ(c.differs, next.Differs(last)) << c.what;
    // Entries pointed at encode as those copied in.
    char* bytes;
    size_t size;
    ASSERT_TRUE(next.Encode(kEucRoot, kSjisRoot, &bytes, &size));
    EXPECT_EQ(Encode(c.added), std::string(bytes, size)) << c.what;
    EXPECT_EQ(!c.differs, std::string(bytes, size) == file) << c.what;
    free(bytes);
  }
}

TEST(RecordTest, TellsTheEntriesBelowADirectory) {
  Record record;
  ASSERT_EQ(RecordProblem::kNone,
            Load(&record, Encode({Pair("a.c", "a.c"), Pair("doc/a.txt", "doc/a.txt"),
                                  Pair("doc/sub/b.txt", "doc/sub/b.txt"), Pair("doc.c", "doc.c"),
                                  Pair("docs/c.txt", "docs/c.txt")})));
  int count;
  // "doc.c" sorts just before "doc/" and "docs/c.txt" after it, so both border the range and must
  // stay out.
  const RecordEntry* first = record.Under("doc/", &count);
  ASSERT_EQ(2, count);
  EXPECT_STREQ("doc/a.txt", first[0].eucPath);
  EXPECT_STREQ("doc/sub/b.txt", first[1].eucPath);
  // The comma operator makes Under fill in `count` before it is read.
  EXPECT_EQ(1, (record.Under("doc/sub/", &count), count));
  EXPECT_EQ(0, (record.Under("none/", &count), count));
  // Every path lies below the empty directory, so the whole record is returned.
  EXPECT_EQ(5, (record.Under("", &count), count));
}

// `path` with the system's separator for each '/'.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kPathSeparator;
  }
  return path;
}

// A directory the last run could not list hides what lay below it.
TEST(RecordTest, TellsAPathBelowADirectoryTheLastRunCouldNotSee) {
  // Kept in named strings because the entries hold pointers to their characters until Encode has
  // copied them.
  std::string sub = Native("sub/"), upper = Native("SUB/"), b = Native("sub/b.c"),
              c = Native("other/c.c");
  Record record;
  ASSERT_EQ(RecordProblem::kNone,
            Load(&record, Encode({Pair("a.c", "a.c"), UnseenEntry(sub.c_str(), upper.c_str()),
                                  Pair(b.c_str(), b.c_str()), Pair(c.c_str(), c.c_str())})));
  // The unseen directory covers any depth below it, and is matched in another case too.
  for (const char* below : {"sub/new.c", "sub/deeper/new.c", "SUB/new.c"})
    EXPECT_TRUE(record.Unseen(Native(below).c_str())) << below;
  // "sub" itself is not below "sub/", and "subway" only shares its letters. "other" holds a
  // recorded pair and was listed, so a new name there counts as new.
  for (const char* elsewhere : {"sub", "subway/a.c", "other/new.c", "new.c"})
    EXPECT_FALSE(record.Unseen(Native(elsewhere).c_str())) << elsewhere;
}

TEST(Crc32Test, IsTheChecksumOfZip) {
  // "123456789" is the customary check input for this CRC.
  EXPECT_EQ(0xcbf43926u, Crc32("123456789", 9));
  EXPECT_EQ(0u, Crc32("", 0));
}

}  // namespace
