#include "file_system_contract.h"

#include <cstdio>

#include "fault_file_system.h"
#include "messages.h"

using Call = FaultFileSystem::Call;

// The calls a case makes, on the "sjis" root of a ground, through faults
// and strikes around its file system.
class ContractRun {
 public:
  explicit ContractRun(ContractGround& ground) : ground(ground), faults(ground.fs()) {
    faults.OpenRoot(ground.Path("sjis").c_str(), &root_);
    faults.OpenRoot(ground.Path("euc").c_str(), &source_);
  }
  ~ContractRun() {
    for (Dir* dir : held_) dir->Release();
    if (root_) root_->Release();
    if (source_) source_->Release();
  }

  Dir* root() { return root_; }

  // The entry `name` of `dir` as the walk would have it: listed, then
  // examined where the listing said too little; absent where it is not.
  Entry Examined(Dir* dir, const std::string& name) {
    struct Finder {
      const std::string* name;
      Entry found;
      bool seen = false;
    } finder{&name, Entry{}};
    faults.List(
        *dir,
        [](void* context, const Entry& entry) {
          Finder* f = static_cast<Finder*>(context);
          if (*f->name == entry.name) {
            f->found = entry;
            f->seen = true;
          }
          return true;
        },
        &finder);
    Entry entry = finder.found;
    if (!finder.seen) {
      snprintf(entry.name, sizeof(entry.name), "%s", name.c_str());
      entry.presence = Presence::kAbsent;
    }
    ExamineIfNeeded(faults, *dir, &entry);
    return entry;
  }

  Dir* Child(Dir* dir, const std::string& name) {
    Dir* child = nullptr;
    faults.OpenChild(*dir, Examined(dir, name), &child);
    if (child) held_.push_back(child);
    return child;
  }

  // A draft for `destination` in `dir` holding "draft", from the source
  // euc/source, sealed; null where a step failed, `*status` saying why.
  Draft* Sealed(Dir* dir, const Entry& destination, Status* status) {
    Source* source = nullptr;
    *status = faults.OpenSource(*source_, Examined(source_, "source"), &source);
    if (!status->ok()) return nullptr;
    Draft* draft = nullptr;
    *status = faults.BeginDraft(*dir, destination, *source, &draft);
    if (status->ok()) *status = draft->Write("draft", 5);
    FileFacts facts{};
    if (status->ok()) *status = source->Stamp(&facts);
    if (status->ok()) *status = draft->Seal(facts);
    source->Close();
    if (status->ok()) return draft;
    if (draft) draft->Abandon();
    return nullptr;
  }

  // Commits a draft for `name` of `dir` as the walk found it.
  Status Commit(Dir* dir, const std::string& name) {
    Entry destination = Examined(dir, name);
    Status status;
    Draft* draft = Sealed(dir, destination, &status);
    if (!draft) return status;
    return draft->Commit(destination.presence == Presence::kAbsent ? CommitMode::kNew
                                                                   : CommitMode::kReplace);
  }

  // The temporary names in `relative`.
  int Drafts(const std::string& relative) {
    int drafts = 0;
    for (const std::string& name : ground.Names(relative)) drafts += IsTemporaryName(name.c_str());
    return drafts;
  }

  ContractGround& ground;
  FaultFileSystem faults;

 private:
  Dir* root_ = nullptr;
  Dir* source_ = nullptr;
  std::vector<Dir*> held_;
};

namespace {

// The words of a failure: what, and the cause where the contract names it.
std::string What(const Status& status) {
  if (status.ok()) return "ok";
  return status.failure().what;
}

std::string WithCause(const Status& status) {
  if (status.ok() || !status.failure().cause) return What(status);
  return What(status) + ": " + status.failure().cause;
}

const char* KindName(const Entry& entry) {
  if (entry.presence == Presence::kAbsent) return "absent";
  if (entry.presence == Presence::kUnexamined) return "unexamined";
  switch (entry.facts.kind) {
    case EntryKind::kFile:
      return "file";
    case EntryKind::kDirectory:
      return "directory";
    case EntryKind::kLink:
      return "link";
    case EntryKind::kLinkToNothing:
      return "link to nothing";
    case EntryKind::kOther:
      return "other";
  }
  return "?";
}

// The parts that say something, between commas.
std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!part.empty()) joined += (joined.empty() ? "" : ", ") + part;
  }
  return joined;
}

void Nothing(ContractGround&) {}

}  // namespace

