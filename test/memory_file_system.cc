/*
 * Keeps a whole file tree in memory and serves it through the FileSystem interface, with extra
 * calls that build, alter and read back the tree directly. The tree is made of shared Nodes under
 * top_, and the Dir, Source, Draft and Leftover handles hold the nodes they were opened on, so a
 * handle stays on its node when names change. Public calls take the one lock and then use helpers
 * such as LookUp, FactsAt and Put, which expect it to be held already. A replacement runs from
 * CreateDraft through writing and SealFile to Move, which can be taken back by Undo. Building
 * calls abort on misuse, while the interface calls report a Status.
 */
#include "memory_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "platform/name_hash.h"
#include "platform/threads.h"

namespace {

// The values index the kinds tables in FactsOf and Everything, so a new kind must be added to both
// in the same place.
enum NodeKind { kFileNode, kDirectoryNode, kLinkNode, kOtherNode };

// Links met on one way before it counts as a loop, as Linux counts them.
const int kMaxLinkHops = 40;

// Both spellings are accepted, so paths written with '/' work whatever kPathSeparator is.
bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

// Empty names vanish, so "/euc//a.c/" gives "euc" and "a.c", while "" and "/" give nothing, which
// stands for the top. "." and ".." come out as ordinary names, left for the caller to interpret.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (char c : path) {
    if (!IsSeparator(c)) {
      name += c;
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// A path from the top of the memory as calls are counted by: "/euc/a.c",
// and "" for the top itself.
std::string Normal(const std::string& path) {
  std::string normal;
  for (const std::string& name : Split(path)) normal += "/" + name;
  return normal;
}

// Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole string is
// returned. The path must have been through Normal, or a trailing slash would give an empty name.
std::string LastName(const std::string& normal) {
  return normal.substr(normal.find_last_of('/') + 1);
}

// Does not return, which is why callers go on to use a node without another check.
void Misused(const char* what, const std::string& path) {
  fprintf(stderr, "MemoryFileSystem: %s \"%s\"\n", what, path.c_str());
  abort();
}

// The size of the field bounds the copy: a longer name is cut but still terminated.
void CopyName(const std::string& name, Entry* entry) {
  snprintf(entry->name, sizeof(entry->name), "%s", name.c_str());
}

// Where the name spelt exactly so is among a directory's children.
const size_t kNowhere = ~size_t{0};
// Pays no heed to foldsCase, unlike LookUp, so the caller must pass the stored spelling. A miss
// gives the largest size_t, which is never a valid index.
template <typename Children>
size_t IndexOf(const Children& children, const std::string& name) {
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i].first == name) return i;
  return kNowhere;
}

}  // namespace

// One file, directory, link or other object, apart from its name: names live in the parent's
// children, so hard links are several children sharing one node. An open handle keeps its node
// alive after the last name is gone. The pointer to the parent is a plain one, since a shared one
// would form a cycle with children and neither node would ever be freed.
struct MemoryFileSystem::Node : std::enable_shared_from_this<Node> {
  int kind;
  std::string bytes;  // a file's, or what a link holds
  // In the order the names were added, which is also the order List and NamesIn give.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> children;
  Node* parent = nullptr;  // a directory's, while it has a name
  // Holds for this directory's own names only, so it is copied to new directories made beneath it.
  bool foldsCase = false;
  bool keepsLocalTimes = false;  // for the directory and all beneath it
  FileTimes times{};
  uint32_t attributes = 0;
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  // Drawn from nextIndex_ and shown as the FileId, by which a file put in another's place under
  // the same name is told apart.
  uint64_t index = 0;
  // The number of names. NewNode leaves it 0, and whoever adds the node to a directory must count
  // it.
  uint32_t links = 0;
};

// With no match node is null and index is 0, which then means nothing. The index holds only until
// children changes, so it must be used under the same lock.
struct MemoryFileSystem::Found {
  std::shared_ptr<Node> node;
  size_t index;  // in the directory's children
};

