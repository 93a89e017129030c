// What every file system promises the tool, as one table of cases: a tree,
// the calls made on it (with a strike, where a case has one, changing the
// tree at its moment), and what they must answer. The memory's file system
// runs the table beside the systems' own, so the fake cannot drift from what
// it stands for.
//
// A ground builds the trees of one file system and reads them back; the
// cases know nothing else of it. Its paths are relative to a top holding
// the roots ("sjis/a.c") and the place outside them ("outside/...").
#ifndef DORVANE_TEST_FILE_SYSTEM_CONTRACT_H_
#define DORVANE_TEST_FILE_SYSTEM_CONTRACT_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

class ContractGround {
 public:
  virtual ~ContractGround() = default;

  virtual FileSystem* fs() = 0;
  // `relative` as the file system's OpenRoot takes it.
  virtual std::string Path(const std::string& relative) = 0;

  virtual void AddFile(const std::string& relative, const std::string& bytes) = 0;
  virtual void AddDirectory(const std::string& relative) = 0;
  virtual void AddHardLink(const std::string& relative, const std::string& existing) = 0;
  // Rewrites the file in place, as an editor that keeps the file does.
  virtual void EditFile(const std::string& relative, const std::string& bytes) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& relative) = 0;

  virtual bool Exists(const std::string& relative) = 0;
  // A regular file's bytes.
  virtual std::string Read(const std::string& relative) = 0;
  // The names in a directory, sorted.
  virtual std::vector<std::string> Names(const std::string& relative) = 0;
};

// Makes a new ground, its top empty but for the directories "euc", "sjis"
// and "outside".
typedef std::function<std::unique_ptr<ContractGround>()> GroundMaker;

// One case. `calls` makes the calls on the ground, through the layer of
// faults and strikes that `run` holds, and tells in a few words what they
// answered and what the tree holds afterwards; `expected` is those words.
class ContractRun;
struct ContractCase {
  const char* name;
  std::function<void(ContractGround&)> build;
  std::function<std::string(ContractRun&)> calls;
  const char* expected;
};

const std::vector<ContractCase>& ContractCases();

// How a case's answer begins where the system cannot be put in the case's
// state, and why follows: a ground that cannot make the strike.
constexpr char kNotOnThisSystem[] = "not on this system: ";

// Runs `c` on a fresh ground of `make`: what `calls` told.
std::string RunContractCase(const ContractCase& c, const GroundMaker& make);

#endif  // DORVANE_TEST_FILE_SYSTEM_CONTRACT_H_
