/*
 * Tests the Linux file system against real files, links, pipes and directories made in a temporary
 * tree. The fixture opens a handle on one directory as the root and keeps a second directory
 * beside it, so a test can tell when something has crossed from one to the other. Most tests take
 * an entry from a listing, change the tree by path behind the handle's back, then go on with the
 * old entry, source or draft and check that the change is noticed. Calls go through a
 * fault-injecting wrapper, which the threaded test uses to strike in the middle of a run. Expected
 * failures are compared as text or as the message constants themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "harness.h"
#include "messages.h"
#include "platform/beneath-posix.h"
#include "platform/handles-posix.h"
#include "platform/platform-posix.h"
#include "sync.h"

namespace {

const uid_t kOtherUser = 65534;  // nobody

// FileTime counts 100 ns steps from 1601, so 1970 is 11644473600 s * 10000000 =
// 116444736000000000. The remainder is cut, not rounded: 199 ns gives 1 step, and 123456789 ns
// gives 1234567 steps, which come back as 123456700 ns.
TEST(FileTimeTest, ConvertsExactlyAndTruncatesTo100ns) {
  EXPECT_EQ(116444736000000000ull, ToFileTime(timespec{0, 0}));
  EXPECT_EQ(116444736000000001ull, ToFileTime(timespec{0, 199}));
  EXPECT_EQ(116444736000000000ull + 1700000000ull * 10000000ull + 1234567,
            ToFileTime(timespec{1700000000, 123456789}));
  timespec back = FromFileTime(ToFileTime(timespec{1700000000, 123456789}));
  EXPECT_EQ(1700000000, back.tv_sec);
  EXPECT_EQ(123456700, back.tv_nsec);
  // A time already cut to 100 ns converts to the same value again, so a copied file's time
  // compares equal to its source's.
  EXPECT_EQ(ToFileTime(timespec{1700000000, 123456789}), ToFileTime(back));
  // One second before 1601 would be negative in an unsigned count, so it becomes 0 instead of
  // wrapping to a huge time.
  EXPECT_EQ(0u, ToFileTime(timespec{-11644473601, 0}));  // before 1601
}

// The sink given to List, whose context is the map to fill. It must return true: false makes List
// stop and report that memory ran out.
bool Collect(void* context, const Entry& entry) {
  static_cast<std::map<std::string, Entry>*>(context)->emplace(entry.name, entry);
  return true;
}

// Whether anything, a link included, stands at `path`.
bool Present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Joins a failure's two parts as "what: cause", or gives "what" alone where there is no cause. A
// success has a null `what` and gives the empty string, so one comparison covers both outcomes.
std::string Describe(const Failure& failure) {
  std::string text = failure.what ? failure.what : "";
  if (failure.cause) text += std::string(": ") + failure.cause;
  return text;
}

// A root `top/root/` and a directory outside it, `top/outside/`, with the
// file system's handle on the root.
class FileSystemTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { SetUpProcess(); }
  void SetUp() override {
    MakeDirs(root());
    MakeDirs(outside());
    // OpenRoot gets the path with its trailing slash, as root() gives it, and the paths of
    // directories opened below are built on that text.
    ASSERT_TRUE(fs_->OpenRoot(root().c_str(), &root_).ok());
  }
  // Runs even when SetUp failed, hence the test for a null root_. Directories opened through
  // Child() are released here, so a test must not release them itself; one it opens in another way
  // it must release.
  void TearDown() override {
    for (Dir* dir : held_) dir->Release();
    if (root_) root_->Release();
  }

  // With no argument the result ends in a slash, "top/root/", the same form that Dir::path() has.
  std::string root(const std::string& relative = "") const { return top_ / ("root/" + relative); }
  std::string outside(const std::string& relative = "") const {
    return top_ / ("outside/" + relative);
  }

  // A failed listing is recorded but does not end the test; the caller gets whatever was collected
  // up to then.
  std::map<std::string, Entry> List(Dir* dir) {
    std::map<std::string, Entry> entries;
    EXPECT_TRUE(fs_->List(*dir, Collect, &entries).ok());
    return entries;
  }
  // The entry `name` of `dir` as the walk would have it: listed, then
  // examined where the listing said too little.
  Entry Examined(Dir* dir, const std::string& name) {
    std::map<std::string, Entry> entries = List(dir);
    // A name the listing lacks still gets an entry, marked absent and then examined. That is how a
    // destination that does not exist yet is described to BeginDraft.
    Entry entry{};
    snprintf(entry.name, sizeof(entry.name), "%s", name.c_str());
    entry.presence = Presence::kAbsent;
    if (entries.count(name)) entry = entries[name];
    // The listing gives a plain file's kind but not its size, identity or times. Without this look
    // `examined` stays false, and OpenSource and OpenChild then skip their comparison with what
    // was seen before.
    if (!entry.examined) fs_->Examine(*dir, &entry);
    return entry;
  }
  Dir* Child(Dir* dir, const std::string& name) {
    Dir* child = nullptr;
    Status status = fs_->OpenChild(*dir, Examined(dir, name), &child);
    EXPECT_TRUE(status.ok()) << Describe(status.failure());
    // Held until TearDown, because a child directory is made with a pointer to its parent and may
    // be used for as long as the test runs.
    if (child) held_.push_back(child);
    return child;
  }

  // Copies `from` of `dir` into a draft for `to`, sealed, ready for its commit.
  Draft* SealedDraft(Dir* dir, const std::string& from, const std::string& to) {
    // Both names are examined before anything is opened, so whatever a test changes after this
    // call returns is a change since the examination, which the commit has to notice.
    Entry source = Examined(dir, from), destination = Examined(dir, to);
    Source* opened = nullptr;
    Draft* draft = nullptr;
    Status status = fs_->OpenSource(*dir, source, &opened);
    EXPECT_TRUE(status.ok()) << Describe(status.failure());
    if (!opened) return nullptr;
    status = fs_->BeginDraft(*dir, destination, *opened, &draft);
    EXPECT_TRUE(status.ok()) << Describe(status.failure());
    // Each step runs only if the one before it succeeded: copy the bytes, then seal with the facts
    // seen at examination. A draft that failed on the way is still returned, with the failure
    // already recorded against the test.
    if (draft) status = draft->CopyFrom(*opened);
    if (draft && status.ok()) status = draft->Seal(source.facts);
    EXPECT_TRUE(status.ok()) << Describe(status.failure());
    // The source is closed before the commit, so the draft must by now hold all it needs from it.
    opened->Close();
    return draft;
  }

  std::vector<std::string> TemporaryFiles(const std::string& dir) {
    // Drafts are known by the ".dorvane-" in their names. An empty result after a commit, good or
    // failed, shows that no draft was left behind.
    std::vector<std::string> found;
    for (const std::string& name : ListTree(dir))
      if (name.find(".dorvane-") != std::string::npos) found.push_back(name);
    return found;
  }

  // The system's file system, with faults and strikes around it.
  FaultFileSystem faults_{SystemFileSystem()};
  // Tests call through this pointer so that the wrapper sees the calls it may have to count or
  // interrupt.
  FileSystem* fs_ = &faults_;
  TempDir top_;
  Dir* root_ = nullptr;
  std::vector<Dir*> held_;
};

// --- Listing ---------------------------------------------------------------

struct KindCase {
  const char* name;
  EntryKind kind;
  bool examined;  // by the listing itself
};

// Files and directories are told by the listing's type alone; a link is
// classified at once by where it leads, and only a regular file beneath
// the root makes it one the tool reads.
TEST_F(FileSystemTest, ListsKindsAndClassifiesLinksByWhereTheyLead) {
  WriteFile(root("main.c"), "12345");
  WriteFile(root("sub/inner.c"), "abc");
  WriteFile(outside("secret.c"), "secret");
  ASSERT_EQ(0, mkfifo(root("fifo.c").c_str(), 0644));
  ASSERT_EQ(0, symlink("main.c", root("Makefile").c_str()));
  // The ".." here goes from sub back to the root and no higher, so the link stays beneath it and
  // counts as readable.
  ASSERT_EQ(0, symlink("sub/../sub/inner.c", root("around.c").c_str()));
  ASSERT_EQ(0, symlink("sub", root("dirlink").c_str()));
  ASSERT_EQ(0, symlink("nowhere.c", root("dangling.c").c_str()));
  ASSERT_EQ(0, symlink("../outside/secret.c", root("up.c").c_str()));
  ASSERT_EQ(0, symlink(outside("secret.c").c_str(), root("absolute.c").c_str()));
  // A link that stays beneath the root but leads to a pipe, so it is the target's type that rules
  // it out.
  ASSERT_EQ(0, symlink("fifo.c", root("tofifo.c").c_str()));
  ASSERT_EQ(0, symlink("loop.c", root("loop.c").c_str()));
  const KindCase cases[] = {
      {"main.c", EntryKind::kFile, false},
      {"sub", EntryKind::kDirectory, false},
      {"fifo.c", EntryKind::kOther, false},
      {"Makefile", EntryKind::kLink, true},
      {"around.c", EntryKind::kLink, true},
      {"dirlink", EntryKind::kLinkToNothing, true},
      {"dangling.c", EntryKind::kLinkToNothing, true},
      {"up.c", EntryKind::kLinkToNothing, true},
      {"absolute.c", EntryKind::kLinkToNothing, true},
      {"tofifo.c", EntryKind::kLinkToNothing, true},
      {"loop.c", EntryKind::kLinkToNothing, true},
  };
  std::map<std::string, Entry> entries = List(root_);
  // The counts must agree, so "." and ".." or any other extra entry would fail here even though
  // the loop looks up only the names it expects.
  EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), entries.size());
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1u, entries.count(c.name));
    const Entry& entry = entries[c.name];
    EXPECT_EQ(Presence::kPresent, entry.presence);
    EXPECT_EQ(c.kind, entry.facts.kind);
    // False for the first three rests on the listing giving a type for each entry. Where a file
    // system gives none (DT_UNKNOWN), List looks the entry up by name at once.
    EXPECT_EQ(c.examined, entry.examined);
    // The one look by name describes it as the listing did.
    Entry looked = entry;
    fs_->Examine(*root_, &looked);
    EXPECT_EQ(c.kind, looked.facts.kind);
    EXPECT_TRUE(looked.examined);
  }
  // A link gets its target's facts; a file's come from the one look.
  struct stat st;
  // stat follows no link here, as main.c is the file itself; its inode must match both the entry
  // of the link Makefile and the entry of main.c.
  ASSERT_EQ(0, stat(root("main.c").c_str(), &st));
  EXPECT_EQ(5u, entries["Makefile"].facts.size);
  EXPECT_EQ(st.st_ino, entries["Makefile"].facts.id.index);
  EXPECT_EQ(3u, entries["around.c"].facts.size);
  Entry file = entries["main.c"];
  fs_->Examine(*root_, &file);
  EXPECT_EQ(5u, file.facts.size);
  EXPECT_EQ(st.st_ino, file.facts.id.index);
  EXPECT_EQ(ToFileTime(st.st_mtim), file.facts.times.write);
  EXPECT_EQ(0u, file.facts.attributes);
  // With no write bit left in the mode, the next look must report the read-only attribute. The
  // same entry is examined again, so the old facts have to be overwritten.
  chmod(root("main.c").c_str(), 0444);
  fs_->Examine(*root_, &file);
  EXPECT_EQ(static_cast<uint32_t>(kAttributeReadOnly), file.facts.attributes);
  EXPECT_EQ(0444u, file.facts.mode);
}

// The same resolution where the kernel has no openat2.
TEST_F(FileSystemTest, TheWalkByHandStaysBeneathItsDirectory) {
  WriteFile(root("a/b/file.c"), "abc");
  WriteFile(outside("secret.c"), "secret");
  ASSERT_EQ(0, symlink("../b/file.c", root("a/b/same.c").c_str()));
  ASSERT_EQ(0, symlink("a", root("alias").c_str()));
  // From a/b the first ".." reaches a, the second the root, and the third would leave it. The walk
  // has to stop there with EXDEV.
  ASSERT_EQ(0, symlink("../../../outside/secret.c", root("a/b/up.c").c_str()));
  ASSERT_EQ(0, symlink(outside("secret.c").c_str(), root("a/absolute.c").c_str()));
  ASSERT_EQ(0, symlink("loop", root("loop").c_str()));
  struct Case {
    const char* path;
    int error;  // 0: it opens the file
  };
  // "../root/a/b/file.c" would end up inside again but is refused at its first step out.
  // "alias/b/../b/same.c" mixes a link to a directory, a ".." and a link as the last component,
  // all of which stay beneath.
  const Case cases[] = {
      {"a/b/file.c", 0},
      {"a/b/same.c", 0},
      {"alias/b/../b/same.c", 0},
      {"a/b/up.c", EXDEV},
      {"../root/a/b/file.c", EXDEV},
      {"a/absolute.c", EXDEV},
      {"loop", ELOOP},
      {"a/b/none.c", ENOENT},
      {"a/b/file.c/x", ENOTDIR},
  };
  int rootFd = open(root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (int flags : {O_PATH, O_RDONLY}) {
      int fd = WalkBeneath(rootFd, c.path, flags);
      // Saved at once, since the checks and messages that follow may change errno.
      int error = errno;
      if (c.error != 0) {
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(c.error, error);
        continue;
      }
      ASSERT_GE(fd, 0) << strerror(error);
      struct stat st;
      ASSERT_EQ(0, fstat(fd, &st));
      // The file inside holds 3 bytes and the one outside 6, so the size tells which was opened.
      EXPECT_EQ(3, st.st_size);
      close(fd);
    }
  }
  close(rootFd);
}

// --- Roots -------------------------------------------------------------------

// Each link on the way to a root, and in the text of each link, is the
// superuser's or the caller's; a link of another user's anywhere stops the
// run before anything is done.
TEST_F(FileSystemTest, ARootIsReachedOnlyThroughTheCallersOrTheSuperusersLinks) {
  MakeDirs(outside("deeper"));
  WriteFile(outside("file"), "");
  ASSERT_EQ(0, symlink(outside().c_str(), (top_ / "mine").c_str()));
  ASSERT_EQ(0, symlink("mine/deeper", (top_ / "chain").c_str()));
  ASSERT_EQ(0, symlink(outside("none").c_str(), (top_ / "dangling").c_str()));
  ASSERT_EQ(0, symlink("cycle", (top_ / "cycle").c_str()));
  // Only the superuser can give a link to another user, so those cases are added only when running
  // as root. The local name hides the fixture's root(), so paths in this test are built from top_
  // and outside().
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, symlink(outside().c_str(), (top_ / "theirs").c_str()));
    ASSERT_EQ(0, lchown((top_ / "theirs").c_str(), kOtherUser, kOtherUser));
    // The superuser's link whose text leads through another user's.
    ASSERT_EQ(0, symlink("theirs/deeper", (top_ / "through").c_str()));
  }
  struct Case {
    std::string root;
    const char* line;  // the failure's, null when opened
  };
  // "file/" is there but is no directory, while "file/deeper/" has nothing at its end and counts
  // as missing. The empty string is refused before any resolution, so it never means the current
  // directory.
  std::vector<Case> cases = {
      {top_ / "mine/", nullptr},
      {top_ / "mine", nullptr},
      {top_ / "chain/", nullptr},
      {top_ / "mine/../mine/deeper/", nullptr},
      {top_ / "none/", kRootMissingLine},
      {top_ / "dangling/", kRootMissingLine},
      {outside("file/"), kRootNotDirectoryLine},
      {outside("file/deeper/"), kRootMissingLine},
      {top_ / "cycle/", kUnreadableDirLine},
      {"", kRootMissingLine},
  };
  if (root) {
    cases.push_back({top_ / "theirs/", kRootForeignLinkLine});
    cases.push_back({top_ / "theirs/deeper/", kRootForeignLinkLine});
    cases.push_back({top_ / "through/", kRootForeignLinkLine});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    Dir* dir = nullptr;
    // Two `const char*` are compared by address, so the failure must carry that very constant, and
    // null stands for a root that opened.
    EXPECT_EQ(c.line, fs_->OpenRoot(c.root.c_str(), &dir).failure().what);
    if (!dir) continue;
    // The path shown is the one the caller gave, with links left unresolved and a slash added only
    // if it had none: "top/mine" becomes "top/mine/".
    std::string shown = c.root.back() == '/' ? c.root : c.root + "/";
    EXPECT_EQ(shown, dir->path());
    dir->Release();
  }
}

TEST_F(FileSystemTest, OneRootInsideTheOtherIsTheSameDirectory) {
  Dir* again = nullptr;
  // The text differs from the first root's, "root/." against "root/", so a comparison of paths
  // would call them two directories.
  ASSERT_TRUE(fs_->OpenRoot((top_ / "root/.").c_str(), &again).ok());
  EXPECT_TRUE(root_->SameDirectory(*again));
  MakeDirs(root("sub"));
  EXPECT_FALSE(Child(root_, "sub")->SameDirectory(*again));
  again->Release();
}

// --- Sources -----------------------------------------------------------------

// A source listed as a file, then swapped for a pipe or a link out of the
// tree, is never read, nor waited on.
TEST_F(FileSystemTest, ASourceIsOnlyTheRegularFileListedBeneathTheRoot) {
  WriteFile(root("fifo.c"), "x");
  WriteFile(root("link.c"), "x");
  WriteFile(root("target.c"), "inside");
  ASSERT_EQ(0, symlink("target.c", root("out.c").c_str()));
  WriteFile(root("edited.c"), "before");
  WriteFile(outside("secret.c"), "secret");
  std::map<std::string, Entry> entries = List(root_);
  // Facts are taken now, before the swaps below. An entry that was never examined would not be
  // compared when its source is opened.
  for (auto& [name, entry] : entries) fs_->Examine(*root_, &entry);

  ASSERT_EQ(0, unlink(root("fifo.c").c_str()));
  ASSERT_EQ(0, mkfifo(root("fifo.c").c_str(), 0644));
  ASSERT_EQ(0, unlink(root("link.c").c_str()));
  ASSERT_EQ(0, symlink(outside("secret.c").c_str(), root("link.c").c_str()));
  ASSERT_EQ(0, unlink(root("out.c").c_str()));
  ASSERT_EQ(0, symlink("../outside/secret.c", root("out.c").c_str()));
  // 7 bytes in place of 6, so the change shows in the size even if the clock has not moved on
  // between the two writes.
  WriteFile(root("edited.c"), "after!!");

  struct Case {
    const char* name;
    const char* failure;
  };
  // Each case stops at a different point. The pipe opens without waiting and is then found not to
  // be a regular file; link.c is refused because a listed file is opened without following links;
  // out.c was listed as a link, and one leading out of the root is reported as not found; edited.c
  // opens but its facts no longer match.
  const Case cases[] = {
      {"fifo.c", "source unreadable: not a regular file"},
      {"link.c", kChangedReason},
      {"out.c", "source unreadable: not found"},
      {"edited.c", kChangedReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source* source = nullptr;
    EXPECT_EQ(c.failure, Describe(fs_->OpenSource(*root_, entries[c.name], &source).failure()));
  }
}

TEST_F(FileSystemTest, ALinkBeneathTheRootIsReadAsItsTarget) {
  WriteFile(root("Makefile.linux"), "all:\n");
  ASSERT_EQ(0, symlink("Makefile.linux", root("Makefile").c_str()));
  Entry entry = Examined(root_, "Makefile");
  ASSERT_EQ(EntryKind::kLink, entry.facts.kind);
  Source* source = nullptr;
  Status status = fs_->OpenSource(*root_, entry, &source);
  ASSERT_TRUE(status.ok()) << Describe(status.failure());
  char buffer[16];
  size_t count = 0;
  EXPECT_TRUE(source->Read(buffer, sizeof(buffer), &count).ok());
  EXPECT_EQ(5u, count);
  EXPECT_EQ("all:\n", std::string(buffer, 5));
  // At the end of the file a read succeeds with a count of 0, which is how a reader learns that it
  // is done.
  EXPECT_TRUE(source->Read(buffer, sizeof(buffer), &count).ok());
  EXPECT_EQ(0u, count);
  FileFacts stamped;
  ASSERT_TRUE(source->Stamp(&stamped).ok());
  // The stamp keeps the kind the entry was opened with, a link, while its identity is the
  // target's, so it can be compared directly with the entry's facts.
  EXPECT_EQ(EntryKind::kLink, stamped.kind);
  EXPECT_EQ(entry.facts.id.index, stamped.id.index);
  // Replaced under its name, the source is no longer the file.
  WriteFile(root("other"), "x");
  // The open descriptor still reads the old file, so only a fresh look by name can show that the
  // name now leads to another.
  ASSERT_EQ(0, rename(root("other").c_str(), root("Makefile.linux").c_str()));
  EXPECT_FALSE(source->Stamp(&stamped).ok());
  source->Close();
}

// --- Drafts and commits --------------------------------------------------------

TEST_F(FileSystemTest, ANewFileArrivesWithItsSourcesTimesAndModeButNeverOverOneThatAppeared) {
  WriteFile(root("a.png"), "new bytes");
  // The setuid and setgid bits must not reach the copy: 06755 becomes 0755, then loses what the
  // umask takes away, for example 0750 with a umask of 027.
  chmod(root("a.png").c_str(), 06755);
  SetTimes(root("a.png"), kNew, 123456789, kOld);
  Draft* draft = SealedDraft(root_, "a.png", "b.png");
  ASSERT_TRUE(draft);
  Status status = draft->Commit(CommitMode::kNew);
  EXPECT_TRUE(status.ok()) << Describe(status.failure());
  // The access time is checked a few lines below, so this read must not move it.
  EXPECT_EQ("new bytes", ReadQuietly(root("b.png")));
  EXPECT_EQ(0755u & ~ProcessUmask(), Mode(root("b.png")));
  EXPECT_EQ(kNew, WriteTime(root("b.png")).tv_sec);
  EXPECT_EQ(123456700, WriteTime(root("b.png")).tv_nsec);
  EXPECT_EQ(kOld, AccessTime(root("b.png")).tv_sec);

  draft = SealedDraft(root_, "a.png", "c.png");
  ASSERT_TRUE(draft);
  // c.png was absent when the draft began and appears before the commit. A commit as new must then
  // fail and leave the newcomer's bytes alone.
  WriteFile(root("c.png"), "mine");
  EXPECT_EQ(kAppearedReason, Describe(draft->Commit(CommitMode::kNew).failure()));
  EXPECT_EQ("mine", ReadFile(root("c.png")));
  EXPECT_EQ(std::vector<std::string>{}, TemporaryFiles(root()));
}

TEST_F(FileSystemTest, AReplacementKeepsTheDestinationsModeAndPutsBackALastMomentEdit) {
  WriteFile(root("a.png"), "new bytes");
  chmod(root("a.png").c_str(), 0444);
  WriteFile(root("b.png"), "old");
  chmod(root("b.png").c_str(), 0640);
  Draft* draft = SealedDraft(root_, "a.png", "b.png");
  ASSERT_TRUE(draft);
  Status status = draft->Commit(CommitMode::kReplace);
  EXPECT_TRUE(status.ok()) << Describe(status.failure());
  EXPECT_EQ("new bytes", ReadFile(root("b.png")));
  // The destination's 0640 is kept except for its write bit, which goes because the source has
  // none: 0440.
  EXPECT_EQ(0440u, Mode(root("b.png"))) << "its own mode, read-only as the source";

  // The first commit left b.png read-only, and a.png was made so above. Both need their write bit
  // back before the test can rewrite them.
  chmod(root("b.png").c_str(), 0640);
  chmod(root("a.png").c_str(), 0644);
  WriteFile(root("a.png"), "newer bytes");
  draft = SealedDraft(root_, "a.png", "b.png");
  ASSERT_TRUE(draft);
  // Saved in place, as an editor would, after the destination was examined.
  WriteFile(root("b.png"), "edited");
  EXPECT_EQ(kChangedReason, Describe(draft->Commit(CommitMode::kReplace).failure()));
  EXPECT_EQ("edited", ReadFile(root("b.png")));
  EXPECT_EQ(std::vector<std::string>{}, TemporaryFiles(root()));
}

// A hard link or a pipe put at the draft's name is not the tool's file: it
// is neither committed nor removed.
TEST_F(FileSystemTest, ADraftSwappedUnderItsNameIsLeftAlone) {
  WriteFile(root("a.png"), "new bytes");
  WriteFile(outside("victim"), "precious");
  Draft* draft = SealedDraft(root_, "a.png", "b.png");
  ASSERT_TRUE(draft);
  // The draft's name is not known to the test, so it is found by listing. Exactly one must be
  // there, or the swap below could hit the wrong file.
  std::vector<std::string> temporary = TemporaryFiles(root());
  ASSERT_EQ(1u, temporary.size());
  ASSERT_EQ(0, unlink(root(temporary[0]).c_str()));
  ASSERT_EQ(0, link(outside("victim").c_str(), root(temporary[0]).c_str()));
  EXPECT_EQ(kChangedReason, Describe(draft->Commit(CommitMode::kNew).failure()));
  EXPECT_FALSE(Exists(root("b.png")));
  // The name now belongs to a file that is not the draft, so giving up the draft must not unlink
  // it either.
  EXPECT_EQ("precious", ReadFile(root(temporary[0])));
}

// A directory renamed out of its tree takes no file after it left.
TEST_F(FileSystemTest, NothingIsCommittedIntoADirectoryThatLeftItsRoot) {
  WriteFile(root("sub/deeper/a.png"), "bytes");
  Dir* sub = Child(root_, "sub");
  ASSERT_TRUE(sub);
  Dir* deeper = Child(sub, "deeper");
  ASSERT_TRUE(deeper);
  EXPECT_EQ(root("sub/deeper/"), deeper->path());
  EXPECT_TRUE(deeper->CheckInPlace().ok());
  Draft* draft = SealedDraft(deeper, "a.png", "b.png");
  ASSERT_TRUE(draft);
  // The directory moved is the parent of the one the draft is in. `deeper` itself keeps its name
  // and its parent, so the check has to go on upwards to find the break.
  ASSERT_EQ(0, rename(root("sub").c_str(), outside("sub").c_str()));
  MakeDirs(root("sub/deeper"));  // the same path, other directories
  // The old path exists again, so a check by path alone would pass. It must compare the
  // directories themselves with those held open.
  EXPECT_EQ(kDirectoryMovedReason, Describe(deeper->CheckInPlace().failure()));
  EXPECT_EQ(kDirectoryMovedReason, Describe(draft->Commit(CommitMode::kNew).failure()));
  // Neither b.png nor a draft is in the directory that left: the draft was cleaned up where it
  // really was, not looked for under the old path.
  EXPECT_EQ((std::vector<std::string>{"sub/", "sub/deeper/", "sub/deeper/a.png"}),
            ListTree(outside()));
  EXPECT_EQ((std::vector<std::string>{"sub/", "sub/deeper/"}), ListTree(root()));
}

TEST_F(FileSystemTest, ANewDirectoryTakesItsModelsModeLimitedByTheUmask) {
  FileFacts like{};
  like.kind = EntryKind::kDirectory;
  // The setgid bit is dropped and the umask applied. As others may not list this model, 02751 also
  // takes the path through SetUpDirectory that drops a default ACL inherited from the parent.
  like.mode = 02751;
  Dir* made = nullptr;
  Status status = fs_->MakeChild(*root_, "made", like, &made);
  ASSERT_TRUE(status.ok()) << Describe(status.failure());
  EXPECT_EQ(root("made/"), made->path());
  EXPECT_EQ(0751u & ~ProcessUmask(), Mode(root("made")));
  made->Release();
  // Making the same directory a second time must fail, not adopt the one already there. A link at
  // the name fails as well, and nothing may be made where it leads.
  EXPECT_FALSE(fs_->MakeChild(*root_, "made", like, &made).ok());
  ASSERT_EQ(0, symlink(outside().c_str(), root("link").c_str()));
  EXPECT_FALSE(fs_->MakeChild(*root_, "link", like, &made).ok());
  EXPECT_EQ((std::vector<std::string>{}), ListTree(outside()));
}

// --- A run on several threads ------------------------------------------------

using Call = FaultFileSystem::Call;

// A directory renamed out of its tree, just before the first of its files
// is moved into it, while the others are carried on other threads: no file
// lands in it once it has left, whatever thread commits it, and each pair
// says why.
TEST_F(FileSystemTest, ADirectoryMovedOutDuringTransfersOnSeveralThreadsReceivesNothing) {
  const int kFiles = 24;
  // The destination directory exists beforehand, so the run opens a handle on it that stays valid
  // after the rename.
  MakeDirs(root("sjis/sub"));
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "sub/f" + std::to_string(i) + ".png";
    WriteFile(root("euc/" + name), "bytes " + std::to_string(i));
    SetTimes(root("euc/" + name), kNew);
  }
  faults_.StrikeAt(Call::kMoveDraft, "",
                   [&] { ASSERT_EQ(0, rename(root("sjis/sub").c_str(), outside("sub").c_str())); });
  Dir* euc = Child(root_, "euc");
  Dir* sjis = Child(root_, "sjis");
  testing::internal::CaptureStdout();
  Synchronize(fs_, euc, sjis, false, 4);
  std::istringstream out(testing::internal::GetCapturedStdout());
  int moved = 0;
  for (std::string line; std::getline(out, line);) {
    // Each line of output must give the moved directory as its reason, so any other line, such as
    // one for a successful copy, fails the test.
    EXPECT_NE(std::string::npos, line.find(std::string(" : ") + kDirectoryMovedReason)) << line;
    ++moved;
  }
  // One line for each file: none may drop out of the report because another thread met the move
  // first.
  EXPECT_EQ(kFiles, moved);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(outside("sub")));
  // The file the strike met was moved in, found outside, and moved back.
  EXPECT_LE(1, faults_.Calls(Call::kUndoMove));
}

// --- Leftovers -----------------------------------------------------------------

TEST_F(FileSystemTest, ALeftoverIsRemovedOnlyWhenItIsARegularFileOfOneName) {
  WriteFile(root(".dorvane-aaaaaa.tmp"), "left");
  // With no permissions at all the file could not be opened for reading by an ordinary user. It
  // must still be removable, which is why a leftover is opened as a path only.
  chmod(root(".dorvane-aaaaaa.tmp").c_str(), 0);
  WriteFile(outside("victim"), "precious");
  // A second name for a file outside the root. Unlinking it would leave the data in place, but a
  // file with more than one name is refused all the same.
  ASSERT_EQ(0, link(outside("victim").c_str(), root(".dorvane-bbbbbb.tmp").c_str()));
  ASSERT_EQ(0, symlink(outside("victim").c_str(), root(".dorvane-cccccc.tmp").c_str()));
  struct Case {
    const char* name;
    const char* failure;  // null: removed
  };
  const Case cases[] = {
      {".dorvane-aaaaaa.tmp", nullptr},
      {".dorvane-bbbbbb.tmp", "cannot remove: file in use"},
      {".dorvane-cccccc.tmp", "cannot remove: not a regular file"},
  };
  std::map<std::string, Entry> entries = List(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = fs_->RemoveFile(*root_, entries[c.name]);
    EXPECT_EQ(!c.failure, status.ok());
    if (c.failure) {
      EXPECT_EQ(c.failure, Describe(status.failure()));
    }
    // Checked without following links, so it is the link itself that must still be there, not its
    // target.
    EXPECT_EQ(!c.failure, !Present(root(c.name)));
  }
  EXPECT_EQ("precious", ReadFile(outside("victim")));
}

}  // namespace
