/*
 * Supplies what tests with real servers need: waiting against a deadline, loopback ports,
 * temporary folders, child processes and small file helpers. wait_until, wait_for_port and
 * ChildProcess::stop share one polling loop, which blocks the calling thread. A server test can
 * take a port from free_port, start a ChildProcess on it and hold back with wait_for_port until it
 * accepts. Destructors do the cleaning up, so a TempDir that a child uses should be declared
 * before the child: the child is then stopped first.
 */
#include "tests/support/testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tolv::testing {

const char* source_dir() { return TOLV_SOURCE_PATH; }
const char* binary_dir() { return TOLV_BINARY_PATH; }

namespace {

// The one polling loop of the tests: true once `done` holds, false when the deadline passed first.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  auto pause = std::chrono::milliseconds(1);
  // The condition is tested before the clock, so even a zero deadline gets one check.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms: quick events cost little time and long
    // waits little CPU.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

std::string seconds_text(std::chrono::milliseconds d) {
  std::ostringstream out;
  out << static_cast<double>(d.count()) / 1000 << " s";
  return out.str();
}

}  // namespace

::testing::AssertionResult wait_until(const std::function<bool()>& done, const std::string& what,
                                      const std::function<std::string()>& seen, std::chrono::milliseconds deadline) {
  if (poll_until(done, deadline)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "waited " << seconds_text(deadline) << " for " << what;
  // Called after the deadline has passed, so it describes the state at the moment of failure.
  if (seen) failure << "; saw " << seen();
  return failure;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname below reads back which one.
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  return poll_until(
      [port] {
        // Each attempt takes a new socket, because POSIX leaves a socket's state unspecified after
        // a failed connect.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
      },
      timeout);
}

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolv-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::filesystem::path& log,
                           std::vector<std::string> extra_env) {
  // The pointers refer to strings that live until execve, which does not search PATH: argv[0] must
  // be a path, such as find_program returns.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // extra_env replaces inherited entries of the same name (getenv would see the first of two).
  std::vector<std::string> env_store;
  // Whole names are compared, so an extra PATH=x replaces PATH but leaves PATH_INFO alone.
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env_store.push_back(std::move(entry));
  }
  for (auto& e : extra_env) env_store.push_back(e);
  // Pointers are taken once env_store is complete, since a growing vector moves its strings.
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  // The child leads its own process group, which lets stop() signal its descendants too. A failed
  // execve shows up as exit status 127, not as an exception here.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (!log.empty()) {
      // Appending lets several children in turn write to one log.
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A successful waitpid reaps the child and frees its pid for reuse, so pid_ is cleared to keep
  // stop() from signalling a stranger.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // A server that doesn't end on SIGTERM within a few seconds is killed: the test is over either way.
  bool ended = poll_until(
      [this] {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == pid_;
      },
      std::chrono::seconds(5));
  if (ended) {
    pid_ = -1;
    return;
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string read_file(const std::filesystem::path& p) {
  // A file that can't be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

int run_shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  // A command ended by a signal, or one that system() couldn't start, gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string find_program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    auto p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

}  // namespace tolv::testing
