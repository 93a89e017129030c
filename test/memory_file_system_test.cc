// What the policy tests take from the memory's file system on trust: a fault
// on just the call it names, a strike at the moment it names, links and
// lookups described as the system's would describe them, and drafts that
// commit, take their mode and leave only where the system's would.
#include "memory_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "messages.h"

namespace {

using Call = FaultFileSystem::Call;

const FileTime kOld = 130000000000000000ull;
const FileTime kNew = kOld + 600 * 10000000ull;
const Failure kIoError = {kCannotExamine, kInputOutputCause, 0, false};

Entry Named(const std::string& name, Presence look) {
  Entry entry{};
  snprintf(entry.name, sizeof(entry.name), "%s", name.c_str());
  entry.presence = look;
  entry.examined = look == Presence::kAbsent;
  return entry;
}

// A memory file system, the faults around it, and the directories a test
// holds open in it.
class Trees {
 public:
  Trees() { fs.AddFile("/source", "", kOld); }
  ~Trees() {
    for (Dir* dir : open_) dir->Release();
  }

  Dir* Open(const char* root) {
    Dir* dir = nullptr;
    EXPECT_TRUE(faults.OpenRoot(root, &dir).ok()) << root;
    open_.push_back(dir);
    return dir;
  }

  Dir* Child(Dir* dir, const char* name) {
    Dir* child = nullptr;
    EXPECT_TRUE(faults.OpenChild(*dir, Listed(dir, name), &child).ok()) << name;
    open_.push_back(child);
    return child;
  }

  // The entry the listing gives for `name`, or an absent one.
  Entry Listed(Dir* dir, const std::string& name) {
    std::vector<Entry> entries;
    EXPECT_TRUE(faults.List(*dir, Collect, &entries).ok());
    for (const Entry& entry : entries)
      if (entry.name == name) return entry;
    return Named(name, Presence::kAbsent);
  }

  // Writes "draft" as `destination` of `dir`, sealed with `source`, and
  // commits it; the draft's owner is that of /source.
  Status Commit(Dir* dir, const Entry& destination, const FileFacts& source, CommitMode mode) {
    Dir* top = Open("/");
    Source* opened = nullptr;
    Status status = faults.OpenSource(*top, Listed(top, "source"), &opened);
    if (!status.ok()) return status;
    Draft* draft = nullptr;
    status = faults.BeginDraft(*dir, destination, *opened, &draft);
    opened->Close();
    if (!status.ok()) return status;
    status = draft->Write("draft", 5);
    if (status.ok()) status = draft->Seal(source);
    if (!status.ok()) {
      draft->Abandon();
      return status;
    }
    return draft->Commit(mode);
  }

  int Drafts(const std::string& path) {
    int drafts = 0;
    for (const std::string& name : fs.NamesIn(path)) drafts += IsTemporaryName(name.c_str());
    return drafts;
  }

  static bool Collect(void* context, const Entry& entry) {
    static_cast<std::vector<Entry>*>(context)->push_back(entry);
    return true;
  }

  MemoryFileSystem fs;
  FaultFileSystem faults{&fs};

