/*
 * Launches programs with a controlled environment and captures their standard output, and gives
 * tests the means to build, inspect and compare file trees. RunDorvane and Convert both put
 * together an argument list and hand it to RunCommand, which does the spawning, reading and
 * waiting. Runs share one state directory, made on first use, so records carry over from run to
 * run until ForgetRecords clears them. Setup steps that cannot go wrong in a working environment
 * abort the process, while most read helpers turn a failure into an empty or zero value.
 */
#include "harness.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

// "日本語のテキスト\n表示ソフト\n" in EUC-JP with LF, and in Shift_JIS with CRLF.
const char kEucText[] =
    "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8\n"
    "\xc9\xbd\xbc\xa8\xa5\xbd\xa5\xd5\xa5\xc8\n";
const char kSjisText[] =
    "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\r\n"
    "\x95\x5c\x8e\xa6\x83\x5c\x83\x74\x83\x67\r\n";

// The function-local static creates the directory on the first call and removes it at normal
// process exit, so one directory serves the whole test program.
const std::string& StateHome() {
  static TempDir home;
  return home.path();
}

// Clears both layouts StateHomeOfRunner can lead to: records directly under the state home, and
// those one level down in a per-uid directory. The per-uid directories themselves stay. A state
// home inherited through XDG_STATE_HOME is not touched.
void ForgetRecords() {
  std::error_code ec;
  fs::remove_all(StateHome() + "/dorvane", ec);
  for (const auto& entry : fs::directory_iterator(StateHome(), ec))
    fs::remove_all(entry.path() / "dorvane", ec);
}

namespace {

// Where a run as the user `setpriv --reuid=USER` names among `argv` keeps its
// records: a directory of that user's own, as its home would give it. Empty
// for a run as the caller.
std::string StateHomeOfRunner(const std::vector<std::string>& argv) {
  const std::string option = "--reuid=";
  for (const std::string& arg : argv) {
    if (arg.rfind(option, 0) != 0) continue;
    std::string user = arg.substr(option.size());
    struct passwd* entry = getpwnam(user.c_str());
    // A name without a passwd entry is taken as a number, so "--reuid=1234" gives uid 1234;
    // std::stoul throws if it is not one.
    uid_t uid = entry ? entry->pw_uid : static_cast<uid_t>(std::stoul(user));
    std::string home = StateHome() + "/" + std::to_string(uid);
    // mkdtemp makes the directory with mode 0700, which another user could not pass through to
    // reach a directory below it.
    chmod(StateHome().c_str(), 0755);
    // Fails harmlessly when an earlier run as the same user made the directory; the chown below
    // then just repeats. The group id of -1 leaves the group as it is.
    mkdir(home.c_str(), 0700);
    if (chown(home.c_str(), uid, static_cast<gid_t>(-1)) != 0) abort();
    return home;
  }
  return "";
}

}  // namespace

RunResult RunCommand(const std::vector<std::string>& argv, const std::string& extraPath) {
  std::vector<std::string> env;
  bool stateHome = false;
  for (char** e = environ; *e; ++e) {
    // The inherited PATH is left out here because a replacement is appended below; two entries
    // would leave it to the child which one counts.
    if (!extraPath.empty() && std::string(*e).rfind("PATH=", 0) == 0) continue;
    stateHome = stateHome || std::string(*e).rfind("XDG_STATE_HOME=", 0) == 0;
    env.push_back(*e);
  }
  // The records of the tests' runs stay out of the home directory.
  std::string runner = StateHomeOfRunner(argv);
  // An XDG_STATE_HOME already in the environment wins over both the shared directory and the
  // runner's own.
  if (!stateHome) env.push_back("XDG_STATE_HOME=" + (runner.empty() ? StateHome() : runner));
  if (!extraPath.empty()) {
    const char* path = getenv("PATH");
    env.push_back("PATH=" + extraPath + ":" + (path ? path : "/usr/bin:/bin"));
  }
  // These arrays hold pointers into `argv` and `env`, so neither may change from here until the
  // spawn.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  RunResult result{-1, ""};
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) abort();
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop would never see end of file. Reading to
  // the end comes before waitpid because a child that fills the pipe blocks until someone reads
  // it.
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.out.append(buffer, n);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137, as a shell would report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunDorvane(const std::vector<std::string>& args, const std::string& extraPath,
                     const std::string& cpus) {
  std::vector<std::string> argv;
  if (!cpus.empty()) argv = {"taskset", "-c", cpus};
  argv.push_back(DORVANE_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, extraPath);
}

// Picks the lowest CPU in the affinity mask: with CPUs 2 and 3 allowed, the answer is "2".
std::string OneCpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
    }
  }
  return "0";
}