// Holds the file system's semaphore for a scope. The semaphore is created with a count of 1 and is
// not recursive, so code holding a Lock must not call a method that takes one, or it waits for
// itself forever.
class MemoryFileSystem::Lock {
 public:
  explicit Lock(MemoryFileSystem* fs) : lock_(fs->lock_) { WaitSemaphore(lock_); }
  ~Lock() { PostSemaphore(lock_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Semaphore* lock_;
};

// An open directory. Work goes to the node, whatever has become of its name; way is kept so that
// InPlace can find out whether the names still lead there, and root so that links are not followed
// out of the tree that was opened.
class MemoryFileSystem::MemoryDir final : public Dir {
 public:
  MemoryDir(MemoryFileSystem* fs, std::shared_ptr<Node> node, std::shared_ptr<Node> root,
            std::vector<std::string> way, const std::string& path)
      : Dir(FileId{1, node->index}),
        fs(fs),
        node(std::move(node)),
        root(std::move(root)),
        way(std::move(way)) {
    SetPath(path.c_str(), path.size());
  }

  Status CheckInPlace() override {
    Lock lock(fs);
    // Fails when a directory on the way was renamed, removed or replaced, even though the handle
    // itself would still work.
    return fs->InPlace(*this) ? Status() : Fail(kDirectoryMovedReason);
  }

  // A handle on the directory `child`, named `name` here.
  MemoryDir* Child(const std::shared_ptr<Node>& child, const std::string& name) const {
    // The child shares this handle's root, so links below are held to the same bounds. From way
    // {"sub"}, the child "deep" gets {"sub", "deep"}.
    std::vector<std::string> childWay = way;
    childWay.push_back(name);
    return new MemoryDir(fs, child, root, childWay, path() + name + kPathSeparator);
  }

  MemoryFileSystem* fs;
  std::shared_ptr<Node> node;
  std::shared_ptr<Node> root;
  std::vector<std::string> way;  // the names from the root to it
};

// An open regular file with its own read position. It keeps the file's node rather than a copy of
// the bytes, so an EditFile between two reads shows in the second.
class MemoryFileSystem::MemorySource final : public Source {
 public:
  MemorySource(MemoryDir* dir, std::shared_ptr<Node> node, const char* name, bool throughLink)
      : dir(dir), node(std::move(node)), name(name), throughLink(throughLink) {
    // Each call goes through dir for the lock and the lookup, so the handle must outlive this
    // object.
    dir->Retain();
  }
  ~MemorySource() override { dir->Release(); }

  Status Read(char* buffer, size_t size, size_t* count) override {
    Lock lock(dir->fs);
    // Gives at most what is left: ten bytes read four at a time come as 4, 4, 2 and then 0, and
    // that 0 with a good status is the end of the file.
    const std::string& bytes = node->bytes;
    *count = offset < bytes.size() ? std::min(size, bytes.size() - offset) : 0;
    memcpy(buffer, bytes.data() + offset, *count);
    offset += *count;
    return Status();
  }

  // Looks the name up afresh and fails unless it still leads to the node that was opened,
  // following a link again if the file was opened through one. Bytes edited in place are no
  // failure here; they show in the facts, which are the current ones.
  Status Stamp(FileFacts* facts) override {
    MemoryFileSystem* fs = dir->fs;
    Lock lock(fs);
    std::shared_ptr<Node> now = fs->LookUp(*dir->node, name.c_str()).node;
    if (now && throughLink && now->kind == kLinkNode) now = fs->FileBeneath(*dir, *now);
    if (now != node) return Fail(kChangedReason);
    *facts = fs->FactsAt(*dir, node);
    facts->kind = EntryKind::kFile;
    return Status();
  }

  MemoryDir* dir;
  std::shared_ptr<Node> node;
  std::string name;
  bool throughLink;
  size_t offset = 0;
};

// A new file being prepared beside its destination. From CreateDraft on its node is a real child
// of the directory under the temporary name, so listings see it. Contents and owner come first,
// then SealFile, after which writing is refused, then Move.
class MemoryFileSystem::MemoryDraft final : public Draft {
 public:
  MemoryDraft(MemoryDir& dir, const Entry& destination, const char* name,
              std::shared_ptr<Node> node)
      : Draft(&dir, destination, name, FileId{1, node->index}), dir_(dir), node_(std::move(node)) {}

  Status Write(const char* data, size_t size) override {
    Lock lock(dir_.fs);
    if (sealed_) return Fail(kCannotWriteReason);
    node_->bytes.append(data, size);
    // These times last only until SealFile puts the source's in their place.
    node_->times.access = node_->times.write = dir_.fs->now_;
    return Status();
  }

  Status CopyFrom(Source& source) override {
    Lock lock(dir_.fs);
    if (sealed_) return Fail(kCannotWriteReason);
    // Takes all the source's bytes, wherever its read position is, and leaves that position alone.
    // Going through Read would wait on the lock held here. The cast needs a source opened by this
    // file system.
    node_->bytes += static_cast<MemorySource&>(source).node->bytes;
    node_->times.access = node_->times.write = dir_.fs->now_;
    return Status();
  }

  Status SetUp(Source& source) override {
    Lock lock(dir_.fs);
    // CreateDraft gave the node the caller's user and group. SealFile overrides these again when a
    // file is being replaced.
    node_->owner = static_cast<MemorySource&>(source).node->owner;
    node_->group = static_cast<MemorySource&>(source).node->group;
    return Status();
  }

  // A new file gets the source's permission bits within the umask, a
  // replaced one keeps its own mode and owner; no set-id or sticky bit is
  // carried, and a read-only source leaves no write bit.
  Status SealFile(const FileFacts& source) override {
    Lock lock(dir_.fs);
    const Entry& kept = destination();
    bool replacing = kept.presence == Presence::kPresent;
    // With a umask of 022, a new file from a 0664 source gets 0644. A replaced file of mode 04755
    // keeps 0755, and the umask plays no part.
    node_->mode = (replacing ? kept.facts.mode : source.mode & ~dir_.fs->umask_) & 0777;
    // Applies to a replaced file too: a kept 0644 becomes 0444.
    if (source.attributes & kAttributeReadOnly) node_->mode &= ~0222u;
    if (replacing) {
      node_->owner = kept.facts.owner;
      node_->group = kept.facts.group;
    }
    // Has to follow the last write, since each write sets the access and write times to the
    // current time.
    node_->times = source.times;
    node_->attributes = source.attributes;
    sealed_ = true;
    return Status();
  }

  // A name that is not there is a successful look with presence kAbsent, not a failure.
  Status Look(const char* name, Entry* look) override {
    *look = Entry{};
    snprintf(look->name, sizeof(look->name), "%s", name);
    Lock lock(dir_.fs);
    dir_.fs->LookAt(dir_, look);
    return Status();
  }

  // Puts the draft under the destination's name in one step under the lock. kNew renames it and
  // refuses to overwrite; otherwise the two names exchange their nodes, and a destination that has
  // gone is a failure. A destination that is a link is exchanged itself, not the file it leads to.
  Status Move(CommitMode mode, bool* exchanged) override {
    MemoryFileSystem* fs = dir_.fs;
    Lock lock(fs);
    Node* dir = dir_.node.get();
    size_t mine = IndexOf(dir->children, name());
    // The draft's temporary name was removed or renamed by someone else.
    if (mine == kNowhere) return Fail(kChangedReason);
    MemoryFileSystem::Found there = fs->LookUp(*dir, destination().name);
    *exchanged = false;
    if (mode == CommitMode::kNew) {
      if (there.node) return Fail(kAppearedReason);
      // Only the name changes; the node keeps its identity and its place in the directory's order.
      dir->children[mine].first = destination().name;
      return Status();
    }
    if (!there.node) return Fail(kChangedReason);
    // Afterwards the temporary name holds the old file, so Undo can swap it back, and removing the
    // temporary name is what discards it.
    std::swap(dir->children[mine].second, dir->children[there.index].second);
    *exchanged = true;
    return Status();
  }

  // Takes back what Move did, as far as the names still allow. In kNew the temporary name must be
  // free: if it is still there, either Move never renamed the draft or another file has taken the
  // name, and nothing is touched.
  void Undo(CommitMode mode, bool exchanged) override {
    MemoryFileSystem* fs = dir_.fs;
    Lock lock(fs);
    Node* dir = dir_.node.get();
    size_t landed = IndexOf(dir->children, destination().name);
    if (landed == kNowhere) return;
    size_t mine = IndexOf(dir->children, name());
    if (mode == CommitMode::kNew && mine == kNowhere) {
      dir->children[landed].first = name();
    } else if (exchanged && mine != kNowhere) {
      std::swap(dir->children[mine].second, dir->children[landed].second);
    }
  }

  // A name that is already gone is no error. After an exchange the draft's own name stands for the
  // old file.
  void RemoveName(const char* name) override {
    Lock lock(dir_.fs);
    Node* dir = dir_.node.get();
    size_t at = IndexOf(dir->children, name);
    if (at != kNowhere) dir_.fs->Unlink(dir, at);
  }

 private:
  MemoryDir& dir_;
  std::shared_ptr<Node> node_;
  bool sealed_ = false;
};

// A file found in a directory and opened for removal. The facts are a copy from when it was opened
// and do not follow later changes.
class MemoryFileSystem::MemoryLeftover final : public Leftover {
 public:
  MemoryLeftover(MemoryDir& dir, std::shared_ptr<Node> node, const FileFacts& facts)
      : dir_(dir), node_(std::move(node)), facts_(facts) {}
  const FileFacts& facts() const override { return facts_; }
  // Through the handle: the very node looked at, wherever its name is.
  Status Remove() override {
    Lock lock(dir_.fs);
    Node* dir = dir_.node.get();
    // Compares nodes, not names, so another file since put under the old name is spared. Only this
    // directory is searched, and a file with several names in it loses just the first.
    for (size_t i = 0; i < dir->children.size(); ++i) {
      if (dir->children[i].second != node_) continue;
      dir_.fs->Unlink(dir, i);
      return Status();
    }
    return Fail(kCannotRemove, kNotFoundCause);
  }

 private:
  MemoryDir& dir_;
  std::shared_ptr<Node> node_;
  FileFacts facts_;
};

MemoryFileSystem::MemoryFileSystem() : lock_(NewSemaphore(1)) {
  if (!lock_) Misused("no semaphore", "");
  top_ = NewNode(kDirectoryNode);
  // The top is never put under a name, so its link is counted by hand.
  top_->links = 1;
}

// Directory handles, and the objects opened from them, reach the lock through this object, so none
// may be used after it is gone.
MemoryFileSystem::~MemoryFileSystem() { DeleteSemaphore(lock_); }

// --- The tree ---------------------------------------------------------------

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::NewNode(int kind) {
  // The node is not yet in the tree: its links are 0 and it has no parent until the caller names
  // it. The mode is a fixed one for the kind, and umask_ plays no part.
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->times = FileTimes{now_, now_, now_};
  node->mode = kind == kDirectoryNode ? 0755 : kind == kLinkNode ? 0777 : 0644;
  node->owner = user_;
  node->group = group_;
  node->index = nextIndex_++;
  return node;
}

// Exact spellings are tried over the whole directory first, so with "A.c" and "a.c" both present,
// "a.c" finds its own entry though the other comes earlier. Links are returned, not followed.
MemoryFileSystem::Found MemoryFileSystem::LookUp(const Node& dir, const char* name) {
  for (size_t i = 0; i < dir.children.size(); ++i)
    if (dir.children[i].first == name) return Found{dir.children[i].second, i};
  if (dir.foldsCase)
    for (size_t i = 0; i < dir.children.size(); ++i)
      if (NamesMatch(dir.children[i].first.c_str(), name)) return Found{dir.children[i].second, i};
  return Found{nullptr, 0};
}

// Resolves a path for the building and reading calls: spelling must be exact, links are not
// followed, and "." and ".." have no special meaning. With holder set it stops one name short, at
// the directory holding the last name, and the top has no such directory.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Find(const std::string& path,
                                                               bool holder) {
  std::vector<std::string> names = Split(path);
  if (holder && names.empty()) return nullptr;
  if (holder) names.pop_back();
  std::shared_ptr<Node> at = top_;
  for (const std::string& name : names) {
    size_t found = IndexOf(at->children, name);
    if (found == kNowhere) return nullptr;
    at = at->children[found].second;
  }
  return at;
}

// The node is updated before the erase, which may free it. Later children move down by one, so
// indexes found earlier no longer hold. Without a parent, a removed directory that is still open
// cannot be climbed out of.
void MemoryFileSystem::Unlink(Node* dir, size_t index) {
  Node* node = dir->children[index].second.get();
  --node->links;
  if (node->kind == kDirectoryNode) node->parent = nullptr;
  dir->children.erase(dir->children.begin() + static_cast<std::ptrdiff_t>(index));
}

// Makes missing directories on the way and replaces whatever has the last name, a directory with
// all beneath it included. The new entry goes to the end of the directory's order.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Put(const std::string& path,
                                                              std::shared_ptr<Node> node) {
  std::vector<std::string> names = Split(path);
  if (names.empty()) Misused("no name in", path);
  Node* at = top_.get();
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    size_t found = IndexOf(at->children, names[i]);
    if (found == kNowhere) {
      auto dir = NewNode(kDirectoryNode);
      dir->foldsCase = at->foldsCase;
      dir->parent = at;
      dir->links = 1;
      at->children.emplace_back(names[i], dir);
      at = dir.get();
    } else if (at->children[found].second->kind == kDirectoryNode) {
      at = at->children[found].second.get();
    } else {
      Misused("not a directory on the way to", path);
    }
  }
  size_t old = IndexOf(at->children, names.back());
  // The old entry goes first, or the directory would hold the same name twice. If it is the very
  // node being put, the node parameter keeps it alive.
  if (old != kNowhere) Unlink(at, old);
  ++node->links;
  if (node->kind == kDirectoryNode) {
    node->parent = at;
    // A directory put under a folding one starts to fold as well; one that folds already keeps
    // doing so.
    node->foldsCase = node->foldsCase || at->foldsCase;
  }
  at->children.emplace_back(names.back(), node);
  return node;
}

