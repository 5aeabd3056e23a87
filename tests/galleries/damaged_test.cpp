// Small damaged photos whose headers declare large pictures (tests/galleries/make_damaged.py), each resized
// through the command runner's resize_images in a process of its own, as the window hands a delivery's photos
// over: every one is refused as damaged and leaves no picture. What each cost over the runner's own start (a
// small sound photo resized the same way) is printed; the memory is also held to a ceiling, time is not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/command.h"
#include "tests/galleries/photo_fixtures.h"

extern char** environ;

namespace fs = std::filesystem;
using photo_fixtures::gradient;
using photo_fixtures::write_jpeg;
using tolv::shell::Json;
using tolv::testing::TempDir;

namespace {

struct RunnerCall {
  Json answer;
  double seconds = 0;
  double peak_mb = 0;
};

// One call of the runner: the request on its standard input, its last line read back as the answer.
RunnerCall run_runner(const Json& request, const fs::path& home) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> env_store = {"XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string()};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_", 4) != 0) env.push_back(*e);
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::string runner = std::string(TOLV_BINARY_DIR) + "/tolv-command-runner";
  char* argv[] = {runner.data(), nullptr};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, runner.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    ADD_FAILURE() << "the command runner " << runner << " didn't start";
    return {};
  }
  std::string text = request.dump();
  if (write(in[1], text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "request not written";
  close(in[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  RunnerCall r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_mb = ru.ru_maxrss / 1024.0;
  while (!got.empty() && got.back() == '\n') got.pop_back();
  size_t last = got.rfind('\n');
  r.answer = Json::parse(last == std::string::npos ? got : got.substr(last + 1), nullptr, false);
  return r;
}

Json resize_request(const fs::path& photo, bool full) {
  return Json{{"cmd", "resize_images"},
              {"args",
               {{"job", "damaged"},
                {"items", Json::array({Json{{"src", photo.string()}, {"key", "k"}}})},
                {"largePx", 1600},
                {"thumbPx", 1200},
                {"full", full},
                {"watermark", nullptr}}}};
}

// Every picture the runner wrote under its folder.
std::vector<std::string> pictures_under(const fs::path& home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".jpg") found.push_back(it->path().string());
  return found;
}

}  // namespace

TEST(DamagedPhotos, EachIsRefusedAsDamagedThroughTheRunnerAndLeavesNoPicture) {
  TempDir fixtures, sound;
  std::string make = "python3 " + std::string(TOLV_SOURCE_DIR) + "/tests/galleries/make_damaged.py " +
                     fixtures.path().string();
  ASSERT_EQ(tolv::testing::run_shell(make), 0) << make;
  write_jpeg(sound / "sound.jpg", gradient(32, 24), 90);

  // The runner's own start: the same call on a small sound photo.
  TempDir control_home;
  RunnerCall control = run_runner(resize_request(sound / "sound.jpg", false), control_home.path());
  ASSERT_TRUE(control.answer.value("ok", false)) << control.answer.dump();
  std::printf("runner's start (a %ju-byte sound photo): %.3f s, %.1f MB\n",
              uintmax_t(fs::file_size(sound / "sound.jpg")), control.seconds, control.peak_mb);

  // What each refusal names, by the file name's start.
  const std::pair<const char*, const char*> because[] = {
      {"tiff-unknown", "coding (number 39999) isn't one this program reads"},
      {"tiff", "the TIFF file is damaged"},
      {"png", "the PNG file is damaged"},
      {"jpeg", "the JPEG file is damaged"},
      {"webp", "the WebP file is damaged"},
      // A .heic the decoder refuses gets the export-as-JPEG advice in place of the decoder's words.
      {"heic", "HEIC photos aren't supported"},
  };
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fixtures.path())) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 17u);
  for (const fs::path& file : files) {
    std::string name = file.filename().string();
    SCOPED_TRACE(name);
    ASSERT_LT(fs::file_size(file), 1u << 20);
    std::string expected;
    for (const auto& [prefix, text] : because)
      if (expected.empty() && name.rfind(prefix, 0) == 0) expected = text;
    // The web copy alone, and with the full-size copy a download gallery adds.
    for (bool full : {false, true}) {
      TempDir home;
      RunnerCall r = run_runner(resize_request(file, full), home.path());
      ASSERT_FALSE(r.answer.is_discarded());
      EXPECT_FALSE(r.answer.value("ok", true)) << r.answer.dump();
      std::string error = r.answer.value("error", "");
      EXPECT_EQ(error.rfind("Couldn't resize " + file.string() + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(expected), std::string::npos) << error;
      EXPECT_TRUE(pictures_under(home.path()).empty());
      double over = r.peak_mb - control.peak_mb;
      std::printf("%-55s %5ju bytes%s: refused in %.3f s, %.1f MB peak, %+.1f MB over the runner's start\n",
                  name.c_str(), uintmax_t(fs::file_size(file)), full ? " (with full size)" : "", r.seconds,
                  r.peak_mb, over);
      EXPECT_LT(over, 64.0);
    }
  }
}