 private:
  std::vector<Dir*> open_;
};

FileFacts SourceFacts(uint32_t mode, uint32_t attributes) {
  FileFacts facts{};
  facts.kind = EntryKind::kFile;
  facts.times = FileTimes{kOld + 1, kOld + 2, kNew};
  facts.attributes = attributes;
  facts.mode = mode;
  facts.owner = 1000;
  facts.group = 1000;
  return facts;
}

TEST(FaultFileSystemTest, AFaultHitsTheNthCallOnItsNameAndNoOther) {
  Trees trees;
  MemoryFileSystem& fs = trees.fs;
  FaultFileSystem& faults = trees.faults;
  fs.AddFile("/euc/a.c", "a", kOld);
  fs.AddFile("/euc/b.c", "b", kOld);
  fs.AddFile("/euc/sub/a.c", "sub", kOld);
  Dir* root = trees.Open("/euc/");
  Dir* sub = trees.Child(root, "sub");
  faults.ResetCalls();
  faults.FailOn(Call::kExamine, "a.c", kIoError, 2);
  faults.FailOn(Call::kExamine, "/euc/sub/a.c", kIoError, 1, FaultFileSystem::kEvery);

  std::vector<Presence> looks;
  for (Dir* dir : {root, root, root, sub, sub}) {
    Entry entry = Named("a.c", Presence::kPresent);
    faults.Examine(*dir, &entry);
    looks.push_back(entry.presence);
    if (entry.presence == Presence::kUnexamined) {
      EXPECT_FALSE(entry.examined);
      EXPECT_EQ(kInputOutputCause, entry.failure.cause);
    }
  }
  EXPECT_EQ((std::vector<Presence>{Presence::kPresent, Presence::kUnexamined, Presence::kPresent,
                                   Presence::kUnexamined, Presence::kUnexamined}),
            looks);
  Entry b = Named("b.c", Presence::kPresent);
  faults.Examine(*root, &b);
  EXPECT_EQ(Presence::kPresent, b.presence);
  EXPECT_EQ(5, faults.Calls(Call::kExamine, "a.c"));
  EXPECT_EQ(2, faults.Calls(Call::kExamine, "/euc/sub/a.c"));
  EXPECT_EQ(6, faults.Calls(Call::kExamine));

  // A listing that fails has handed over what it read.
  faults.FailOn(Call::kList, "euc", kIoError);
  std::vector<Entry> entries;
  Status status = faults.List(*root, Trees::Collect, &entries);
  EXPECT_EQ(3u, entries.size());
  EXPECT_EQ(kInputOutputCause, status.failure().cause);
  EXPECT_TRUE(faults.List(*root, Trees::Collect, &entries).ok());
}

// Every kind of link in /euc/sub, as the listing describes it: only a way to
// a regular file that never leaves the root leads anywhere. A listing that
// gives kinds alone leaves each to Examine, which says the same.
TEST(MemoryFileSystemTest, LinksLeadOnlyToRegularFilesBeneathTheirRoot) {
  Trees trees;
  MemoryFileSystem& fs = trees.fs;
  fs.AddFile("/euc/sub/a.c", "twelve bytes", kOld);
  fs.AddFile("/euc/top.c", "top", kOld);
  fs.AddDirectory("/euc/sub/dir");
  fs.AddOther("/euc/sub/fifo");
  fs.AddFile("/outside/x.c", "x", kOld);
  fs.AddLink("/euc/sub/up", "..");
  fs.AddLink("/euc/sub/to-a", "a.c");
  fs.AddLink("/euc/sub/loop", "loop");
  struct {
    const char* target;
    const char* reaches;  // null: nothing
  } const cases[] = {
      {"a.c", "/euc/sub/a.c"},    {"./dir/../a.c", "/euc/sub/a.c"},
      {"../top.c", "/euc/top.c"}, {"up/top.c", "/euc/top.c"},
      {"to-a", "/euc/sub/a.c"},   {"../../euc/top.c", nullptr},  // out of the root and back
      {"/euc/top.c", nullptr},    {"../../outside/x.c", nullptr},
      {"dir", nullptr},           {"fifo", nullptr},
      {"missing", nullptr},       {"loop", nullptr},
  };
  for (const auto& c : cases) fs.AddLink("/euc/sub/link " + std::to_string(&c - cases), c.target);
  Dir* sub = trees.Child(trees.Open("/euc/"), "sub");

  for (bool kindOnly : {false, true}) {
    fs.SetListingGivesKindOnly(kindOnly);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (kindOnly ? ", kind only" : ""));
      std::string name = "link " + std::to_string(&c - cases);
      Entry entry = trees.Listed(sub, name);
      ASSERT_EQ(Presence::kPresent, entry.presence);
      EXPECT_EQ(!kindOnly, entry.examined);
      if (kindOnly) {
        EXPECT_EQ(EntryKind::kLinkToNothing, entry.facts.kind);
        fs.Examine(*sub, &entry);
        EXPECT_TRUE(entry.examined);
      }
      EXPECT_EQ(c.reaches ? EntryKind::kLink : EntryKind::kLinkToNothing, entry.facts.kind);
      FileFacts expected = fs.FactsOf(c.reaches ? c.reaches : "/euc/sub/" + name);
      EXPECT_EQ(expected.id.index, entry.facts.id.index);
      EXPECT_EQ(expected.size, entry.facts.size);
    }
  }
}