// The regular file `link`, in `dir`, leads to, followed only while every
// step stays beneath the root: an absolute target is a way out.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::FileBeneath(const MemoryDir& dir,
                                                                      const Node& link) {
  // Walks with a queue of names still to take. For a link in "sub" holding "../x/y.c", the queue
  // is "..", "x", "y.c": up to the root, into x, and y.c is the answer. Plain pointers are enough
  // because the lock keeps the tree still.
  Node* at = dir.node.get();
  std::vector<std::string> rest;
  const Node* next = &link;
  int hops = 0;
  for (;;) {
    if (next) {
      // The first link counts as a hop, so a chain of 40 links is followed and the 41st ends the
      // search. An absolute target is refused even if it would lead back beneath the root.
      if (++hops > kMaxLinkHops || next->bytes.empty() || next->bytes[0] == '/') return nullptr;
      std::vector<std::string> names = Split(next->bytes);
      // The link's names go ahead of those still waiting, so a link in the middle of a path is
      // walked through before the rest.
      rest.insert(rest.begin(), names.begin(), names.end());
      next = nullptr;
    }
    // The names ran out on "." or "..", which leaves a directory, not a file.
    if (rest.empty()) return nullptr;
    std::string name = rest.front();
    rest.erase(rest.begin());
    if (name == ".") continue;
    if (name == "..") {
      // At the root ".." would lead out. A directory without a parent has been removed, or is the
      // top.
      if (at == dir.root.get() || !at->parent) return nullptr;
      at = at->parent;
      continue;
    }
    Found found = LookUp(*at, name.c_str());
    if (!found.node) return nullptr;
    if (found.node->kind == kLinkNode) {
      // at stays on the directory holding the link, since a relative target starts from there.
      next = found.node.get();
    } else if (rest.empty()) {
      return found.node->kind == kFileNode ? found.node : nullptr;
    } else if (found.node->kind == kDirectoryNode) {
      at = found.node.get();
    } else {
      return nullptr;
    }
  }
}

