/*
 * Drives the POSIX state store through its public calls against real temporary directories,
 * checking what is on disk as well as what each call answers. One fixture opens, reads or writes
 * and closes in a single step, so the store's lock is free again before the next step opens it.
 * Two tables hold the ways a directory or a record can be unacceptable, and one loop for each runs
 * them. The remaining tests cover where the default directory lies, with the environment put back
 * afterwards, and how differently typed roots become one path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "messages.h"
#include "platform/state_store.h"

namespace {

const char kName[] = "euc+sjis-01234567.record";

class StateStoreTest : public testing::Test {
 protected:
  // Ends in '/', since the store joins directory and name with nothing between. Neither level
  // exists at first, so opening has to make both.
  std::string Dir() const { return dir_ / "state/dorvane/"; }
  std::string Record() const { return Dir() + kName; }

  Status Open(StateStore** store) { return OpenStateStore(Dir().c_str(), kName, true, store); }

  // kNone is an ok status with null data. An empty record would still come back as a non-null
  // buffer of size 0, hence kRecord.
  enum class Found { kRecord, kNone, kRefused };

  // What a fresh store reads, and the cause of a refusal.
  Found Read(std::string* bytes, const char** cause) {
    StateStore* store;
    EXPECT_TRUE(Open(&store).ok());
    char* data = nullptr;
    size_t size = 0;
    Status status = ReadStateRecord(store, &data, &size);
    // On a refusal `data` stays null, so `bytes` keeps whatever the caller had in it.
    if (data) bytes->assign(data, size);
    free(data);
    *cause = status.failure().cause;
    // Closing frees the lock. Left open, it would make the next Open of the same test fail as
    // busy, even within this one process.
    CloseStateStore(store);
    if (status.ok()) return data ? Found::kRecord : Found::kNone;
    EXPECT_EQ(kRecordRefusedLine, status.failure().what);
    return Found::kRefused;
  }

  void Write(const std::string& bytes) {
    StateStore* store;
    ASSERT_TRUE(Open(&store).ok());
    EXPECT_TRUE(WriteStateRecord(store, bytes.data(), bytes.size()).ok());
    CloseStateStore(store);
  }

  TempDir dir_;
};

TEST_F(StateStoreTest, MakesAPrivateDirectoryAndKeepsTheRecordPrivate) {
  std::string bytes;
  const char* cause;
  EXPECT_EQ(Found::kNone, Read(&bytes, &cause));
  EXPECT_EQ(0700u, Mode(Dir()) & 07777);
  EXPECT_EQ(0700u, Mode(dir_ / "state") & 07777);
  // The length is given because the text holds a zero byte: 3 + 1 + 4 - 1 = 7 bytes, where a plain
  // C string would stop after 3.
  Write(std::string("one\0two", 7));
  EXPECT_EQ(0600u, Mode(Record()) & 07777);
  EXPECT_EQ(Found::kRecord, Read(&bytes, &cause));
  EXPECT_EQ(std::string("one\0two", 7), bytes);
  // Shorter than the record before it: written over the old bytes in place, it would read back as
  // "threewo".
  Write("three");
  EXPECT_EQ(Found::kRecord, Read(&bytes, &cause));
  EXPECT_EQ("three", bytes);
  // The lock and the record; no temporary left behind.
  EXPECT_EQ((std::vector<std::string>{kName, std::string(kName) + ".lock"}), ListTree(Dir()));
}

// A preview makes nothing: where there is no directory or no lock, there
// is no record either.
TEST_F(StateStoreTest, WithoutMakingFindsNothingWhereNothingIs) {
  StateStore* store = nullptr;
  EXPECT_TRUE(OpenStateStore(Dir().c_str(), kName, false, &store).ok());
  // Ok with a null store is how absence is told, so a caller that does not make the store must
  // test the pointer too.
  EXPECT_EQ(nullptr, store);
  EXPECT_FALSE(Exists(dir_ / "state"));
  MakeDirs(Dir());
  // Any group or other bit would have the directory refused, and the missing lock would never be
  // reached.
  chmod(Dir().c_str(), 0700);
  EXPECT_TRUE(OpenStateStore(Dir().c_str(), kName, false, &store).ok());
  EXPECT_EQ(nullptr, store);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(Dir()));
  Write("one");
  ASSERT_TRUE(OpenStateStore(Dir().c_str(), kName, false, &store).ok());
  ASSERT_NE(nullptr, store);
  char* bytes;
  size_t size;
  ASSERT_TRUE(ReadStateRecord(store, &bytes, &size).ok());
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ("one", std::string(bytes, size));
  free(bytes);
  CloseStateStore(store);
}

TEST_F(StateStoreTest, HoldsTheRecordForOneRunAtATime) {
  StateStore* first;
  StateStore* second;
  ASSERT_TRUE(Open(&first).ok());
  EXPECT_STREQ(Record().c_str(), StateRecordPath(first));
  // flock belongs to each open of the file, not to the process, so a second open here conflicts
  // just as another run's would.
  EXPECT_EQ(kRecordBusyLine, Open(&second).failure().what);
  EXPECT_EQ(nullptr, second);
  CloseStateStore(first);
  ASSERT_TRUE(Open(&second).ok());
  CloseStateStore(second);
}

// A run killed while it holds the record holds it no longer.
TEST_F(StateStoreTest, ALockOfAKilledRunBlocksNoOne) {
  pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    StateStore* store;
    // _exit skips the fixture's destructors, which belong to the parent. The normal exit then
    // fails the WIFSIGNALED check below.
    if (!Open(&store).ok()) _exit(1);
    // SIGKILL lets no cleanup run, so only the kernel can drop the lock.
    kill(getpid(), SIGKILL);
  }
  int status;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  // The lock file outlasts its holder: the flock on it blocks others, not its presence.
  EXPECT_TRUE(Exists(Record() + ".lock"));
  StateStore* store;
  ASSERT_TRUE(Open(&store).ok());
  CloseStateStore(store);
}

// `make` gets the path with its last '/', and cuts it off where the entry itself must be a link or
// a file.
struct DirectoryCase {
  const char* what;
  void (*make)(const std::string& dir);
  const char* cause;
};

const DirectoryCase kDirectoryCases[] = {
    {"a link",
     [](const std::string& dir) {
       MakeDirs(dir.substr(0, dir.size() - 1) + "-real");
       // The target would pass every check by itself, so the link alone causes the refusal.
       chmod((dir.substr(0, dir.size() - 1) + "-real").c_str(), 0700);
       ASSERT_EQ(0, symlink((dir.substr(0, dir.size() - 1) + "-real").c_str(),
                            dir.substr(0, dir.size() - 1).c_str()));
     },
     kIsLinkCause},
    {"another user's",
     [](const std::string& dir) {
       MakeDirs(dir);
       chmod(dir.c_str(), 0700);
       // Giving a file away takes privilege, so this case and its twin among the records need
       // root.
       ASSERT_EQ(0, chown(dir.c_str(), 12345, 12345));
     },
     kForeignOwnerCause},
    {"open to others",
     [](const std::string& dir) {
       MakeDirs(dir);
       // 0755 & 077 is 055, not zero, so it is refused though others could not write.
       chmod(dir.c_str(), 0755);
     },
     kOpenToOthersCause},
    {"a file", [](const std::string& dir) { WriteFile(dir.substr(0, dir.size() - 1), "x"); },
     kNotDirectoryCause},
};

TEST_F(StateStoreTest, RefusesADirectoryThatIsNotTheCallersAlone) {
  for (const DirectoryCase& c : kDirectoryCases) {
    TempDir top;
    std::string dir = top / "dorvane/";
    MakeDirs(top.path());
    c.make(dir);
    StateStore* store = nullptr;
    Status status = OpenStateStore(dir.c_str(), kName, true, &store);
    EXPECT_EQ(kRecordDirectoryLine, status.failure().what) << c.what;
    EXPECT_STREQ(c.cause, status.failure().cause) << c.what;
    EXPECT_EQ(nullptr, store);
    // The directory is judged before the lock is created in it. In the link case this path leads
    // through the link, so it shows the target was left alone too.
    EXPECT_FALSE(Exists(dir + kName + ".lock")) << c.what;
  }
}

struct RecordCase {
  const char* what;
  void (*make)(const std::string& record);
  const char* cause;
};

// The pipe has no writer: the store opens with O_NONBLOCK, without which the open would wait for
// one.
const RecordCase kRecordCases[] = {
    {"a link",
     [](const std::string& record) {
       WriteFile(record + ".elsewhere", "x");
       ASSERT_EQ(0, symlink((record + ".elsewhere").c_str(), record.c_str()));
     },
     kIsLinkCause},
    {"a pipe", [](const std::string& record) { ASSERT_EQ(0, mkfifo(record.c_str(), 0600)); },
     kNotRegularCause},
    {"another user's",
     [](const std::string& record) {
       WriteFile(record, "x");
       chmod(record.c_str(), 0600);
       ASSERT_EQ(0, chown(record.c_str(), 12345, 12345));
     },
     kForeignOwnerCause},
    {"open to others",
     [](const std::string& record) {
       WriteFile(record, "x");
       chmod(record.c_str(), 0644);
     },
     kOpenToOthersCause},
};

TEST_F(StateStoreTest, RefusesARecordThatIsNotTheCallersAlone) {
  for (const RecordCase& c : kRecordCases) {
    unlink(Record().c_str());
    std::string bytes;
    const char* cause;
    // Besides proving the slate empty, this makes the directory in which the case then plants its
    // entry.
    ASSERT_EQ(Found::kNone, Read(&bytes, &cause));
    c.make(Record());
    EXPECT_EQ(Found::kRefused, Read(&bytes, &cause)) << c.what;
    EXPECT_STREQ(c.cause, cause) << c.what;
    EXPECT_EQ("", bytes) << c.what;
    // Writing replaces the name, never writes through it.
    Write("mine");
    EXPECT_EQ(Found::kRecord, Read(&bytes, &cause)) << c.what;
    EXPECT_EQ("mine", bytes) << c.what;
    // Only the link case has this file. The rename replaced the link itself, so its target keeps
    // "x".
    if (Exists(Record() + ".elsewhere")) {
      EXPECT_EQ("x", ReadFile(Record() + ".elsewhere"));
    }
    unlink((Record() + ".elsewhere").c_str());
  }
}

TEST_F(StateStoreTest, AFailedWriteLeavesThePreviousRecord) {
  Write("previous");
  // A temporary a killed run left is no hindrance.
  WriteFile(Record() + ".new", "half");
  Write("next");
  std::string bytes;
  const char* cause;
  EXPECT_EQ(Found::kRecord, Read(&bytes, &cause));
  EXPECT_EQ("next", bytes);
  // A directory where the temporary goes: the write fails and says why.
  MakeDirs(Record() + ".new/x");
  StateStore* store;
  ASSERT_TRUE(Open(&store).ok());
  // Unlinking does not remove a directory, so the exclusive create finds the name taken and fails
  // before the record is touched.
  Status status = WriteStateRecord(store, "lost", 4);
  EXPECT_EQ(kRecordNotWrittenLine, status.failure().what);
  EXPECT_NE(nullptr, status.failure().cause);
  CloseStateStore(store);
  EXPECT_EQ(Found::kRecord, Read(&bytes, &cause));
  EXPECT_EQ("next", bytes);
}

class EnvironmentTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      const char* value = getenv(kNames[i]);
      saved_[i] = value ? value : "";
      // Kept apart from the value, so that a variable that was unset is unset again rather than
      // left empty.
      had_[i] = value != nullptr;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (had_[i])
        setenv(kNames[i], saved_[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[2] = {"XDG_STATE_HOME", "HOME"};
  std::string saved_[2];
  bool had_[2];
};

TEST_F(EnvironmentTest, TheDefaultDirectoryIsTheXdgStateHomes) {
  char dir[kMaxPathBytes];
  setenv("HOME", "/home/u", 1);
  setenv("XDG_STATE_HOME", "/var/state", 1);
  ASSERT_TRUE(DefaultStateDirectory(dir));
  EXPECT_STREQ("/var/state/dorvane/", dir);
  // A relative one is to be ignored, as an empty one.
  for (const char* ignored : {"state", ""}) {
    setenv("XDG_STATE_HOME", ignored, 1);
    ASSERT_TRUE(DefaultStateDirectory(dir));
    EXPECT_STREQ("/home/u/.local/state/dorvane/", dir);
  }
  unsetenv("XDG_STATE_HOME");
  ASSERT_TRUE(DefaultStateDirectory(dir));
  EXPECT_STREQ("/home/u/.local/state/dorvane/", dir);
  // Without HOME, the home the system names for the caller.
  unsetenv("HOME");
  ASSERT_TRUE(DefaultStateDirectory(dir));
  EXPECT_EQ(std::string(getpwuid(geteuid())->pw_dir) + "/.local/state/dorvane/", dir);
}

TEST(ResolveRootPathTest, GivesTheSamePathForTheSameDirectoryTypedOtherwise) {
  TempDir dir;
  MakeDirs(dir / "a/b");
  ASSERT_EQ(0, symlink((dir / "a").c_str(), (dir / "link").c_str()));
  char direct[kMaxPathBytes], other[kMaxPathBytes];
  ASSERT_TRUE(ResolveRootPath((dir / "a/b/").c_str(), direct).ok());
  // `link/../a/b` resolves the link first, to `a`, and only then goes up, which leads back to the
  // top directory.
  for (const std::string& typed : {dir / "link/b", dir / "a/./b/../b//", dir / "link/../a/b"}) {
    ASSERT_TRUE(ResolveRootPath(typed.c_str(), other).ok()) << typed;
    EXPECT_STREQ(direct, other) << typed;
  }
  Status status = ResolveRootPath((dir / "none").c_str(), other);
  EXPECT_EQ(kRecordDirectoryLine, status.failure().what);
  EXPECT_STREQ(kNotFoundCause, status.failure().cause);
}

}  // namespace
