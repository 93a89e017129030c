// The table of what every file system promises, run on the memory's and on
// the system's own, on disk in a temporary directory.
#include "file_system_contract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"
#include "memory_file_system.h"

namespace {

namespace fs = std::filesystem;

class MemoryGround final : public ContractGround {
 public:
  MemoryGround() {
    for (const char* top : {"euc", "sjis", "outside"}) memory_.AddDirectory(Path(top));
  }
  FileSystem* fs() override { return &memory_; }
  std::string Path(const std::string& relative) override { return "/top/" + relative; }
  void AddFile(const std::string& relative, const std::string& bytes) override {
    memory_.AddFile(Path(relative), bytes, kWritten);
  }
  void AddDirectory(const std::string& relative) override { memory_.AddDirectory(Path(relative)); }
  void AddHardLink(const std::string& relative, const std::string& existing) override {
    memory_.AddHardLink(Path(relative), Path(existing));
  }
  void EditFile(const std::string& relative, const std::string& bytes) override {
    memory_.EditFile(Path(relative), bytes, kWritten + 1);
  }
  void Rename(const std::string& from, const std::string& to) override {
    memory_.Rename(Path(from), Path(to));
  }
  void Remove(const std::string& relative) override { memory_.Remove(Path(relative)); }
  bool Exists(const std::string& relative) override { return memory_.Exists(Path(relative)); }
  std::string Read(const std::string& relative) override {
    return memory_.ReadBytes(Path(relative));
  }
  std::vector<std::string> Names(const std::string& relative) override {
    std::vector<std::string> names = memory_.NamesIn(Path(relative));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static constexpr FileTime kWritten = 130000000000000000ull;
  MemoryFileSystem memory_;
};

// Only the standard library, so that a Windows build can run it too: the
// top is a new directory of the system's temporary one, removed at the end.
class DiskGround final : public ContractGround {
 public:
  DiskGround() {
    static int made;
    long long now = std::chrono::steady_clock::now().time_since_epoch().count();
    top_ = fs::temp_directory_path() /
           ("dorvane-contract-" + std::to_string(now) + "-" + std::to_string(++made));
    for (const char* top : {"euc", "sjis", "outside"}) fs::create_directories(Path(top));
  }
  ~DiskGround() override {
    std::error_code error;
    fs::remove_all(top_, error);
  }
  FileSystem* fs() override { return SystemFileSystem(); }
  std::string Path(const std::string& relative) override { return (top_ / relative).string(); }
  void AddFile(const std::string& relative, const std::string& bytes) override {
    std::ofstream(Path(relative), std::ios::binary) << bytes;
  }
  void AddDirectory(const std::string& relative) override {
    fs::create_directories(Path(relative));
  }
  void AddHardLink(const std::string& relative, const std::string& existing) override {
    fs::create_hard_link(Path(existing), Path(relative));
  }
  void EditFile(const std::string& relative, const std::string& bytes) override {
    std::ofstream(Path(relative), std::ios::binary | std::ios::in | std::ios::out) << bytes;
  }
  // A move the system refuses leaves both names as they were.
  void Rename(const std::string& from, const std::string& to) override {
    std::error_code refused;
    fs::rename(Path(from), Path(to), refused);
  }
  void Remove(const std::string& relative) override {
    std::error_code refused;
    fs::remove_all(Path(relative), refused);
  }
  bool Exists(const std::string& relative) override {
    std::error_code error;
    return fs::exists(fs::symlink_status(Path(relative), error));
  }
  std::string Read(const std::string& relative) override {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> Names(const std::string& relative) override {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Path(relative), error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path top_;
};

struct Ground {
  const char* name;
  GroundMaker make;
};

class ContractTest : public testing::TestWithParam<Ground> {};

TEST_P(ContractTest, EveryCaseAnswersAsTheContractSays) {
  for (const ContractCase& c : ContractCases()) {
    SCOPED_TRACE(c.name);
    std::string told = RunContractCase(c, GetParam().make);
    if (told.rfind(kNotOnThisSystem, 0) == 0) {
      std::printf("%s: %s\n", c.name, told.c_str());
      continue;
    }
    EXPECT_EQ(c.expected, told);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, ContractTest,
    testing::Values(Ground{"Memory",
                           [] { return std::unique_ptr<ContractGround>(new MemoryGround); }},
                    Ground{"Disk", [] { return std::unique_ptr<ContractGround>(new DiskGround); }}),
    [](const testing::TestParamInfo<Ground>& info) { return std::string(info.param.name); });

}  // namespace