// A link to a regular file beneath the root gets that file's facts with the kind kLink. Any other
// link, be it a loop, one leading out or one to a directory, is kLinkToNothing with the link's own
// facts, its size being the length of its target.
FileFacts MemoryFileSystem::FactsAt(const MemoryDir& dir, const std::shared_ptr<Node>& found) {
  const Node* node = found.get();
  EntryKind kind = EntryKind::kOther;
  if (node->kind == kFileNode) kind = EntryKind::kFile;
  if (node->kind == kDirectoryNode) kind = EntryKind::kDirectory;
  if (node->kind == kLinkNode) {
    std::shared_ptr<Node> target = FileBeneath(dir, *node);
    kind = target ? EntryKind::kLink : EntryKind::kLinkToNothing;
    if (target) node = target.get();
  }
  uint64_t size = node->kind == kDirectoryNode ? 0 : node->bytes.size();
  return FileFacts{kind,        size,       node->times, node->attributes, FileId{1, node->index},
                   node->links, node->mode, node->owner, node->group};
}

// Walks the names again from the root's node and compares the directory reached, so a different
// directory under the same name does not pass. The root handle has an empty way and is in place by
// definition; where the root itself now lies is not looked at.
bool MemoryFileSystem::InPlace(const MemoryDir& dir) {
  const Node* at = dir.root.get();
  for (const std::string& name : dir.way) {
    Found found = LookUp(*at, name.c_str());
    if (!found.node || found.node->kind != kDirectoryNode) return false;
    at = found.node.get();
  }
  return at == dir.node.get();
}

