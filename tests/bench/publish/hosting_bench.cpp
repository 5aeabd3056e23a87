// Hosting speed against the usual clients on the same local servers, printed as ratios (no assertions):
// uploading large files (sftp_upload) and publishing many small pages (sftp_publish) over SFTP, FTP and FTPS,
// against OpenSSH's `sftp -b` and the `curl` tool, each doing the same work over one login.
// Each round runs both sides back to back, the side that goes first alternating, and the figures are medians
// over the rounds: a shared machine's slow moments then fall on both sides alike. `sftp` is held to the cipher
// and MAC our connection negotiated (read from the server's log), since OpenSSH would otherwise pick its own.
//   hosting_bench [--tiny] [--mb TOTAL_MB] [--files N] [--pages N] [--rounds N] [--only sftp|ftp|ftps] [--ours-only]
// --ours-only skips the peers, for a profiler watching this process alone.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <regex>

#include "publish/commands.h"
#include "tests/publish/hosting_servers.h"
#include "shell/base64.h"

using namespace tolv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tolv::testing::HostingServers;

namespace {

constexpr double kGoal = 1.10;

// Runs a shell command line with the given text on its standard input; true when it exits 0.
bool run_with_input(const std::string& cmd, const std::string& input) {
  FILE* p = ::popen((cmd + (std::getenv("TOLV_BENCH_SHOW") ? "" : " >/dev/null 2>&1")).c_str(), "w");
  if (!p) return false;
  std::fwrite(input.data(), 1, input.size(), p);
  int rc = ::pclose(p);
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

double cpu_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string load_average() {
  std::string text = tolv::testing::read_file("/proc/loadavg");
  auto cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return text.substr(0, cut);
}

// The cipher and MAC of the last session the server's log shows (client to server).
std::pair<std::string, std::string> last_cipher(const fs::path& log) {
  std::string text = tolv::testing::read_file(log);
  static const std::regex kex(R"(kex: client->server cipher: (\S+) MAC: (\S+))");
  std::pair<std::string, std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kex); it != std::sregex_iterator(); ++it)
    out = {(*it)[1].str(), (*it)[2].str()};
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One timed side of a comparison: wall and CPU time of each run, and whether every run succeeded.
struct Runs {
  std::vector<double> wall, cpu;
  bool ok = true;
};

// Runs f once into runs; `who` says whose CPU time counts (this process, or the waited-for children).
void run_timed(Runs& runs, int who, const std::function<bool()>& f) {
  double c0 = cpu_of(who);
  auto t0 = Clock::now();
  runs.ok = f() && runs.ok;
  runs.wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  runs.cpu.push_back(cpu_of(who) - c0);
}

void report(const char* side, const char* what, const char* peer, const Runs& ours, const Runs& theirs,
            const std::string& note) {
  double a = median(ours.wall), b = median(theirs.wall);
  if (theirs.wall.empty()) {
    std::printf("%-5s %-7s median of %zu: ours %6.2f s, client CPU %.2f s (peers skipped)%s\n", side, what,
                ours.wall.size(), a, median(ours.cpu), ours.ok ? "" : "  (a run failed)");
    return;
  }
  double ratio = a / std::max(b, 1e-9);
  std::printf("%-5s %-7s median of %zu alternating: ours %6.2f s  %-4s %6.2f s  ratio %.2f (goal: at most %.2f%s)"
              "  client CPU ours %.2f s  %s %.2f s%s%s\n",
              side, what, ours.wall.size(), a, peer, b, ratio, kGoal, ratio <= kGoal ? ", met" : ", NOT met",
              median(ours.cpu), peer, median(theirs.cpu), ours.ok && theirs.ok ? "" : "  (a run failed)",
              note.c_str());
}

struct Side {
  std::string name;
  std::string protocol;
  int port;
};

}  // namespace

