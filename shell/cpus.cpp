/*
 * Works out a processor count from the scheduler's affinity mask, then lowers it to the tightest
 * CPU quota found in the control groups. Quotas are read from small text files, and a file that is
 * missing or doesn't parse counts as no limit rather than an error. The parsing takes its text and
 * root directory as arguments, so it can run on a made-up tree.
 */
#include "shell/cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tolv::shell {

namespace {

// The whole text must be digits: an empty string, "max", "-1" or trailing characters give none.
std::optional<unsigned long long> number(std::string_view s) {
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<unsigned> whole_cpus(unsigned long long quota, unsigned long long period) {
  if (period == 0 || quota == 0) return std::nullopt;
  // Rounds up: 150000 over 100000 is 249999 / 100000 = 2, and half a processor still counts as 1.
  return unsigned(std::max<unsigned long long>(1, (quota + period - 1) / period));
}

// A file that can't be opened gives an empty string, which the number parser then rejects.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result views the caller's text, so it must be used while that text lives.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

void keep_smaller(std::optional<unsigned>& best, std::optional<unsigned> v) {
  if (v && (!best || *v < *best)) best = v;
}

}  // namespace

std::optional<unsigned> cpu_max_limit(std::string_view text) {
  text = trimmed(text);
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = number(text.substr(0, space)), period = number(text.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max": unlimited
  return whole_cpus(*quota, *period);
}

std::optional<unsigned> cgroup_cpu_limit(const std::filesystem::path& root, std::string_view proc_self_cgroup) {
  std::optional<unsigned> best;
  std::istringstream lines{std::string(proc_self_cgroup)};
  for (std::string line; std::getline(lines, line);) {
    // "0::/path" is the unified hierarchy; "4:cpu,cpuacct:/path" a v1 one holding the cpu controller.
    size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    // The leading "/" is removed because joining an absolute path would replace the base
    // directory.
    std::filesystem::path group = std::filesystem::path(line.substr(second + 1)).relative_path();
    bool v2 = controllers.empty();
    std::filesystem::path base = root;
    if (!v2) {
      bool cpu = false;
      std::istringstream names(controllers);
      // Names are compared whole, so "cpuset" or "cpuacct" alone doesn't select the line.
      for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
      if (!cpu) continue;
      base = root / controllers;
      if (!std::filesystem::exists(base)) base = root / "cpu";
    }
    // A parent's quota binds its children too, so "a/b" is read at "a/b", "a" and then the base
    // itself; the empty path ends the loop only after it was read.
    for (std::filesystem::path at = group;; at = at.parent_path()) {
      std::filesystem::path dir = base / at;
      if (v2) {
        keep_smaller(best, cpu_max_limit(read_text(dir / "cpu.max")));
      } else {
        auto quota = number(trimmed(read_text(dir / "cpu.cfs_quota_us")));  // -1: unlimited, not a number here
        auto period = number(trimmed(read_text(dir / "cpu.cfs_period_us")));
        if (quota && period) keep_smaller(best, whole_cpus(*quota, *period));
      }
      if (at.empty()) break;
    }
  }
  return best;
}

unsigned usable_cpus() {
  unsigned n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = unsigned(CPU_COUNT(&set));
  // Reached when the affinity call failed; hardware_concurrency may itself return 0 for unknown.
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  if (auto limit = cgroup_cpu_limit("/sys/fs/cgroup", read_text("/proc/self/cgroup"))) n = std::min(n, *limit);
  return std::max(1u, n);
}

}  // namespace tolv::shell