// --- Building ---------------------------------------------------------------

void MemoryFileSystem::AddFile(const std::string& path, const std::string& bytes, FileTime write,
                               uint32_t attributes) {
  Lock lock(this);
  auto node = NewNode(kFileNode);
  node->bytes = bytes;
  node->times = FileTimes{write, write, write};
  node->attributes = attributes;
  // Keeps mode and attribute in step: 0644 becomes 0444.
  if (attributes & kAttributeReadOnly) node->mode &= ~0222u;
  Put(path, node);
}

void MemoryFileSystem::AddDirectory(const std::string& path) {
  Lock lock(this);
  // An existing directory at the path is replaced by an empty one, not kept.
  Put(path, NewNode(kDirectoryNode));
}

void MemoryFileSystem::AddLink(const std::string& path, const std::string& target) {
  Lock lock(this);
  auto node = NewNode(kLinkNode);
  // Stored as given and resolved only when used, so the target may be missing or be made later.
  node->bytes = target;
  Put(path, node);
}

void MemoryFileSystem::AddOther(const std::string& path) {
  Lock lock(this);
  Put(path, NewNode(kOtherNode));
}

void MemoryFileSystem::AddHardLink(const std::string& path, const std::string& existing) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(existing);
  // A directory has a single parent pointer, so it cannot have two names.
  if (!node || node->kind == kDirectoryNode) Misused("no file to link at", existing);
  Put(path, node);
}

void MemoryFileSystem::EditFile(const std::string& path, const std::string& bytes, FileTime write) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node->kind != kFileNode) Misused("no file to edit at", path);
  // The node stays the same, so its FileId does too, and open sources see the new bytes. AddFile
  // on the same path would make a new node instead, which Stamp reports as changed.
  node->bytes = bytes;
  node->times.write = write;
}

void MemoryFileSystem::SetTimes(const std::string& path, const FileTimes& times) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node) Misused("nothing at", path);
  node->times = times;
}

void MemoryFileSystem::SetAttributes(const std::string& path, uint32_t attributes) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node) Misused("nothing at", path);
  // Leaves the mode as it is, so a read-only attribute set here does not clear the write bits as
  // AddFile does.
  node->attributes = attributes;
}

void MemoryFileSystem::SetMode(const std::string& path, uint32_t mode, uint32_t owner,
                               uint32_t group) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node) Misused("nothing at", path);
  node->mode = mode;
  node->owner = owner;
  node->group = group;
}

void MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  Lock lock(this);
  // This reference keeps the node alive between Unlink and Put. Handles stay on the moved node,
  // but their names no longer lead to it.
  std::shared_ptr<Node> node = Find(from);
  if (!node || node == top_) Misused("nothing to rename at", from);
  Node* dir = Find(from, true).get();
  // Find has just matched this exact spelling, so the index is always valid. Normal drops a
  // trailing separator, which would otherwise leave an empty last name.
  Unlink(dir, IndexOf(dir->children, LastName(Normal(from))));
  Put(to, node);
}