TEST(MemoryFileSystemTest, AFoldingDirectoryFindsAnotherSpellingOfAName) {
  for (bool folds : {false, true}) {
    SCOPED_TRACE(folds ? "folding" : "exact");
    Trees trees;
    MemoryFileSystem& fs = trees.fs;
    fs.AddFile("/sjis/README", "readme", kOld);
    fs.SetFoldsCase("/sjis", folds);
    fs.AddFile("/sjis/sub/MAKEFILE", "make", kOld);  // made later, folds alike
    Dir* root = trees.Open("/sjis/");
    Entry sub = Named("SUB", Presence::kAbsent);
    fs.Examine(*root, &sub);
    ASSERT_EQ(folds ? Presence::kPresent : Presence::kAbsent, sub.presence);
    if (folds) {
      Dir* dir = nullptr;
      ASSERT_TRUE(fs.OpenChild(*root, sub, &dir).ok());
      EXPECT_EQ(std::string("/sjis/sub") + kPathSeparator, dir->path());
      Entry makefile = Named("Makefile", Presence::kAbsent);
      fs.Examine(*dir, &makefile);
      EXPECT_EQ(Presence::kPresent, makefile.presence);
      EXPECT_EQ(fs.FactsOf("/sjis/sub/MAKEFILE").id.index, makefile.facts.id.index);
      dir->Release();
    }

    // A new "readme" meets README where names fold, and is left out.
    Entry readme = Named("readme", Presence::kAbsent);
    Status status = trees.Commit(root, readme, SourceFacts(0644, 0), CommitMode::kNew);
    EXPECT_EQ(folds ? kAppearedReason : nullptr, status.failure().what);
    EXPECT_EQ("readme", fs.ReadBytes("/sjis/README"));
    EXPECT_EQ(folds ? 2u : 3u, fs.NamesIn("/sjis").size());
  }
}

