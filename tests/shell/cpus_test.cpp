/*
 * Checks how many processors the process may use, as read from cgroup quotas and from the thread's
 * affinity, and that a Runtime sizes its workers by that count. The cgroup functions take their
 * text and root directory as arguments, so a temporary tree stands in for the system's. The
 * affinity test changes the real mask of its thread and must put it back.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "shell/cpus.h"
#include "shell/runtime.h"
#include "tests/support/testsupport.h"

using namespace tolv::shell;

TEST(Cpus, QuotaTextsGiveWholeProcessorsRoundedUp) {
  // Each text is a quota and a period: 150000 / 100000 is 1.5 and gives 2, 50000 / 100000 gives 1.
  // "max", a zero quota, a missing period or a non-number means no limit, never a limit of 0.
  struct Case {
    const char* text;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u},
      {"50000 100000", 1u},           {"", std::nullopt},      {"100000", std::nullopt},
      {"0 100000", std::nullopt},     {"x 100000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_max_limit(c.text), c.cpus) << c.text;
}

TEST(Cpus, TheSmallestLimitAlongTheGroupCounts) {
  tolv::testing::TempDir dir;
  const std::filesystem::path root = dir / "cgroup";
  std::filesystem::create_directories(root / "app.slice/run.scope");
  tolv::testing::write_file(root / "cpu.max", "max 100000\n");
  tolv::testing::write_file(root / "app.slice/cpu.max", "300000 100000\n");
  tolv::testing::write_file(root / "app.slice/run.scope/cpu.max", "max 100000\n");
  // The group itself says "max"; the 3 comes from its parent app.slice (300000 / 100000), so the
  // ancestors have to be read too.
  EXPECT_EQ(cgroup_cpu_limit(root, "0::/app.slice/run.scope\n"), 3u);
  EXPECT_EQ(cgroup_cpu_limit(root, "0::/\n"), std::nullopt);
  EXPECT_EQ(cgroup_cpu_limit(root, "0::/elsewhere\n"), std::nullopt);

  // A v1 hierarchy mounted under the cpu controller's names.
  std::filesystem::create_directories(root / "cpu,cpuacct/job");
  // Version 1 keeps quota and period in separate files: 250000 / 100000 is 2.5, so 3. The parent's
  // -1 means no quota and must not win as the smallest number.
  tolv::testing::write_file(root / "cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n");
  tolv::testing::write_file(root / "cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
  tolv::testing::write_file(root / "cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  tolv::testing::write_file(root / "cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  // Only the line listing the cpu controller leads to the quota; the memory line has the same path
  // but does not count, as the next check shows.
  EXPECT_EQ(cgroup_cpu_limit(root, "4:memory:/job\n2:cpu,cpuacct:/job\n0::/\n"), 3u);
  EXPECT_EQ(cgroup_cpu_limit(root, "4:memory:/job\n"), std::nullopt);
}

// The pools size themselves by the processors this process may use, not by the machine's.
TEST(Cpus, AffinityBoundsTheCountAndTheRuntimesWorkers) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 4) GTEST_SKIP() << "needs a machine of 4 processors or more";
  // Processor 0 may be outside the allowed set, so the first permitted one is taken.
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_cpus(), 1u);
  std::atomic<int> running = 0, most = 0, done = 0;
  {
    Runtime rt;  // threads made here take this thread's affinity
    for (int i = 0; i < 8; ++i)
      rt.spawn([&](uint64_t) {
        int now = ++running;
        int seen = most.load();
        // Raises most to the peak of running. A failed exchange reloads seen, so the loop ends
        // once the stored peak is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // A fixed wait on purpose: it gives more workers, were there any, the time to start a task beside this.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --running;
        ++done;
      });
    // A failed EXPECT goes on, so the affinity is still restored below; an ASSERT would return
    // first.
    EXPECT_TRUE(tolv::testing::wait_until([&] { return done == 8; }, "the 8 tasks to finish",
                                          [&] { return std::to_string(done) + " finished"; }));
  }
  sched_setaffinity(0, sizeof before, &before);
  EXPECT_EQ(most, 2) << "the runtime keeps two workers at least, and no more on one processor";
  EXPECT_LE(usable_cpus(), unsigned(CPU_COUNT(&before)));
}