int main(int argc, char** argv) {
  bool tiny = false;
  size_t total_mb = 512, files = 1, pages = 1000, rounds = 5;
  std::string only;
  bool ours_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tiny") tiny = true;
    if (a == "--mb" && i + 1 < argc) total_mb = std::stoul(argv[++i]);
    if (a == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
    if (a == "--pages" && i + 1 < argc) pages = std::stoul(argv[++i]);
    if (a == "--rounds" && i + 1 < argc) rounds = std::stoul(argv[++i]);
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    if (a == "--ours-only") ours_only = true;
  }
  if (tiny) total_mb = 4, files = 1, pages = 20, rounds = 1;
  files = std::max<size_t>(files, 1);
  rounds = std::max<size_t>(rounds, 1);

  auto& s = HostingServers::get();
  std::vector<Side> sides;
  if (only.empty() || only == "sftp") sides.push_back({"SFTP", "sftp", s.sshd_port()});
  if (only.empty() || only == "ftp") sides.push_back({"FTP", "ftp", s.ftp_port()});
  if (only.empty() || only == "ftps") sides.push_back({"FTPS", "ftps", s.ftps_port()});

  // The work: files of random bytes, pages of a couple of kilobytes in folders of ten, the pages also as
  // local files for the peers, as a client would have them.
  fs::create_directories(s.scratch() / "bench-local");
  std::mt19937_64 rng(1);
  size_t per_file = total_mb * 1024 * 1024 / files;
  std::vector<fs::path> big;
  for (size_t i = 0; i < files; ++i) {
    auto p = s.scratch() / "bench-local" / ("photo" + std::to_string(i) + ".bin");
    std::string bytes(per_file, '\0');
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(&bytes[k], &v, 8);
    }
    tolv::testing::write_file(p, bytes);
    big.push_back(p);
  }
  std::vector<std::pair<std::string, std::string>> page_list;  // remote path, content
  for (size_t i = 0; i < pages; ++i)
    page_list.push_back({"p" + std::to_string(i / 10) + "/page" + std::to_string(i) + ".html",
                         "<!doctype html><title>" + std::to_string(i) + "</title>" + std::string(2000, 'x')});
  auto pages_dir = s.scratch() / "bench-pages";
  fs::create_directories(pages_dir);
  std::vector<fs::path> page_files;
  for (size_t i = 0; i < page_list.size(); ++i) {
    page_files.push_back(pages_dir / ("page" + std::to_string(i) + ".html"));
    tolv::testing::write_file(page_files.back(), page_list[i].second);
  }

  // The peers get the password through their own channels: an askpass helper reading it from the
  // environment (sftp) and a config read from standard input (curl); it is never on a command line.
  ::setenv("TOLV_BENCH_PW", s.password().c_str(), 1);
  auto askpass = s.scratch() / "askpass.sh";
  tolv::testing::write_file(askpass, "#!/bin/sh\nprintf '%s\\n' \"$TOLV_BENCH_PW\"\n");
  fs::permissions(askpass, fs::perms::owner_all);

  std::printf("hosting bench: %zu file(s) of %zu MiB, %zu pages, %zu rounds; load average before %s\n", files,
              per_file >> 20, pages, rounds, load_average().c_str());
  auto remote_root = s.home() / "bench";
  auto clean = [&] {
    std::error_code ec;
    fs::remove_all(remote_root, ec);
  };
  for (const auto& side : sides) {
    shell::SftpConfig cfg{"127.0.0.1", static_cast<uint16_t>(side.port), s.user(), "bench",
                          std::optional<std::string>(side.protocol)};
    std::vector<shell::UploadFile> up;
    for (const auto& p : big) up.push_back({p.string(), "photos/" + p.filename().string()});
    std::vector<shell::PublishFile> pub;
    for (const auto& [path, content] : page_list) pub.push_back({path, tolv::shell::base64_encode(content)});
    auto ours_upload = [&] { return publish::sftp_upload(cfg, "bench", up, s.password_source()).ok(); };
    auto ours_publish = [&] { return publish::sftp_publish(cfg, pub, s.password_source()).ok(); };

    // One run of ours first, so that the server's log names the cipher and MAC it negotiated.
    clean();
    bool warm = ours_publish();
    clean();

    std::function<bool()> peer_upload, peer_publish;
    std::string note;
    const char* peer = side.protocol == "sftp" ? "sftp" : "curl";
    if (side.protocol == "sftp") {
      auto [cipher, mac] = last_cipher(s.sshd_log());
      std::string held;
      if (!cipher.empty()) held += " -c " + cipher;
      if (!mac.empty() && mac != "<implicit>") held += " -o MACs=" + mac;
      note = cipher.empty() ? "  (cipher not found in the server's log)"
                            : "  (both " + cipher + (mac == "<implicit>" ? "" : ", " + mac) + ")";
      std::string cmd = "SSH_ASKPASS=" + askpass.string() +
                        " SSH_ASKPASS_REQUIRE=force DISPLAY=none setsid sftp -q -o BatchMode=no -b - -o StrictHostKeyChecking=no "
                        "-o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no" + held + " -P " +
                        std::to_string(side.port) + " " + s.user() + "@127.0.0.1";
      std::string up_script = "-mkdir bench\n-mkdir bench/photos\n";
      for (const auto& p : big) up_script += "put " + p.string() + " bench/photos/" + p.filename().string() + "\n";
      std::string pub_script = "-mkdir bench\n";
      std::string last_dir;
      for (size_t i = 0; i < page_list.size(); ++i) {
        std::string dir = page_list[i].first.substr(0, page_list[i].first.find('/'));
        if (dir != last_dir) pub_script += "-mkdir bench/" + dir + "\n";
        last_dir = dir;
        pub_script += "put " + page_files[i].string() + " bench/" + page_list[i].first + "\n";
      }
      peer_upload = [cmd, up_script] { return run_with_input(cmd, up_script); };
      peer_publish = [cmd, pub_script] { return run_with_input(cmd, pub_script); };
    } else {
      std::string cmd = "curl -s -S --ftp-pasv --disable-epsv --ftp-create-dirs -K -";
      std::string head = "user = \"" + s.user() + ":" + s.password() + "\"\n";
      if (side.protocol == "ftps") head += "ssl-reqd\ntls-max = 1.2\ncacert = \"" + s.ca_file().string() + "\"\n";
      std::string url = "ftp://127.0.0.1:" + std::to_string(side.port) + "/bench/";
      std::string up_conf = head;
      for (const auto& p : big)
        up_conf += "upload-file = \"" + p.string() + "\"\nurl = \"" + url + "photos/" + p.filename().string() + "\"\n";
      std::string pub_conf = head;
      for (size_t i = 0; i < page_list.size(); ++i)
        pub_conf += "upload-file = \"" + page_files[i].string() + "\"\nurl = \"" + url + page_list[i].first + "\"\n";
      peer_upload = [cmd, up_conf] { return run_with_input(cmd, up_conf); };
      peer_publish = [cmd, pub_conf] { return run_with_input(cmd, pub_conf); };
    }

    Runs ours_up, peer_up, ours_pub, peer_pub;
    ours_pub.ok = warm;
    for (size_t r = 0; r < rounds; ++r) {
      auto pair = [&](Runs& ours, const std::function<bool()>& mine, Runs& theirs, const std::function<bool()>& peers) {
        auto one_ours = [&] { run_timed(ours, RUSAGE_SELF, mine); clean(); };
        auto one_peer = [&] {
          if (ours_only) return;
          run_timed(theirs, RUSAGE_CHILDREN, peers);
          clean();
        };
        if (r % 2 == 0) one_ours(), one_peer();
        else one_peer(), one_ours();
      };
      pair(ours_up, ours_upload, peer_up, peer_upload);
      pair(ours_pub, ours_publish, peer_pub, peer_publish);
    }
    report(side.name.c_str(), "upload", peer, ours_up, peer_up, note);
    report(side.name.c_str(), "publish", peer, ours_pub, peer_pub, side.protocol == "sftp" ? note : "");
    std::fflush(stdout);
  }
  std::printf("(ratio = our median time / the peer's; below 1 is faster; load average after %s)\n",
              load_average().c_str());
  return 0;
}
