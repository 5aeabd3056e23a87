// Helpers for tests that run real servers on 127.0.0.1: free ports, throwaway folders, child processes.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolv::testing {

// How long a test waits for something to happen: far above its time on one busy core, so that only a fault
// runs it out, never a slow machine.
inline constexpr std::chrono::seconds kPatience{90};

// Waits until `done` holds (checked at once, then every few milliseconds). When the deadline passes first,
// the failure says what was awaited and, from `seen`, what there was instead.
::testing::AssertionResult wait_until(const std::function<bool()>& done, const std::string& what,
                                      const std::function<std::string()>& seen = {},
                                      std::chrono::milliseconds deadline = kPatience);

// A port nobody listens on right now (bound once on 127.0.0.1 and released).
int free_port();

// True once something accepts TCP connections on 127.0.0.1:port, false after the timeout.
bool wait_for_port(int port, std::chrono::milliseconds timeout = kPatience);

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A child process started from an argument vector (no shell), in its own process group;
// killed with the group on destruction. Output goes to the given log file when one is named.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::filesystem::path& log = {},
               std::vector<std::string> extra_env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

// Runs a command line through /bin/sh and returns its exit status (test set-up only).
int run_shell(const std::string& cmd);

// Path of a program if it is installed (searching PATH and /usr/sbin), else empty.
std::string find_program(const std::string& name);

// The source and build folders. Only testsupport.cpp has them compiled in, so that every other test file
// compiles the same in any clone and a second clone's build finds it in ccache.
const char* source_dir();
const char* binary_dir();

}  // namespace tolv::testing

#define TOLV_SOURCE_DIR (::tolv::testing::source_dir())
#define TOLV_BINARY_DIR (::tolv::testing::binary_dir())