// Takes a directory with everything in it, unlike RemoveDirectory, which refuses one that is not
// empty.
void MemoryFileSystem::Remove(const std::string& path) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node == top_) Misused("nothing to remove at", path);
  Node* dir = Find(path, true).get();
  Unlink(dir, IndexOf(dir->children, LastName(Normal(path))));
}

// --- Switches ---------------------------------------------------------------

void MemoryFileSystem::SetKeepsLocalTimes(const std::string& path, bool keeps) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node->kind != kDirectoryNode) Misused("no directory at", path);
  // Set on this one node; KeepsLocalTimes finds it from below by climbing the parents.
  node->keepsLocalTimes = keeps;
}

void MemoryFileSystem::SetFoldsCase(const std::string& path, bool folds) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node->kind != kDirectoryNode) Misused("no directory at", path);
  // LookUp reads only the flag of the directory it searches, so the setting has to be written to
  // each directory beneath as well.
  std::vector<Node*> dirs = {node.get()};
  while (!dirs.empty()) {
    Node* dir = dirs.back();
    dirs.pop_back();
    dir->foldsCase = folds;
    for (auto& child : dir->children)
      if (child.second->kind == kDirectoryNode) dirs.push_back(child.second.get());
  }
}

void MemoryFileSystem::SetCaller(uint32_t user, uint32_t group) {
  Lock lock(this);
  // Becomes the owner of nodes made from now on, while existing ones keep theirs. OpenRoot and
  // SetUpDirectory compare owners with it.
  user_ = user;
  group_ = group;
}

void MemoryFileSystem::SetNow(FileTime now) {
  Lock lock(this);
  now_ = now;
}

// --- Reading back -----------------------------------------------------------

bool MemoryFileSystem::Exists(const std::string& path) {
  Lock lock(this);
  return Find(path) != nullptr;
}

std::string MemoryFileSystem::ReadBytes(const std::string& path) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  // A missing path, a link and an empty file all give an empty string; Exists tells the first from
  // the others.
  return node && node->kind == kFileNode ? node->bytes : std::string();
}

// There is no root here to follow links beneath, so a link is kLink with its own facts, whether or
// not it leads anywhere. Nothing at the path gives empty facts.
FileFacts MemoryFileSystem::FactsOf(const std::string& path) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node) return FileFacts{};
  const EntryKind kinds[] = {EntryKind::kFile, EntryKind::kDirectory, EntryKind::kLink,
                             EntryKind::kOther};
  uint64_t size = node->kind == kDirectoryNode ? 0 : node->bytes.size();
  return FileFacts{
      kinds[node->kind], size,       node->times, node->attributes, FileId{1, node->index},
      node->links,       node->mode, node->owner, node->group};
}

// One line for each name at or below the path, so two results are equal when neither names nor
// recorded facts nor contents, compared by hash, differ. A file with two names gives two lines
// with the same id. A missing path gives no lines.
std::vector<std::string> MemoryFileSystem::Everything(const std::string& under) {
  Lock lock(this);
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, const Node*>> pending;
  if (std::shared_ptr<Node> node = Find(under)) pending.emplace_back(Normal(under), node.get());
  const char* const kinds[] = {"file", "directory", "link", "other"};
  while (!pending.empty()) {
    auto [path, node] = pending.back();
    pending.pop_back();
    uint32_t hash = HashBytes(node->bytes.data(), node->bytes.size());
    // Holds only the fields of bounded length; the path and a link's target are added outside it,
    // so long ones are not cut.
    char line[256];
    snprintf(line, sizeof(line),
             " %s size %llu hash %08x times %llu %llu %llu attributes %#x mode %04o owner %u:%u "
             "links %u id %llu",
             kinds[node->kind], static_cast<unsigned long long>(node->bytes.size()),
             static_cast<unsigned>(hash), static_cast<unsigned long long>(node->times.creation),
             static_cast<unsigned long long>(node->times.access),
             static_cast<unsigned long long>(node->times.write),
             static_cast<unsigned>(node->attributes), static_cast<unsigned>(node->mode),
             static_cast<unsigned>(node->owner), static_cast<unsigned>(node->group),
             static_cast<unsigned>(node->links), static_cast<unsigned long long>(node->index));
    lines.push_back((path.empty() ? "/" : path) + line +
                    (node->kind == kLinkNode ? " -> " + node->bytes : std::string()));
    for (const auto& child : node->children)
      pending.emplace_back(path + "/" + child.first, child.second.get());
  }
  // The stack visits children last first, and sorting makes the result independent of that and of
  // the order of adding.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> MemoryFileSystem::NamesIn(const std::string& path) {
  Lock lock(this);
  std::vector<std::string> names;
  if (std::shared_ptr<Node> dir = Find(path))
    for (const auto& child : dir->children) names.push_back(child.first);
  return names;
}

// --- FileSystem ---------------------------------------------------------------

