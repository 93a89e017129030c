/*
 * Keeps trees of nodes in memory and plays a file system on them. The building calls shape the
 * tree by path, while the interface calls work through open records handed out as opaque pointers.
 * Most interface calls first pass through Enter, which logs the call, may fail it and runs due
 * strikes, and only then take the lock. A draft goes from BeginDraft through writes and SealDraft
 * to CommitDraft or AbandonDraft, and either of these ends it. Nodes are shared, so an open record
 * keeps its node alive after its name is gone.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "platform/name_hash.h"
#include "platform/threads.h"

namespace {

// The order matters: FactsOf and Everything use these values as indexes into their own arrays of
// kinds.
enum NodeKind { kFileNode, kDirectoryNode, kLinkNode, kOtherNode };

// Links met on one way before it counts as a loop, as Linux counts them.
const int kMaxLinkHops = 40;

bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

// Empty names are dropped, so "//euc/a.c/" gives "euc" and "a.c". "." and ".." are kept as names,
// for the callers that walk them.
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

// For the top's "" nothing is found, and npos + 1 wraps to 0, so the result is "" too.
std::string LastName(const std::string& normal) {
  return normal.substr(normal.find_last_of('/') + 1);
}

// Decides whether a fault, strike or count applies to a call. An empty key takes any; "a.c" takes
// that name in any directory; "euc/a.c" has a separator, so it takes only the path "/euc/a.c".
bool Picks(const std::string& key, const std::string& path, const std::string& name) {
  if (key.empty()) return true;
  bool whole = std::any_of(key.begin(), key.end(), IsSeparator);
  return whole ? Normal(key) == path : key == name;
}

// Ends the process, so the code after a check that calls it may rely on what was checked.
void Misused(const char* what, const std::string& path) {
  fprintf(stderr, "MemoryFileSystem: %s \"%s\"\n", what, path.c_str());
  abort();
}

// A name too long for the entry's array is cut to fit, still with its ending zero.
void CopyName(const std::string& name, Entry* entry) {
  snprintf(entry->name, sizeof(entry->name), "%s", name.c_str());
}

// Returns false so that a caller can fill in the failure and return in one statement.
bool Fail(Failure* failure, const char* what, const char* cause) {
  *failure = Failure{what, cause, 0, false};
  return false;
}

// The pointers the interface hands out are the memory's own records.
template <typename T, typename U>
T* As(U* handle) {
  // Nothing checks the type: a handle must go back to the record type it was made from, as Dir to
  // OpenDir or Draft to OpenDraft.
  return reinterpret_cast<T*>(handle);
}

// Where the name spelt exactly so is among a directory's children.
const size_t kNowhere = ~size_t{0};
// For the building calls and for finding a draft's own entry, where case folding would pick the
// wrong child. LookUp is the one that folds.
template <typename Children>
size_t IndexOf(const Children& children, const std::string& name) {
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i].first == name) return i;
  return kNowhere;
}

}  // namespace

// A file, directory, link or anything else, without its name: names belong to the parent's list,
// so one file can have several.
struct MemoryFileSystem::Node : std::enable_shared_from_this<Node> {
  int kind;
  std::string bytes;  // a file's, or what a link holds
  // In the order they were added, which is also the order List and NamesIn give them in.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> children;
  // A plain pointer, since the parent already owns the child and two shared ones would keep each
  // other alive.
  Node* parent = nullptr;  // a directory's, while it has a name
  bool foldsCase = false;
  bool keepsLocalTimes = false;  // for the directory and all beneath it
  FileTimes times{};
  uint32_t attributes = 0;
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  // The node's identity, given once and not reused. Comparing it tells a replaced file from an
  // edited one.
  uint64_t index = 0;
  // How many directory entries name it. It falls to 0 when the last is removed, though an open
  // record may still hold the node.
  uint32_t links = 0;
};

// One opening of a directory, counted by hand in `references`. Two openings of one directory are
// two records with the same node, which is what SameDirectory compares.
struct MemoryFileSystem::OpenDir {
  int references;
  std::shared_ptr<Node> node;
  std::shared_ptr<Node> root;
  // InPlace walks these names again to learn whether the directory is still where it was opened.
  std::vector<std::string> way;  // the names from the root to it
  std::string path;              // as lines name it
  std::string normal;            // from the top of the memory
};

// For a link, `node` is the file it led to when opened, while `name` stays the link's own, so that
// StampSource can follow it afresh.
struct MemoryFileSystem::OpenSourceFile {
  std::shared_ptr<Node> node;
  OpenDir* dir;  // retained
  std::string name;
  std::string normal;
  size_t offset;
  bool throughLink;
};

struct MemoryFileSystem::OpenDraft {
  OpenDir* dir;  // retained
  std::string name;
  std::shared_ptr<Node> node;
  // A copy of the entry as last looked at. SealDraft takes a replaced file's mode and owner from
  // it, and CommitDraft compares it with what is there by then.
  Entry destination;
  bool sealed;
};

// `skip` counts matching calls still to let through, and `times` those still to fail: 0 is used
// up, and a negative number never runs out.
struct MemoryFileSystem::Fault {
  Call call;
  std::string name;
  Failure failure;
  int skip;
  int times;
};

struct MemoryFileSystem::Strike {
  Call call;
  std::string name;
  std::function<void()> strike;
  int skip;
};

struct MemoryFileSystem::Look {
  std::shared_ptr<Node> node;
  size_t index;  // in the directory's children
};

// Holds the one semaphore for a scope. It cannot be taken twice by one thread, so a method holding
// it must not call another that locks; helpers such as Find, Put, Unlink and DropDraft take no
// lock and count on their caller's.
class MemoryFileSystem::Lock {
 public:
  explicit Lock(MemoryFileSystem* fs) : lock_(fs->lock_) { WaitSemaphore(lock_); }
  ~Lock() { PostSemaphore(lock_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Semaphore* lock_;
};

MemoryFileSystem::MemoryFileSystem() : lock_(NewSemaphore(1)) {
  if (!lock_) Misused("no semaphore", "");
  top_ = NewNode(kDirectoryNode);
  // Set by hand, since no directory entry names the top.
  top_->links = 1;
}

MemoryFileSystem::~MemoryFileSystem() { DeleteSemaphore(lock_); }

// --- The tree ---------------------------------------------------------------

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::NewNode(int kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  // The caller and the clock are read at this moment; later SetCaller or SetNow calls do not
  // change a node already made. `links` stays 0 until something gives the node a name.
  node->times = FileTimes{now_, now_, now_};
  node->mode = kind == kDirectoryNode ? 0755 : kind == kLinkNode ? 0777 : 0644;
  node->owner = user_;
  node->group = group_;
  node->index = nextIndex_++;
  return node;
}

// Tries the exact spelling over all the children before any folded match, so a folding directory
// holding both "A.c" and "a.c" still finds the one asked for. The index returned holds only until
// the children change.
MemoryFileSystem::Look MemoryFileSystem::LookUp(const Node& dir, const char* name) {
  for (size_t i = 0; i < dir.children.size(); ++i)
    if (dir.children[i].first == name) return Look{dir.children[i].second, i};
  if (dir.foldsCase)
    for (size_t i = 0; i < dir.children.size(); ++i)
      if (NamesMatch(dir.children[i].first.c_str(), name)) return Look{dir.children[i].second, i};
  return Look{nullptr, 0};
}

// Walks exact names from the top, following no link. With `holder` it stops one name early:
// "/euc/a.c" gives "/euc", and the top, which nothing holds, gives null.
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

void MemoryFileSystem::Unlink(Node* dir, size_t index) {
  Node* node = dir->children[index].second.get();
  // The counts are changed before the erase, which may drop the last owner of the node and leave
  // `node` dangling.
  --node->links;
  if (node->kind == kDirectoryNode) node->parent = nullptr;
  dir->children.erase(dir->children.begin() + static_cast<std::ptrdiff_t>(index));
}

// Gives `node` the name `path`, making missing directories on the way. A link on the way is
// misuse, as it is not followed.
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
  // What had this exact name is replaced, a directory along with everything in it. The new node
  // has its own index, so it does not pass for the old one.
  if (old != kNowhere) Unlink(at, old);
  ++node->links;
  if (node->kind == kDirectoryNode) {
    node->parent = at;
    // A directory put under a folding one starts to fold, but one that already folds keeps doing
    // so wherever it is moved.
    node->foldsCase = node->foldsCase || at->foldsCase;
  }
  at->children.emplace_back(names.back(), node);
  return node;
}

// The regular file `link`, in `dir`, leads to, followed only while every
// step stays beneath the root: an absolute target is a way out.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::FileBeneath(const OpenDir& dir,
                                                                      const Node& link) {
  // `at` is the directory reached so far and `rest` the names still to walk. A link's target goes
  // in front of `rest`: with "x.h" left, a link to "v2/inc" makes it "v2", "inc", "x.h".
  Node* at = dir.node.get();
  std::vector<std::string> rest;
  const Node* next = &link;
  int hops = 0;
  for (;;) {
    if (next) {
      // The starting link counts as the first hop, so the 41st link ends the walk. An empty target
      // leads nowhere.
      if (++hops > kMaxLinkHops || next->bytes.empty() || next->bytes[0] == '/') return nullptr;
      std::vector<std::string> names = Split(next->bytes);
      rest.insert(rest.begin(), names.begin(), names.end());
      next = nullptr;
    }
    // The names ran out on "." or "..", so the way ends at a directory and not a file.
    if (rest.empty()) return nullptr;
    std::string name = rest.front();
    rest.erase(rest.begin());
    if (name == ".") continue;
    if (name == "..") {
      // Stepping above the root is refused even if the rest of the path would lead back in.
      if (at == dir.root.get() || !at->parent) return nullptr;
      at = at->parent;
      continue;
    }
    Look found = LookUp(*at, name.c_str());
    if (!found.node) return nullptr;
    if (found.node->kind == kLinkNode) {
      // `at` stays put, because the link's target is relative to the directory that holds it.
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

// Describes a link by its target's facts, index included, when it reaches a file beneath the root.
// Otherwise the facts are the link's own, its size being the length of the target's text.
FileFacts MemoryFileSystem::FactsAt(const OpenDir& dir, const std::shared_ptr<Node>& found) {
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
  // Every node is on volume 1, which OpenChild expects of an examined entry.
  return FileFacts{kind,        size,       node->times, node->attributes, FileId{1, node->index},
                   node->links, node->mode, node->owner, node->group};
}

// Compares nodes, not only names: a new directory under the old name is not in place, nor is a
// link put there. A root has no names to walk and so counts as in place.
bool MemoryFileSystem::InPlace(const OpenDir& dir) {
  const Node* at = dir.root.get();
  for (const std::string& name : dir.way) {
    Look found = LookUp(*at, name.c_str());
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
  // Keeps the mode in step with the attribute: 0644 becomes 0444. SetAttributes changes the
  // attribute alone.
  if (attributes & kAttributeReadOnly) node->mode &= ~0222u;
  Put(path, node);
}

void MemoryFileSystem::AddDirectory(const std::string& path) {
  Lock lock(this);
  Put(path, NewNode(kDirectoryNode));
}

void MemoryFileSystem::AddLink(const std::string& path, const std::string& target) {
  Lock lock(this);
  auto node = NewNode(kLinkNode);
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
  // Refusing directories keeps each one to a single parent, which the `parent` pointer and the
  // walks through ".." depend on.
  if (!node || node->kind == kDirectoryNode) Misused("no file to link at", existing);
  Put(path, node);
}

// Changes the bytes of the same node, so its index stays and a source already open reads the new
// content. AddFile on the same path would put another node there instead.
void MemoryFileSystem::EditFile(const std::string& path, const std::string& bytes, FileTime write) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node->kind != kFileNode) Misused("no file to edit at", path);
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
  // This shared pointer keeps the node alive between Unlink and Put. The node itself moves, so its
  // index, times and open records carry over to the new name.
  std::shared_ptr<Node> node = Find(from);
  if (!node || node == top_) Misused("nothing to rename at", from);
  Node* dir = Find(from, true).get();
  Unlink(dir, IndexOf(dir->children, LastName(Normal(from))));
  Put(to, node);
}

void MemoryFileSystem::Remove(const std::string& path) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node == top_) Misused("nothing to remove at", path);
  Node* dir = Find(path, true).get();
  // A directory goes with everything beneath it, and the nodes still held by open records live on
  // without a name.
  Unlink(dir, IndexOf(dir->children, LastName(Normal(path))));
}

// --- Switches ---------------------------------------------------------------

void MemoryFileSystem::SetKeepsLocalTimes(const std::string& path, bool keeps) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node->kind != kDirectoryNode) Misused("no directory at", path);
  // Marks this directory only; KeepsLocalTimes finds the mark by walking up. Folding works the
  // other way and is copied into every directory.
  node->keepsLocalTimes = keeps;
}

void MemoryFileSystem::SetFoldsCase(const std::string& path, bool folds) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node->kind != kDirectoryNode) Misused("no directory at", path);
  // A list of directories still to visit, in place of recursion. Directories made later take the
  // setting from their parent in Put and MakeChild.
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
  user_ = user;
  group_ = group;
}

void MemoryFileSystem::SetNow(FileTime now) {
  Lock lock(this);
  now_ = now;
}

// --- Faults and strikes -----------------------------------------------------

void MemoryFileSystem::FailOn(Call call, const std::string& name, const Failure& failure, int nth,
                              int times) {
  Lock lock(this);
  // `nth` counts from 1: with nth 3 and times 2, two matching calls pass, the third and fourth
  // fail, and the fifth passes.
  faults_.push_back(Fault{call, name, failure, nth - 1, times});
}

void MemoryFileSystem::StrikeAt(Call call, const std::string& name, std::function<void()> strike,
                                int nth) {
  Lock lock(this);
  strikes_.push_back(Strike{call, name, std::move(strike), nth - 1});
}

// The common start of the interface calls. It must be entered without the lock, and the caller
// looks at the tree only afterwards, so a strike's changes are already visible to the call that
// set it off. `*failure` is written only when the result is true.
bool MemoryFileSystem::Enter(Call call, const std::string& path, const std::string& name,
                             Failure* failure) {
  std::vector<std::function<void()>> due;
  bool failed = false;
  {
    Lock lock(this);
    // Logged before the faults are tried, so a call made to fail is counted too.
    calls_.emplace_back(call, path);
    for (Fault& fault : faults_) {
      if (fault.call != call || !Picks(fault.name, path, name)) continue;
      if (fault.skip > 0) {
        --fault.skip;
      } else if (fault.times != 0) {
        if (fault.times > 0) --fault.times;
        // When several faults hit one call, the first one's failure is reported, but the others
        // use up their counts as well.
        if (!failed) *failure = fault.failure;
        failed = true;
      }
    }
    for (auto strike = strikes_.begin(); strike != strikes_.end();) {
      // The decrement comes last so that only matching calls use it up. With skip 1, the first
      // match is passed over and the second strikes.
      if (strike->call != call || !Picks(strike->name, path, name) || strike->skip-- > 0) {
        ++strike;
        continue;
      }
      due.push_back(std::move(strike->strike));
      strike = strikes_.erase(strike);
    }
  }
  // Unlocked: a strike changes the trees through the building calls.
  for (auto& strike : due) strike();
  // Due strikes have run even when the call is to fail.
  return failed;
}

// --- Reading back -----------------------------------------------------------

bool MemoryFileSystem::Exists(const std::string& path) {
  Lock lock(this);
  return Find(path) != nullptr;
}

std::string MemoryFileSystem::ReadBytes(const std::string& path) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  // A missing path reads the same as an empty file; Exists tells them apart.
  return node && node->kind == kFileNode ? node->bytes : std::string();
}

FileFacts MemoryFileSystem::FactsOf(const std::string& path) {
  Lock lock(this);
  std::shared_ptr<Node> node = Find(path);
  if (!node) return FileFacts{};
  // With no root to follow a link beneath, a link is described as itself, whether or not it leads
  // anywhere.
  const EntryKind kinds[] = {EntryKind::kFile, EntryKind::kDirectory, EntryKind::kLink,
                             EntryKind::kOther};
  uint64_t size = node->kind == kDirectoryNode ? 0 : node->bytes.size();
  return FileFacts{
      kinds[node->kind], size,       node->times, node->attributes, FileId{1, node->index},
      node->links,       node->mode, node->owner, node->group};
}

// One line for each name under `under`, sorted, so that two pictures of a tree can be compared
// whatever order its entries were added in. The id shows a file replaced by an equal one.
std::vector<std::string> MemoryFileSystem::Everything(const std::string& under) {
  Lock lock(this);
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, const Node*>> pending;
  if (std::shared_ptr<Node> node = Find(under)) pending.emplace_back(Normal(under), node.get());
  const char* const kinds[] = {"file", "directory", "link", "other"};
  while (!pending.empty()) {
    // Copied out, because pop_back destroys the pair.
    auto [path, node] = pending.back();
    pending.pop_back();
    uint32_t hash = HashBytes(node->bytes.data(), node->bytes.size());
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
    // The path and the link's target are joined outside the fixed buffer, so their length cannot
    // cut the line short.
    lines.push_back((path.empty() ? "/" : path) + line +
                    (node->kind == kLinkNode ? " -> " + node->bytes : std::string()));
    for (const auto& child : node->children)
      pending.emplace_back(path + "/" + child.first, child.second.get());
  }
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

int MemoryFileSystem::Calls(Call call, const std::string& name) {
  Lock lock(this);
  // Names are matched by the same rule as faults and strikes, so a key that picks a call there
  // counts it here.
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& made) {
    return made.first == call && Picks(name, made.second, LastName(made.second));
  }));
}

void MemoryFileSystem::ResetCalls() {
  Lock lock(this);
  calls_.clear();
}

// --- Directories ------------------------------------------------------------

RootStatus MemoryFileSystem::OpenRoot(const char* root, Dir** dir) {
  std::string normal = Normal(root);
  Failure failure;
  // The status has no room for the fault's own failure, so any fault reads as unreadable.
  if (Enter(Call::kOpenRoot, normal, LastName(normal), &failure)) return RootStatus::kUnreadable;
  Lock lock(this);
  Node* at = top_.get();
  std::vector<std::string> rest = Split(root);
  // Unlike the walk beneath a root, this one follows links to directories anywhere, absolute ones
  // included.
  for (int hops = 0; !rest.empty();) {
    std::string name = rest.front();
    rest.erase(rest.begin());
    if (name == ".") continue;
    if (name == "..") {
      if (at->parent) at = at->parent;  // the top is its own parent
      continue;
    }
    Look found = LookUp(*at, name.c_str());
    if (!found.node) return RootStatus::kMissing;
    if (found.node->kind == kLinkNode) {
      // A link is followed only if it belongs to user 0 or to the caller.
      if (found.node->owner != 0 && found.node->owner != user_) return RootStatus::kForeignLink;
      if (++hops > kMaxLinkHops) return RootStatus::kUnreadable;
      std::vector<std::string> names = Split(found.node->bytes);
      rest.insert(rest.begin(), names.begin(), names.end());
      // An absolute target starts again from the top; a relative one goes on from the directory
      // holding the link.
      if (!found.node->bytes.empty() && found.node->bytes[0] == '/') at = top_.get();
      continue;
    }
    if (found.node->kind != kDirectoryNode) return RootStatus::kNotDirectory;
    at = found.node.get();
  }
  std::string path = root;
  // The path ends in a separator so that ChildDir can append a name directly.
  if (path.empty() || !IsSeparator(path.back())) path += kPathSeparator;
  // `at` is a plain pointer, and the record needs a share in the node's ownership.
  std::shared_ptr<Node> node = at->shared_from_this();
  *dir = As<Dir>(new OpenDir{1, node, node, {}, path, normal});
  return RootStatus::kOpened;
}

Dir* MemoryFileSystem::ChildDir(const OpenDir& parent, const std::shared_ptr<Node>& node,
                                const std::string& name) {
  // The new record starts with one reference, the caller's. It copies the root and the way instead
  // of pointing at the parent's record, so the parent may be released first.
  OpenDir* child = new OpenDir{1,
                               node,
                               parent.root,
                               parent.way,
                               parent.path + name + kPathSeparator,
                               parent.normal + "/" + name};
  child->way.push_back(name);
  return As<Dir>(child);
}

const char* MemoryFileSystem::PathOf(const Dir* dir) {
  // The text belongs to the record, so it is good only while the directory is held.
  return As<const OpenDir>(dir)->path.c_str();
}

bool MemoryFileSystem::SameDirectory(const Dir* a, const Dir* b) {
  return As<const OpenDir>(a)->node == As<const OpenDir>(b)->node;
}

void MemoryFileSystem::Retain(Dir* dir) {
  Lock lock(this);
  ++As<OpenDir>(dir)->references;
}

void MemoryFileSystem::Release(Dir* dir) {
  Lock lock(this);
  OpenDir* open = As<OpenDir>(dir);
  if (--open->references == 0) delete open;
}

// Entries are copied under the lock and handed over after it is let go, so `sink` may call back
// into the file system. A planned fault shows only after the entries were delivered, and a sink
// that returns false ends the listing first.
ListResult MemoryFileSystem::List(Dir* dir, EntrySink sink, void* context, Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  Failure fault;
  bool failed = Enter(Call::kList, open->normal, LastName(open->normal), &fault);
  std::vector<Entry> entries;
  {
    Lock lock(this);
    for (const auto& child : open->node->children) {
      Entry entry{};
      CopyName(child.first, &entry);
      entry.look = Entry::kThere;
      entry.facts = FactsAt(*open, child.second);
      // With kinds alone, an entry counts as unexamined and carries no id, so later calls cannot
      // compare it with what they find.
      entry.examined = !listingGivesKindOnly_;
      if (listingGivesKindOnly_) {
        // The directory tells a link, not where it leads.
        EntryKind kind =
            entry.facts.kind == EntryKind::kLink ? EntryKind::kLinkToNothing : entry.facts.kind;
        entry.facts = FileFacts{};
        entry.facts.kind = kind;
      }
      entries.push_back(entry);
    }
  }
  for (const Entry& entry : entries)
    if (!sink(context, entry)) return ListResult::kOutOfMemory;
  if (!failed) return ListResult::kListed;
  *failure = fault;
  return ListResult::kUnreadable;
}

void MemoryFileSystem::Examine(Dir* dir, Entry* entry) {
  OpenDir* open = As<OpenDir>(dir);
  if (Enter(Call::kExamine, open->normal + "/" + entry->name, entry->name, &entry->failure)) {
    entry->look = Entry::kUnexamined;
    entry->examined = false;
    return;
  }
  Lock lock(this);
  Look found = LookUp(*open->node, entry->name);
  // Finding nothing is a successful look too: only a fault leaves the entry unexamined.
  entry->examined = true;
  if (!found.node) {
    entry->look = Entry::kAbsent;
    entry->facts = FileFacts{};
    return;
  }
  entry->look = Entry::kThere;
  entry->facts = FactsAt(*open, found.node);
}

bool MemoryFileSystem::OpenChild(Dir* dir, const Entry& entry, Dir** child, Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  if (Enter(Call::kOpenChild, open->normal + "/" + entry.name, entry.name, failure)) return false;
  Lock lock(this);
  Look found = LookUp(*open->node, entry.name);
  if (!found.node) return Fail(failure, kCannotExamine, kNotFoundCause);
  // An unexamined entry has no id to hold against the node, so only its being a directory is
  // checked. The child takes its name as the directory spells it: "SRC" opened where "src" is
  // stored becomes "src".
  bool same =
      !entry.examined || (entry.facts.id.volume == 1 && entry.facts.id.index == found.node->index);
  if (found.node->kind != kDirectoryNode || !same) return FailPlainly(failure, kChangedReason);
  *child = ChildDir(*open, found.node, open->node->children[found.index].first);
  return true;
}

bool MemoryFileSystem::MakeChild(Dir* dir, const char* name, const FileFacts& like, Dir** child,
                                 Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  if (Enter(Call::kMakeChild, open->normal + "/" + name, name, failure)) return false;
  Lock lock(this);
  // In a folding directory a name that differs only in case is taken as well.
  if (LookUp(*open->node, name).node) return FailPlainly(failure, kDestinationDirectoryReason);
  auto node = NewNode(kDirectoryNode);
  // Set-id and sticky bits are not carried: 02775 under a umask of 022 gives 0755.
  node->mode = like.mode & 0777 & ~umask_;
  node->foldsCase = open->node->foldsCase;
  node->parent = open->node.get();
  node->links = 1;
  open->node->children.emplace_back(name, node);
  *child = ChildDir(*open, node, name);
  return true;
}

bool MemoryFileSystem::StillInPlace(Dir* dir, Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  if (Enter(Call::kStillInPlace, open->normal, LastName(open->normal), failure)) return false;
  Lock lock(this);
  return InPlace(*open) || FailPlainly(failure, kDirectoryMovedReason);
}

// --- Sources ----------------------------------------------------------------

bool MemoryFileSystem::OpenSource(Dir* dir, const Entry& entry, Source** source, Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  if (Enter(Call::kOpenSource, open->normal + "/" + entry.name, entry.name, failure)) return false;
  Lock lock(this);
  Look found = LookUp(*open->node, entry.name);
  if (!found.node) return Fail(failure, kSourceUnreadableReason, kNotFoundCause);
  std::shared_ptr<Node> node = found.node;
  bool throughLink = node->kind == kLinkNode;
  // Resolved before the comparison below, since an examined link's entry carries its target's
  // index.
  if (throughLink) node = FileBeneath(*open, *node);
  if (!node) return Fail(failure, kSourceUnreadableReason, kNotFoundCause);
  if (node->kind != kFileNode) return Fail(failure, kSourceUnreadableReason, kNotRegularCause);
  // A link must still be a link and a file a file. A link listed by kind alone is marked as
  // leading nowhere, so it has to be examined before it can be opened.
  bool same = throughLink == (entry.facts.kind == EntryKind::kLink) &&
              (!entry.examined || entry.facts.id.index == node->index);
  if (!same) return FailPlainly(failure, kChangedReason);
  // Counted here directly: Retain would wait for the lock this method already holds.
  ++open->references;
  *source = As<Source>(
      new OpenSourceFile{node, open, entry.name, open->normal + "/" + entry.name, 0, throughLink});
  return true;
}

long MemoryFileSystem::ReadSource(Source* source, char* buffer, size_t size, Failure* failure) {
  OpenSourceFile* open = As<OpenSourceFile>(source);
  if (Enter(Call::kReadSource, open->normal, open->name, failure)) return -1;
  Lock lock(this);
  const std::string& bytes = open->node->bytes;
  // Reads the node's present bytes, so a file cut short below the offset gives 0, the same as its
  // end.
  size_t count = open->offset < bytes.size() ? std::min(size, bytes.size() - open->offset) : 0;
  memcpy(buffer, bytes.data() + open->offset, count);
  open->offset += count;
  return static_cast<long>(count);
}

bool MemoryFileSystem::StampSource(Source* source, FileFacts* facts) {
  OpenSourceFile* open = As<OpenSourceFile>(source);
  Failure failure;
  if (Enter(Call::kStampSource, open->normal, open->name, &failure)) return false;
  Lock lock(this);
  // The name is looked up again, and a link followed again, so a removed or replaced file or a
  // redirected link is noticed even though the old node is still held.
  std::shared_ptr<Node> now = LookUp(*open->dir->node, open->name.c_str()).node;
  if (now && open->throughLink && now->kind == kLinkNode) now = FileBeneath(*open->dir, *now);
  if (now != open->node) return false;
  *facts = FactsAt(*open->dir, open->node);
  return true;
}

void MemoryFileSystem::CloseSource(Source* source) {
  OpenSourceFile* open = As<OpenSourceFile>(source);
  // Release takes the lock itself, so none is held here, and it needs `open->dir` before the
  // record is deleted.
  Release(As<Dir>(open->dir));
  delete open;
}

// --- Drafts -----------------------------------------------------------------

bool MemoryFileSystem::CheckDraft(Dir* dir, const Entry& destination, Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  // Nothing in the tree is examined: the call only gives faults and strikes a place to act.
  return !Enter(Call::kCheckDraft, open->normal + "/" + destination.name, destination.name,
                failure);
}

bool MemoryFileSystem::BeginDraft(Dir* dir, const Entry& destination, Source* source, Draft** draft,
                                  Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  if (Enter(Call::kBeginDraft, open->normal + "/" + destination.name, destination.name, failure))
    return false;
  Lock lock(this);
  std::string name;
  do {
    // The number goes up with every try, so a name left behind by an earlier draft is passed over.
    name = ".dorvane-" + std::to_string(nextDraft_++) + ".tmp";
  } while (LookUp(*open->node, name.c_str()).node);
  auto node = NewNode(kFileNode);
  // Closed to everyone but its owner until SealDraft sets the final mode.
  node->mode = 0600;
  if (source) {
    node->owner = As<OpenSourceFile>(source)->node->owner;
    node->group = As<OpenSourceFile>(source)->node->group;
  }
  node->links = 1;
  // From here on the draft is an ordinary child, so List and NamesIn show it under its temporary
  // name.
  open->node->children.emplace_back(name, node);
  ++open->references;
  *draft = As<Draft>(new OpenDraft{open, name, node, destination, false});
  return true;
}

bool MemoryFileSystem::WriteDraft(Draft* draft, const char* data, size_t size, Failure* failure) {
  OpenDraft* open = As<OpenDraft>(draft);
  const char* name = open->destination.name;
  if (Enter(Call::kWriteDraft, open->dir->normal + "/" + name, name, failure)) return false;
  Lock lock(this);
  // After sealing, a write would replace the source's times with the clock's.
  if (open->sealed) return FailPlainly(failure, kCannotWriteReason);
  open->node->bytes.append(data, size);
  open->node->times.access = open->node->times.write = now_;
  return true;
}

bool MemoryFileSystem::CopyIntoDraft(Source* source, Draft* draft, Failure* failure) {
  OpenDraft* open = As<OpenDraft>(draft);
  const char* name = open->destination.name;
  if (Enter(Call::kCopyIntoDraft, open->dir->normal + "/" + name, name, failure)) return false;
  Lock lock(this);
  if (open->sealed) return FailPlainly(failure, kCannotWriteReason);
  // Takes the source's whole content, wherever ReadSource has got to, and leaves that offset
  // alone.
  open->node->bytes += As<OpenSourceFile>(source)->node->bytes;
  open->node->times.access = open->node->times.write = now_;
  return true;
}

// A new file gets the source's permission bits within the umask, a replaced
// one keeps its own mode and owner; no set-id or sticky bit is carried, and
// a read-only source leaves no write bit.
bool MemoryFileSystem::SealDraft(Draft* draft, const FileFacts& source, Failure* failure) {
  OpenDraft* open = As<OpenDraft>(draft);
  const Entry& destination = open->destination;
  if (Enter(Call::kSealDraft, open->dir->normal + "/" + destination.name, destination.name,
            failure))
    return false;
  Lock lock(this);
  Node* node = open->node.get();
  bool replacing = destination.look == Entry::kThere;
  // With a umask of 022 a new copy of a 0664 source gets 0644, while a replaced file that had 0600
  // keeps 0600. A read-only source then turns 0644 into 0444.
  node->mode = (replacing ? destination.facts.mode : source.mode & ~umask_) & 0777;
  if (source.attributes & kAttributeReadOnly) node->mode &= ~0222u;
  if (replacing) {
    node->owner = destination.facts.owner;
    node->group = destination.facts.group;
  }
  node->times = source.times;
  node->attributes = source.attributes;
  open->sealed = true;
  return true;
}

// Ends a draft with the lock held, which is why it counts the directory down itself and does not
// call Release. The record is deleted, so a caller must not touch it or its destination
// afterwards.
void MemoryFileSystem::DropDraft(OpenDraft* draft, bool remove) {
  Node* dir = draft->dir->node.get();
  size_t at = IndexOf(dir->children, draft->name);
  // The node is compared as well as the name, so another file that took the draft's name is not
  // removed.
  if (remove && at != kNowhere && dir->children[at].second == draft->node) Unlink(dir, at);
  if (--draft->dir->references == 0) delete draft->dir;
  delete draft;
}

// Puts the draft under its destination's name, or fails; either way the draft is gone afterwards.
// The checks and the renaming share one hold of the lock, so nothing can change between them.
bool MemoryFileSystem::CommitDraft(Draft* draft, CommitMode mode, Failure* failure) {
  OpenDraft* open = As<OpenDraft>(draft);
  const Entry& destination = open->destination;
  if (Enter(Call::kCommitDraft, open->dir->normal + "/" + destination.name, destination.name,
            failure)) {
    Lock lock(this);
    DropDraft(open, true);
    return false;
  }
  Lock lock(this);
  Node* dir = open->dir->node.get();
  if (!InPlace(*open->dir)) {
    FailPlainly(failure, kDirectoryMovedReason);
    DropDraft(open, true);
    return false;
  }
  if (LookUp(*dir, open->name.c_str()).node != open->node) {
    // Something else took the draft's name: it is left as it is.
    FailPlainly(failure, kChangedReason);
    DropDraft(open, false);
    return false;
  }
  Look there = LookUp(*dir, destination.name);
  const FileFacts& was = destination.facts;
  // Still the file that was looked at: same index, size and write time. An EditFile that changes
  // the size or the time is caught here, although the index stays.
  bool asExamined = there.node && there.node->kind == kFileNode &&
                    there.node->index == was.id.index && there.node->bytes.size() == was.size &&
                    there.node->times.write == was.times.write;
  // For a new file anything under the name is in the way, a directory or link too. For a
  // replacement, a name that has vanished counts as changed.
  if (mode == CommitMode::kNew && there.node) {
    FailPlainly(failure, kAppearedReason);
  } else if (mode == CommitMode::kReplace && !asExamined) {
    FailPlainly(failure, kChangedReason);
  } else {
    if (there.node) Unlink(dir, there.index);
    // The draft's position is looked up after the Unlink, which may have shifted it. Renaming the
    // entry keeps its node and link count, and the destination's spelling replaces that of a
    // folded match.
    dir->children[IndexOf(dir->children, open->name)].first = destination.name;
    DropDraft(open, false);
    return true;
  }
  DropDraft(open, true);
  return false;
}

void MemoryFileSystem::AbandonDraft(Draft* draft) {
  OpenDraft* open = As<OpenDraft>(draft);
  const char* name = open->destination.name;
  Failure failure;
  // A failed removal leaves the draft behind, as a killed run would.
  bool failed = Enter(Call::kAbandonDraft, open->dir->normal + "/" + name, name, &failure);
  Lock lock(this);
  DropDraft(open, !failed);
}

// --- Leftovers --------------------------------------------------------------

bool MemoryFileSystem::RemoveLeftover(Dir* dir, const Entry& entry, Failure* failure) {
  OpenDir* open = As<OpenDir>(dir);
  if (Enter(Call::kRemoveLeftover, open->normal + "/" + entry.name, entry.name, failure))
    return false;
  Lock lock(this);
  Look found = LookUp(*open->node, entry.name);
  if (!found.node) return Fail(failure, kCannotRemove, kNotFoundCause);
  // A file with a second name is left alone, as are links and directories.
  if (found.node->kind != kFileNode || found.node->links != 1)
    return Fail(failure, kCannotRemove, kNotRegularCause);
  // Another file put in its place since the look is someone's.
  if (entry.examined && entry.facts.id.index != found.node->index)
    return Fail(failure, kCannotRemove, kFileInUseCause);
  Unlink(open->node.get(), found.index);
  return true;
}

FileTime MemoryFileSystem::Now() {
  Lock lock(this);
  return now_;
}

bool MemoryFileSystem::KeepsLocalTimes(const Dir* root) {
  const OpenDir* open = As<const OpenDir>(root);
  Lock lock(this);
  // Goes up past the root to the top, so a mark on a directory above counts, and switching it off
  // lower down does not cancel it.
  for (const Node* dir = open->node.get(); dir; dir = dir->parent) {
    if (dir->keepsLocalTimes) return true;
  }
  return false;
}
