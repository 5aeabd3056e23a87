// How many processors this process may run on, for sizing its pools of workers.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolv::shell {

// The processors the process may use: those of its CPU affinity, fewer when its control group's CPU quota
// (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over cpu.cfs_period_us) allows fewer; at least 1.
unsigned usable_cpus();

// The whole processors a cpu.max text ("max 100000", "150000 100000") allows, rounded up; none when unlimited
// or unreadable.
std::optional<unsigned> cpu_max_limit(std::string_view text);

// The smallest limit along the control group named by a /proc/self/cgroup text, from that group up to the
// root of the hierarchy mounted at root; none when no group on the way sets one.
std::optional<unsigned> cgroup_cpu_limit(const std::filesystem::path& root, std::string_view proc_self_cgroup);

}  // namespace tolv::shell