Status MemoryFileSystem::OpenRoot(const char* root, Dir** dir) {
  // Unlike FileBeneath, this follows links anywhere, absolute ones too, since there is no root yet
  // to stay beneath.
  Lock lock(this);
  Node* at = top_.get();
  std::vector<std::string> rest = Split(root);
  for (int hops = 0; !rest.empty();) {
    std::string name = rest.front();
    rest.erase(rest.begin());
    if (name == ".") continue;
    if (name == "..") {
      if (at->parent) at = at->parent;  // the top is its own parent
      continue;
    }
    Found found = LookUp(*at, name.c_str());
    if (!found.node) return Fail(kRootMissingLine, kNotFoundCause);
    if (found.node->kind == kLinkNode) {
      // Only links owned by user 0 or by the caller are followed on the way to a root.
      if (found.node->owner != 0 && found.node->owner != user_) return Fail(kRootForeignLinkLine);
      if (++hops > kMaxLinkHops) return Fail(kUnreadableDirLine, kTooManyLinksCause);
      std::vector<std::string> names = Split(found.node->bytes);
      // A relative target goes on from the directory holding the link, an absolute one starts over
      // from the top.
      rest.insert(rest.begin(), names.begin(), names.end());
      if (!found.node->bytes.empty() && found.node->bytes[0] == '/') at = top_.get();
      continue;
    }
    if (found.node->kind != kDirectoryNode) return Fail(kRootNotDirectoryLine);
    at = found.node.get();
  }
  std::string path = root;
  // Child appends names straight to this path, so it must end in a separator. The spelling given
  // is kept, and links followed do not show in it.
  if (path.empty() || !IsSeparator(path.back())) path += kPathSeparator;
  // The walk used plain pointers, and this recovers shared ownership for the handle. The directory
  // is its own root, with an empty way.
  std::shared_ptr<Node> node = at->shared_from_this();
  *dir = new MemoryDir(this, node, node, {}, path);
  return Status();
}

Status MemoryFileSystem::List(Dir& handle, EntrySink sink, void* context) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  // Entries are copied under the lock and handed out after it is released, so a sink may call back
  // into the file system without waiting on itself.
  std::vector<Entry> entries;
  {
    Lock lock(this);
    for (const auto& child : dir.node->children) {
      Entry entry{};
      CopyName(child.first, &entry);
      entry.presence = Presence::kPresent;
      entry.facts = FactsAt(dir, child.second);
      entry.examined = !listingGivesKindOnly_;
      if (listingGivesKindOnly_) {
        // The directory tells a link, not where it leads.
        EntryKind kind =
            entry.facts.kind == EntryKind::kLink ? EntryKind::kLinkToNothing : entry.facts.kind;
        // Drops all but the kind, so size, times and id are empty until Examine fills them in.
        entry.facts = FileFacts{};
        entry.facts.kind = kind;
      }
      entries.push_back(entry);
    }
  }
  // A sink that returns false ends the listing, and it is reported as running out of memory.
  for (const Entry& entry : entries)
    if (!sink(context, entry)) return Fail(kCannotExamine, kOutOfMemoryCause);
  return Status();
}

// Expects the lock to be held. The entry's name is the question and is left as asked, even when a
// folding directory stores another spelling.
void MemoryFileSystem::LookAt(const MemoryDir& dir, Entry* entry) {
  Found found = LookUp(*dir.node, entry->name);
  entry->examined = true;
  if (!found.node) {
    entry->presence = Presence::kAbsent;
    entry->facts = FileFacts{};
    return;
  }
  entry->presence = Presence::kPresent;
  entry->facts = FactsAt(dir, found.node);
}

Status MemoryFileSystem::Examine(Dir& dir, Entry* entry) {
  Lock lock(this);
  // Clears what an earlier attempt left, as the entry is filled in anew.
  entry->failure = Failure{};
  LookAt(static_cast<MemoryDir&>(dir), entry);
  return Status();
}

Status MemoryFileSystem::OpenChild(Dir& handle, const Entry& entry, Dir** child) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  Lock lock(this);
  Found found = LookUp(*dir.node, entry.name);
  if (!found.node) return Fail(kCannotExamine, kNotFoundCause);
  // An entry that was not examined has no id to compare, so for it only being a directory counts.
  bool same =
      !entry.examined || (entry.facts.id.volume == 1 && entry.facts.id.index == found.node->index);
  // A link to a directory fails here too, since LookUp does not follow it. The handle made next
  // takes the stored spelling, not the one asked for.
  if (found.node->kind != kDirectoryNode || !same) return Fail(kChangedReason);
  *child = dir.Child(found.node, dir.node->children[found.index].first);
  return Status();
}

Status MemoryFileSystem::MakeDirectory(Dir& handle, const char* name) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  Lock lock(this);
  if (LookUp(*dir.node, name).node) return Fail(kDestinationDirectoryReason);
  auto node = NewNode(kDirectoryNode);
  // Open to its owner alone until SetUpDirectory gives the final mode.
  node->mode = 0700;
  node->foldsCase = dir.node->foldsCase;
  node->parent = dir.node.get();
  node->links = 1;
  dir.node->children.emplace_back(name, node);
  return Status();
}