const std::vector<ContractCase>& ContractCases() {
  static const std::vector<ContractCase> cases = {
      {"a file is examined whole, a name not there is absent",
       [](ContractGround& g) {
         g.AddFile("sjis/a.c", "12345");
         g.AddDirectory("sjis/d");
       },
       [](ContractRun& r) {
         Entry a = r.Examined(r.root(), "a.c");
         return Join({KindName(a), std::to_string(a.facts.size), a.examined ? "examined" : "",
                      KindName(r.Examined(r.root(), "d")), KindName(r.Examined(r.root(), "b.c"))});
       },
       "file, 5, examined, directory, absent"},

      {"a directory replaced by a file since its look is not opened",
       [](ContractGround& g) { g.AddDirectory("sjis/d"); },
       [](ContractRun& r) {
         Entry d = r.Examined(r.root(), "d");
         r.ground.Remove("sjis/d");
         r.ground.AddFile("sjis/d", "file");
         Dir* child = nullptr;
         Status status = r.faults.OpenChild(*r.root(), d, &child);
         if (child) child->Release();
         return What(status);
       },
       kChangedReason},

      {"a source edited or replaced since its look is refused, and stamps so once open",
       [](ContractGround& g) {
         g.AddFile("sjis/edited.c", "old");
         g.AddFile("sjis/replaced.c", "old");
       },
       [](ContractRun& r) {
         Entry edited = r.Examined(r.root(), "edited.c");
         r.ground.EditFile("sjis/edited.c", "longer");
         Source* source = nullptr;
         std::string refused = What(r.faults.OpenSource(*r.root(), edited, &source));
         if (source) source->Close();
         Status opened =
             r.faults.OpenSource(*r.root(), r.Examined(r.root(), "replaced.c"), &source);
         if (!opened.ok()) return What(opened);
         r.ground.Remove("sjis/replaced.c");
         r.ground.AddFile("sjis/replaced.c", "new");
         FileFacts facts;
         std::string stamp = What(source->Stamp(&facts));
         source->Close();
         return Join({refused, stamp});
       },
       "changed during the transfer; the next run takes it as it is then, "
       "changed during the transfer; the next run takes it as it is then"},

      {"a new file is committed, never over one that appeared", Nothing,
       [](ContractRun& r) {
         std::string first = What(r.Commit(r.root(), "new.c"));
         r.faults.StrikeAt(Call::kMoveDraft, "late.c",
                           [&r] { r.ground.AddFile("sjis/late.c", "appeared"); });
         std::string late = What(r.Commit(r.root(), "late.c"));
         return Join({first, r.ground.Read("sjis/new.c"), late, r.ground.Read("sjis/late.c"),
                      std::to_string(r.Drafts("sjis")) + " drafts"});
       },
       "ok, draft, a file appeared at the destination; it is left as it is, appeared, 0 drafts"},

      {"a replacement is undone where the destination was edited at the last moment",
       [](ContractGround& g) {
         g.AddFile("sjis/a.c", "old");
         g.AddFile("sjis/b.c", "old");
       },
       [](ContractRun& r) {
         std::string replaced = What(r.Commit(r.root(), "a.c"));
         r.faults.StrikeAt(Call::kMoveDraft, "b.c",
                           [&r] { r.ground.EditFile("sjis/b.c", "edited"); });
         std::string edited = What(r.Commit(r.root(), "b.c"));
         return Join({replaced, r.ground.Read("sjis/a.c"), edited, r.ground.Read("sjis/b.c"),
                      std::to_string(r.Drafts("sjis")) + " drafts"});
       },
       "ok, draft, changed during the transfer; the next run takes it as it is then, edited, "
       "0 drafts"},

      {"a replacement is refused where the destination went or was replaced at the last moment",
       [](ContractGround& g) {
         g.AddFile("sjis/removed.c", "old");
         g.AddFile("sjis/replaced.c", "old");
       },
       [](ContractRun& r) {
         r.faults.StrikeAt(Call::kMoveDraft, "removed.c",
                           [&r] { r.ground.Remove("sjis/removed.c"); });
         r.faults.StrikeAt(Call::kMoveDraft, "replaced.c", [&r] {
           r.ground.Remove("sjis/replaced.c");
           r.ground.AddFile("sjis/replaced.c", "new");
         });
         std::string removed = What(r.Commit(r.root(), "removed.c"));
         std::string replaced = What(r.Commit(r.root(), "replaced.c"));
         return Join({removed, r.ground.Exists("sjis/removed.c") ? "there" : "gone", replaced,
                      r.ground.Read("sjis/replaced.c"),
                      std::to_string(r.Drafts("sjis")) + " drafts"});
       },
       "changed during the transfer; the next run takes it as it is then, gone, "
       "changed during the transfer; the next run takes it as it is then, new, 0 drafts"},

      {"nothing is committed into a directory moved out of its root",
       [](ContractGround& g) { g.AddDirectory("sjis/sub"); },
       [](ContractRun& r) {
         Dir* sub = r.Child(r.root(), "sub");
         if (!sub) return std::string("no sub");
         r.faults.StrikeAt(Call::kMoveDraft, "",
                           [&r] { r.ground.Rename("sjis/sub", "outside/sub"); });
         std::string moved = What(r.Commit(sub, "a.c"));
         // Windows moves no directory the tool holds open.
         if (!r.ground.Exists("outside/sub") && r.ground.Exists("sjis/sub/a.c"))
           return std::string(kNotOnThisSystem) + "the move is refused";
         return Join({moved, Join(r.ground.Names("outside/sub"))});
       },
       kDirectoryMovedReason},

      {"a draft whose name another file took is neither committed nor removed", Nothing,
       [](ContractRun& r) {
         Entry destination = r.Examined(r.root(), "a.c");
         Status status;
         Draft* draft = r.Sealed(r.root(), destination, &status);
         if (!draft) return What(status);
         std::string name = std::string("sjis/") + draft->name();
         r.ground.Remove(name);
         r.ground.AddFile(name, "someone's");
         // Windows lets no other program remove or open the draft.
         if (r.ground.Read(name) != "someone's") {
           draft->Abandon();
           return std::string(kNotOnThisSystem) + "the draft is the tool's alone";
         }
         std::string committed = What(draft->Commit(CommitMode::kNew));
         return Join({committed, r.ground.Exists("sjis/a.c") ? "committed" : "no a.c",
                      r.ground.Read(name)});
       },
       "changed during the transfer; the next run takes it as it is then, no a.c, someone's"},

      {"a directory is made, never over a name in use, and one whose set-up fails is not left",
       [](ContractGround& g) { g.AddFile("sjis/taken", "file"); },
       [](ContractRun& r) {
         FileFacts like{};
         like.kind = EntryKind::kDirectory;
         like.mode = 0755;
         Dir* made = nullptr;
         std::string first = What(r.faults.MakeChild(*r.root(), "made", like, &made));
         if (made) made->Release();
         std::string taken = What(r.faults.MakeChild(*r.root(), "taken", like, &made));
         r.faults.FailOn(Call::kSetUpDirectory, "",
                         Failure{kCannotSetModeReason, nullptr, 0, false});
         std::string shut = What(r.faults.MakeChild(*r.root(), "shut", like, &made));
         return Join({first, r.ground.Exists("sjis/made") ? "made" : "none", taken, shut,
                      r.ground.Exists("sjis/shut") ? "left" : "removed"});
       },
       "ok, made, destination directory, cannot set the mode, removed"},

      {"only a regular file of one name, the one examined, is removed as a leftover",
       [](ContractGround& g) {
         g.AddFile("outside/x", "precious");
         g.AddFile("sjis/.dorvane-1.tmp", "left");
         g.AddHardLink("sjis/.dorvane-2.tmp", "outside/x");
         g.AddDirectory("sjis/.dorvane-3.tmp");
         g.AddFile("sjis/.dorvane-4.tmp", "left");
       },
       [](ContractRun& r) {
         std::vector<std::string> told;
         Entry swapped = r.Examined(r.root(), ".dorvane-4.tmp");
         r.ground.Remove("sjis/.dorvane-4.tmp");
         r.ground.AddFile("sjis/.dorvane-4.tmp", "someone's");
         for (const char* name : {".dorvane-1.tmp", ".dorvane-2.tmp", ".dorvane-3.tmp"})
           told.push_back(WithCause(r.faults.RemoveFile(*r.root(), r.Examined(r.root(), name))));
         told.push_back(WithCause(r.faults.RemoveFile(*r.root(), swapped)));
         told.push_back(Join(r.ground.Names("sjis")));
         told.push_back(r.ground.Read("outside/x"));
         return Join(told);
       },
       "ok, cannot remove: file in use, cannot remove: not a regular file, "
       "cannot remove: file in use, .dorvane-2.tmp, .dorvane-3.tmp, .dorvane-4.tmp, precious"},

      {"a directory deleted on the other side is removed only once empty",
       [](ContractGround& g) {
         g.AddDirectory("sjis/empty");
         g.AddDirectory("sjis/full");
         g.AddFile("sjis/full/a.c", "kept");
       },
       [](ContractRun& r) {
         std::vector<std::string> told;
         for (const char* name : {"empty", "full"})
           told.push_back(
               WithCause(r.faults.RemoveEmptyDirectory(*r.root(), r.Examined(r.root(), name))));
         told.push_back(Join(r.ground.Names("sjis")));
         told.push_back(r.ground.Read("sjis/full/a.c"));
         return Join(told);
       },
       "ok, cannot remove: directory not empty, full, kept"},
  };
  return cases;
}

std::string RunContractCase(const ContractCase& c, const GroundMaker& make) {
  std::unique_ptr<ContractGround> ground = make();
  ground->AddFile("euc/source", "source");
  c.build(*ground);
  ContractRun run(*ground);
  if (!run.root()) return "no root";
  return c.calls(run);
}