// Passes no extra path, so a script from FakeConverter is not put in front of the real converter
// here. The exit status is dropped; only the output comes back.
std::string Convert(const std::vector<std::string>& options, const std::string& path) {
  std::vector<std::string> argv{"nkf"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path);
  return RunCommand(argv).out;
}

std::string ToSjis(const std::string& eucPath) {
  return Convert({"-E", "-s", "-x", "-m0"}, eucPath);
}
std::string ToEuc(const std::string& sjisPath) {
  return Convert({"-S", "-e", "-d", "-x", "-m0"}, sjisPath);
}

// DORVANE_TEST_TREES, when set, is the folder the trees go in.
TempDir::TempDir() {
  const char* trees = getenv("DORVANE_TEST_TREES");
  fs::path parent = trees ? fs::path(trees) : fs::temp_directory_path();
  std::string pattern = (parent / "dorvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
  // afterwards. It creates only the last component; the parent must exist.
  if (!mkdtemp(pattern.data())) abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // Tests make files read-only; give the owner write access back first.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The mode changes before the iterator steps into a directory, so closed directories become
    // readable in time. Symlinks are skipped because chmod would follow them to a target that may
    // lie outside the tree.
    if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as "", the same as an empty one; Exists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void SetTimes(const std::string& path, time_t seconds, long nanoseconds, time_t accessSeconds) {
  // utimensat takes the access time first and the write time second.
  struct timespec times[2] = {{accessSeconds, 0}, {seconds, nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) abort();
}

struct timespec WriteTime(const std::string& path) {
  // Zero-filled, so a path that cannot be examined gives time 0.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

struct timespec AccessTime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_atim;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string ReadQuietly(const std::string& path) {
  // O_NOATIME is for the file's owner alone; anyone else reads it plainly.
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  char buffer[8192];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0) bytes.append(buffer, n);
  if (fd >= 0) close(fd);
  return bytes;
}

void ExpectSameTimes(const std::string& a, const std::string& b) {
  EXPECT_EQ(WriteTime(a).tv_sec, WriteTime(b).tv_sec) << a;
  // Dividing drops the last two digits: 123456789 and 123456700 both become 1234567 and match.
  EXPECT_EQ(WriteTime(a).tv_nsec / 100, WriteTime(b).tv_nsec / 100) << a;
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> entries;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(e.path(), root).string();
    // is_directory follows links, so the symlink test keeps a link to a directory from getting a
    // '/'.
    entries.push_back(e.is_directory() && !e.is_symlink() ? relative + "/" : relative);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string TransferLine(const std::string& euc, const char* arrow, const std::string& sjis,
                         const std::string& eol) {
  return "\"" + euc + "\" " + arrow + " \"" + sjis + "\"" + eol;
}

std::string FailLine(const std::string& euc, const char* arrow, const std::string& sjis,
                     const std::string& reason, const std::string& eol) {
  // The reason travels in the `eol` argument, which puts it after the closing quote: `fale : "a"
  // => "b" : reason`.
  return "fale : " + TransferLine(euc, arrow, sjis, " : " + reason + eol);
}

// Empty lines are kept, and so is a last line without an ending: "b\na" gives "a", "b". `eol` must
// not be empty, or the search would never move forward.
std::vector<std::string> SortedLines(const std::string& out, const std::string& eol) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find(eol, start)) != std::string::npos; start = end + eol.size())
    lines.push_back(out.substr(start, end - start));
  if (start < out.size()) lines.push_back(out.substr(start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

void WriteScript(const std::string& dir, const std::string& name, const std::string& body) {
  std::string path = dir + "/" + name;
  WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

Trees::Trees(const std::string& top) : Trees(top, top + "/sjis") {}

// The two roots end in '/' so that euc() and sjis() can simply append a relative path; bin_ does
// not, since it serves as a PATH entry.
Trees::Trees(const std::string& top, const std::string& sjisRoot)
    : euc_(top + "/euc/"), sjis_(sjisRoot + "/"), bin_(top + "/bin") {
  MakeDirs(euc_);
  MakeDirs(sjis_);
  MakeDirs(bin_);
}

RunResult Trees::Sync(const std::string& extraPath, const std::string& cpus) const {
  return RunDorvane({euc(), sjis()}, extraPath, cpus);
}

// Only writes the script; a run has it on its PATH when the caller passes bin() as `extraPath`.
void Trees::FakeConverter(const std::string& body) const { WriteScript(bin(), "nkf", body); }

void ExpectNoTemporaryFiles(const Trees& trees) {
  for (const std::string& root : {trees.euc(), trees.sjis()}) {
    // Searches the whole relative path, so a match in a directory's name counts too.
    for (const std::string& entry : ListTree(root))
      EXPECT_EQ(std::string::npos, entry.find(".dorvane-")) << root << entry;
  }
}