Status MemoryFileSystem::SetUpDirectory(Dir& handle, const char* name, const FileFacts& like,
                                        Dir** child) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  Lock lock(this);
  Found found = LookUp(*dir.node, name);
  // The directory just made may have been replaced meanwhile, so one that belongs to another user
  // is refused.
  if (!found.node || found.node->kind != kDirectoryNode || found.node->owner != user_)
    return Fail(kChangedReason);
  // With a umask of 022, 02775 gives 0755: the set-id bits go first, then the bits in the umask.
  found.node->mode = like.mode & 0777 & ~umask_;
  *child = dir.Child(found.node, name);
  return Status();
}

Status MemoryFileSystem::RemoveDirectory(Dir& handle, const char* name) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  Lock lock(this);
  Found found = LookUp(*dir.node, name);
  if (!found.node) return Fail(kCannotRemove, kNotFoundCause);
  if (found.node->kind != kDirectoryNode) return Fail(kCannotRemove, kNotDirectoryCause);
  if (!found.node->children.empty()) return Fail(kCannotRemove, kNotEmptyCause);
  // An open handle keeps the node, but its names no longer lead there and CheckInPlace fails.
  Unlink(dir.node.get(), found.index);
  return Status();
}

Status MemoryFileSystem::OpenSource(Dir& handle, const Entry& entry, Source** source) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  Lock lock(this);
  Found found = LookUp(*dir.node, entry.name);
  if (!found.node) return Fail(kSourceUnreadableReason, kNotFoundCause);
  std::shared_ptr<Node> node = found.node;
  bool throughLink = node->kind == kLinkNode;
  if (throughLink) node = FileBeneath(dir, *node);
  if (!node) return Fail(kSourceUnreadableReason, kNotFoundCause);
  if (node->kind != kFileNode) return Fail(kSourceUnreadableReason, kNotRegularCause);
  // What is there must still be a link exactly when the entry said kLink. A listing that gives
  // kinds only shows a link as kLinkToNothing, so such an entry has to be examined before it can
  // be opened.
  bool same = throughLink == (entry.facts.kind == EntryKind::kLink) &&
              (!entry.examined || Unchanged(entry.facts, FactsAt(dir, node)));
  if (!same) return Fail(kChangedReason);
  *source = new MemorySource(&dir, node, entry.name, throughLink);
  return Status();
}

// Modes are recorded as facts and do not bar writing, so this and CheckCanCreate succeed whatever
// they are given.
Status MemoryFileSystem::CheckWritable(Dir&, const Entry&) { return Status(); }

Status MemoryFileSystem::CheckCanCreate(Dir&) { return Status(); }

void MemoryFileSystem::NameDraft(const Dir&, const Entry&, int, char* name) {
  Lock lock(this);
  // The counter moves on with each call, so a second try gets another name. The buffer must hold
  // kMaxNameBytes.
  snprintf(name, kMaxNameBytes, ".dorvane-%u.tmp", nextDraft_++);
}

Status MemoryFileSystem::CreateDraft(Dir& handle, const char* name, const Entry& destination,
                                     Draft** draft, bool* taken) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  Lock lock(this);
  *taken = LookUp(*dir.node, name).node != nullptr;
  // taken tells the caller that the name was the trouble, and that another one may do.
  if (*taken) return Fail(kDirectoryNotWritableReason, kFileInUseCause);
  auto node = NewNode(kFileNode);
  // Private to its owner while being filled; SealFile sets the final mode.
  node->mode = 0600;
  node->links = 1;
  dir.node->children.emplace_back(name, node);
  *draft = new MemoryDraft(dir, destination, name, node);
  return Status();
}

Status MemoryFileSystem::OpenLeftover(Dir& handle, const Entry& entry, Leftover** leftover) {
  MemoryDir& dir = static_cast<MemoryDir&>(handle);
  Lock lock(this);
  Found found = LookUp(*dir.node, entry.name);
  if (!found.node) return Fail(kCannotRemove, kNotFoundCause);
  FileFacts facts = FactsAt(dir, found.node);
  // FactsAt may have followed the link and called it kLink. Here the link itself is what would be
  // removed, so it is not to pass for a file.
  if (found.node->kind == kLinkNode) facts.kind = EntryKind::kOther;
  *leftover = new MemoryLeftover(dir, found.node, facts);
  return Status();
}

FileTime MemoryFileSystem::Now() {
  Lock lock(this);
  return now_;
}

bool MemoryFileSystem::KeepsLocalTimes(const Dir& root) {
  const MemoryDir& dir = static_cast<const MemoryDir&>(root);
  Lock lock(this);
  // Starts with the directory itself and goes up past the opened root to the top, so a setting
  // above the root counts as well.
  for (const Node* at = dir.node.get(); at; at = at->parent) {
    if (at->keepsLocalTimes) return true;
  }
  return false;
}