// A commit against what a strike did to the trees just before it: only the
// destination as found is replaced, and nothing outside the root changes.
TEST(MemoryFileSystemTest, ACommitTakesPlaceOnlyWhereTheDestinationIsAsFound) {
  struct {
    const char* name;
    CommitMode mode;
    std::function<void(MemoryFileSystem&)> strike;
    const char* reason;       // null: committed
    const char* destination;  // its bytes afterwards; null: no file there
    int drafts;               // temporary names left
  } const cases[] = {
      {"new", CommitMode::kNew, nullptr, nullptr, "draft", 0},
      {"new, a file appeared", CommitMode::kNew,
       [](MemoryFileSystem& fs) { fs.AddFile("/sjis/sub/a.c", "appeared", kOld); }, kAppearedReason,
       "appeared", 0},
      {"new, a link appeared", CommitMode::kNew,
       [](MemoryFileSystem& fs) { fs.AddLink("/sjis/sub/a.c", "../../outside/x"); },
       kAppearedReason, nullptr, 0},
      {"replace", CommitMode::kReplace, nullptr, nullptr, "draft", 0},
      {"replace, edited in place at the same size", CommitMode::kReplace,
       [](MemoryFileSystem& fs) { fs.EditFile("/sjis/sub/a.c", "new", kNew); }, kChangedReason,
       "new", 0},
      {"replace, edited in place at the same time", CommitMode::kReplace,
       [](MemoryFileSystem& fs) { fs.EditFile("/sjis/sub/a.c", "longer", kOld); }, kChangedReason,
       "longer", 0},
      {"replace, replaced by the same bytes", CommitMode::kReplace,
       [](MemoryFileSystem& fs) { fs.AddFile("/sjis/sub/a.c", "old", kOld); }, kChangedReason,
       "old", 0},
      {"replace, removed", CommitMode::kReplace,
       [](MemoryFileSystem& fs) { fs.Remove("/sjis/sub/a.c"); }, kChangedReason, nullptr, 0},
      {"directory moved out of its root", CommitMode::kReplace,
       [](MemoryFileSystem& fs) { fs.Rename("/sjis/sub", "/outside/sub"); }, kDirectoryMovedReason,
       nullptr, 0},
      {"directory swapped for a link", CommitMode::kNew,
       [](MemoryFileSystem& fs) {
         fs.Rename("/sjis/sub", "/outside/sub");
         fs.AddLink("/sjis/sub", "../outside/sub");
       },
       kDirectoryMovedReason, nullptr, 0},
      {"the draft's name taken by a hard link", CommitMode::kReplace,
       [](MemoryFileSystem& fs) {
         for (const std::string& name : fs.NamesIn("/sjis/sub"))
           if (IsTemporaryName(name.c_str())) fs.AddHardLink("/sjis/sub/" + name, "/outside/x");
       },
       kChangedReason, "old", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trees trees;
    MemoryFileSystem& fs = trees.fs;
    fs.AddFile("/outside/x", "x", kOld);
    fs.AddDirectory("/sjis/sub");
    if (c.mode == CommitMode::kReplace) fs.AddFile("/sjis/sub/a.c", "old", kOld);
    Dir* sub = trees.Child(trees.Open("/sjis/"), "sub");
    Entry destination = trees.Listed(sub, "a.c");
    std::vector<std::string> outside = fs.Everything("/outside");
    // What lies outside once the strike is done, but for the draft that a
    // moved directory took along, which the failed commit removes.
    if (c.strike) {
      trees.faults.StrikeAt(Call::kMoveDraft, "a.c", [&] {
        c.strike(fs);
        outside = fs.Everything("/outside");
        outside.erase(std::remove_if(outside.begin(), outside.end(),
                                     [](const std::string& line) {
                                       return line.find("/.dorvane-") != std::string::npos;
                                     }),
                      outside.end());
      });
    }

    Status status = trees.Commit(sub, destination, SourceFacts(0644, 0), c.mode);
    EXPECT_EQ(c.reason, status.failure().what);
    EXPECT_EQ(c.destination != nullptr,
              fs.FactsOf("/sjis/sub/a.c").kind == EntryKind::kFile && fs.Exists("/sjis/sub/a.c"));
    EXPECT_EQ(c.destination ? c.destination : "", fs.ReadBytes("/sjis/sub/a.c"));
    EXPECT_EQ(c.drafts, trees.Drafts("/sjis/sub"));
    EXPECT_EQ(outside, fs.Everything("/outside"));
    EXPECT_EQ(0, trees.Drafts("/outside/sub"));
  }
}

// The mode a sealed draft takes, and that the times and attributes are the
// source's.
TEST(MemoryFileSystemTest, ASealedDraftTakesTheModeTheSystemWouldGiveIt) {
  struct {
    const char* name;
    uint32_t sourceMode;
    uint32_t attributes;
    int destinationMode;  // -1: a new file
    uint32_t umask;
    uint32_t mode;
  } const cases[] = {
      {"new", 0755, 0, -1, 022, 0755},
      {"new, set-id bits dropped", 06775, 0, -1, 002, 0775},
      {"new, within the umask", 0666, 0, -1, 027, 0640},
      {"new, read-only", 0644, kAttributeReadOnly, -1, 022, 0444},
      {"replaced keeps its mode", 0755, 0, 0600, 022, 0600},
      {"replaced by a read-only source", 0444, kAttributeReadOnly, 0664, 022, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trees trees;
    MemoryFileSystem& fs = trees.fs;
    fs.SetUmask(c.umask);
    fs.AddDirectory("/sjis");
    if (c.destinationMode >= 0) {
      fs.AddFile("/sjis/a.c", "old", kOld);
      fs.SetMode("/sjis/a.c", static_cast<uint32_t>(c.destinationMode), 2000, 2000);
    }
    Dir* root = trees.Open("/sjis/");
    FileFacts source = SourceFacts(c.sourceMode, c.attributes | kAttributeArchive);
    ASSERT_TRUE(trees
                    .Commit(root, trees.Listed(root, "a.c"), source,
                            c.destinationMode >= 0 ? CommitMode::kReplace : CommitMode::kNew)
                    .ok());
    FileFacts facts = fs.FactsOf("/sjis/a.c");
    EXPECT_EQ(c.mode, facts.mode) << std::oct << facts.mode;
    EXPECT_EQ(c.destinationMode >= 0 ? 2000u : 1000u, facts.owner);
    EXPECT_EQ(source.attributes, facts.attributes);
    EXPECT_EQ(source.times.creation, facts.times.creation);
    EXPECT_EQ(source.times.access, facts.times.access);
    EXPECT_EQ(source.times.write, facts.times.write);
  }
}

// A source is the file the walk found, read through what was opened: a file
// put in its place meanwhile is refused at the open, or found out by the
// stamp once it is open.
TEST(MemoryFileSystemTest, ASourceIsTheFileTheWalkFound) {
  Trees trees;
  MemoryFileSystem& fs = trees.fs;
  fs.AddFile("/euc/a.c", "first", kOld);
  fs.AddFile("/euc/b.c", "second", kOld);
  Dir* root = trees.Open("/euc/");
  Entry a = trees.Listed(root, "a.c"), b = trees.Listed(root, "b.c");
  FaultFileSystem& faults = trees.faults;
  faults.StrikeAt(Call::kOpenSource, "a.c", [&] { fs.AddFile("/euc/a.c", "other", kOld); });
  Source* source = nullptr;
  EXPECT_EQ(kChangedReason, faults.OpenSource(*root, a, &source).failure().what);

  // An edit in place at the first read is what the handle reads and stamps.
  faults.StrikeAt(Call::kReadSource, "", [&] { fs.EditFile("/euc/b.c", "edited", kNew); });
  ASSERT_TRUE(faults.OpenSource(*root, b, &source).ok());
  char buffer[16];
  size_t read = 0;
  EXPECT_TRUE(source->Read(buffer, sizeof(buffer), &read).ok());
  EXPECT_EQ("edited", std::string(buffer, read));
  FileFacts stamp{};
  ASSERT_TRUE(source->Stamp(&stamp).ok());
  EXPECT_EQ(b.facts.id.index, stamp.id.index);
  EXPECT_EQ(kNew, stamp.times.write);
  fs.AddFile("/euc/b.c", "replaced", kOld);
  EXPECT_EQ(kChangedReason, source->Stamp(&stamp).failure().what);
  source->Close();
}

TEST(MemoryFileSystemTest, OnlyARegularFileWithOneLinkIsRemovedAsALeftover) {
  Trees trees;
  MemoryFileSystem& fs = trees.fs;
  const char* const names[] = {".dorvane-1.tmp", ".dorvane-2.tmp", ".dorvane-3.tmp",
                               ".dorvane-4.tmp", ".dorvane-5.tmp"};
  fs.AddFile("/outside/x", "x", kOld);
  fs.AddFile("/sjis/.dorvane-1.tmp", "torn", kOld, kAttributeReadOnly);
  fs.AddHardLink("/sjis/.dorvane-2.tmp", "/outside/x");
  fs.AddLink("/sjis/.dorvane-3.tmp", "../outside/x");
  fs.AddDirectory("/sjis/.dorvane-4.tmp");
  fs.AddOther("/sjis/.dorvane-5.tmp");
  std::vector<std::string> outside = fs.Everything("/outside");
  Dir* root = trees.Open("/sjis/");
  for (const char* name : names) {
    EXPECT_EQ(name == names[0], fs.RemoveFile(*root, trees.Listed(root, name)).ok()) << name;
    EXPECT_EQ(name != names[0], fs.Exists(std::string("/sjis/") + name)) << name;
  }
  EXPECT_EQ(fs.Everything("/outside"), outside);
}

}  // namespace
