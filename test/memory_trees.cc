/*
 * Builds the paths and result lines that tests expect, and runs the tool over the two roots with
 * standard output captured. Run goes through Synchronize, while Walk drives a TreeReconciler with
 * the caller's handler. Both open the roots through `faults`, so a fault set beforehand can hit
 * the opening too.
 */
#include "memory_trees.h"

#include <gtest/gtest.h>

#include "sync.h"
#include "tree/tree_reconciler.h"

namespace {

// Each '/' in `relative` becomes kPathSeparator, but the one before `root` stays: were the
// separator a backslash, "euc" and "sub/a.c" would give /euc\sub\a.c. An empty `relative` leaves
// the root with its trailing separator.
std::string Beneath(const char* root, const std::string& relative) {
  std::string path = std::string("/") + root + kPathSeparator;
  for (char c : relative) path += c == '/' ? kPathSeparator : c;
  return path;
}

}  // namespace

std::string Euc(const std::string& relative) { return Beneath("euc", relative); }
std::string Sjis(const std::string& relative) { return Beneath("sjis", relative); }

std::string Done(const std::string& euc, const char* arrow, const std::string& sjis) {
  return "\"" + Euc(euc) + "\" " + arrow + " \"" + Sjis(sjis) + "\"\n";
}

std::string Failed(const std::string& euc, const char* arrow, const std::string& sjis,
                   const std::string& reason) {
  return "fale : \"" + Euc(euc) + "\" " + arrow + " \"" + Sjis(sjis) + "\" : " + reason + "\n";
}

MemoryTrees::MemoryTrees() {
  fs.AddDirectory(Euc());
  fs.AddDirectory(Sjis());
  fs.SetNow(kNow);
}

// The program's own run: the volumes' shift found, each pair's files looked
// at once on the walk's thread, and a pair with something to do queued for
// the transfers.
std::string MemoryTrees::Run(bool preview, int workers, const NameFilter* excluded) {
  Dir* euc = nullptr;
  Dir* sjis = nullptr;
  EXPECT_TRUE(faults.OpenRoot(Euc().c_str(), &euc).ok());
  EXPECT_TRUE(faults.OpenRoot(Sjis().c_str(), &sjis).ok());
  // A failed EXPECT_TRUE lets the function go on, so a null root has to stop it here, before the
  // capture starts.
  if (!euc || !sjis) return "";
  testing::internal::CaptureStdout();
  Synchronize(&faults, euc, sjis, preview, workers, excluded);
  std::string out = testing::internal::GetCapturedStdout();
  euc->Release();
  sjis->Release();
  return out;
}

std::string MemoryTrees::Walk(FileHandler* handler, bool preview,
                              const std::function<void()>& after) {
  Dir* euc = nullptr;
  Dir* sjis = nullptr;
  EXPECT_TRUE(faults.OpenRoot(Euc().c_str(), &euc).ok());
  EXPECT_TRUE(faults.OpenRoot(Sjis().c_str(), &sjis).ok());
  if (!euc || !sjis) return "";
  TreeReconciler reconciler(&faults, handler, preview ? WalkMode::kPreview : WalkMode::kRun);
  testing::internal::CaptureStdout();
  reconciler.ReconcileRoots(euc, sjis);
  // The roots are still open and the capture still on, so what `after` prints joins the returned
  // lines.
  if (after) after();
  std::string out = testing::internal::GetCapturedStdout();
  euc->Release();
  sjis->Release();
  return out;
}

int MemoryTrees::Drafts(const std::string& path) {
  int drafts = 0;
  // NamesIn gives this directory's names alone; drafts in a subdirectory need their own call.
  for (const std::string& name : fs.NamesIn(path)) drafts += IsTemporaryName(name.c_str());
  return drafts;
}
