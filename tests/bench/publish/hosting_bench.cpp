// Hosting speed against the usual clients on the same servers, printed as ratios (no assertions):
// uploading large files (sftp_upload) and publishing many small pages (sftp_publish) over SFTP, FTP and FTPS,
// against OpenSSH's `sftp` client and the `curl` tool, each doing the same work over one login.
// The SFTP upload is also timed in alternating rounds with CPU time, with `sftp` held to the cipher and MAC
// our connection negotiated (read from the server's log), since OpenSSH would otherwise pick its own.
//   hosting_bench [--tiny] [--mb TOTAL_MB] [--files N] [--pages N] [--rounds N]
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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


template <class F>
double timed(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs a shell command line with the given text on its standard input; true when it exits 0.
bool run_with_input(const std::string& cmd, const std::string& input) {
  FILE* p = ::popen((cmd + " >/dev/null 2>&1").c_str(), "w");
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

// The cipher and MAC of the last session the server's log shows (client to server).
std::pair<std::string, std::string> last_cipher(const fs::path& log) {
  std::string text = tolv::testing::read_file(log);
  static const std::regex kex(R"(kex: client->server cipher: (\S+) MAC: (\S+))");
  std::pair<std::string, std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kex); it != std::sregex_iterator(); ++it)
    out = {(*it)[1].str(), (*it)[2].str()};
  return out;
}

struct Work {
  std::vector<fs::path> big;  // local files to upload
  std::vector<std::pair<std::string, std::string>> pages;  // remote path, content
};

struct Side {
  std::string name;
  std::string protocol;
  int port;
};

}  // namespace

int main(int argc, char** argv) {
  bool tiny = false;
  size_t total_mb = 1024, files = 16, pages = 1000, rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tiny") tiny = true;
    if (a == "--mb" && i + 1 < argc) total_mb = std::stoul(argv[++i]);
    if (a == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
    if (a == "--pages" && i + 1 < argc) pages = std::stoul(argv[++i]);
    if (a == "--rounds" && i + 1 < argc) rounds = std::stoul(argv[++i]);
  }
  if (tiny) total_mb = 4, files = 2, pages = 20, rounds = 1;

  auto& s = HostingServers::get();
  Side sides[] = {{"SFTP", "sftp", s.sshd_port()}, {"FTP", "ftp", s.ftp_port()}, {"FTPS", "ftps", s.ftps_port()}};

  // The work: files of random bytes, pages of a couple of kilobytes in folders of ten.
  Work w;
  fs::create_directories(s.scratch() / "bench-local");
  std::mt19937_64 rng(1);
  size_t per_file = total_mb * 1024 * 1024 / files;
  for (size_t i = 0; i < files; ++i) {
    auto p = s.scratch() / "bench-local" / ("photo" + std::to_string(i) + ".bin");
    std::string bytes(per_file, '\0');
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(&bytes[k], &v, 8);
    }
    tolv::testing::write_file(p, bytes);
    w.big.push_back(p);
  }
  for (size_t i = 0; i < pages; ++i)
    w.pages.push_back({"p" + std::to_string(i / 10) + "/page" + std::to_string(i) + ".html",
                       "<!doctype html><title>" + std::to_string(i) + "</title>" + std::string(2000, 'x')});

  // The peers get the password through their own channels: an askpass helper reading it from the
  // environment (sftp) and a config read from standard input (curl); it is never on a command line.
  ::setenv("TOLV_BENCH_PW", s.password().c_str(), 1);
  auto askpass = s.scratch() / "askpass.sh";
  tolv::testing::write_file(askpass, "#!/bin/sh\nprintf '%s\\n' \"$TOLV_BENCH_PW\"\n");
  fs::permissions(askpass, fs::perms::owner_all);

  std::printf("hosting bench: %zu files of %zu MiB, %zu pages\n", files, per_file >> 20, pages);
  for (const auto& side : sides) {
    auto remote_root = s.home() / "bench";
    auto clean = [&] {
      std::error_code ec;
      fs::remove_all(remote_root, ec);
    };
    shell::SftpConfig cfg{"127.0.0.1", static_cast<uint16_t>(side.port), s.user(), "bench",
                          std::optional<std::string>(side.protocol)};

    // Ours.
    clean();
    std::vector<shell::UploadFile> up;
    for (const auto& p : w.big) up.push_back({p.string(), "photos/" + p.filename().string()});
    bool ok = true;
    auto ours_upload = [&] { ok = publish::sftp_upload(cfg, "bench", up, s.password_source()).ok() && ok; };
    double ours_up = timed(ours_upload);
    clean();
    std::vector<shell::PublishFile> pub;
    for (const auto& [path, content] : w.pages) pub.push_back({path, tolv::shell::base64_encode(content)});
    double ours_pub = timed([&] { ok = publish::sftp_publish(cfg, pub, s.password_source()).ok() && ok; });
    clean();

    // The peer, over one login each time.
    double peer_up = 0, peer_pub = 0;
    bool peer_ok = true;
    std::string same_cipher;
    if (side.protocol == "sftp") {
      auto [cipher, mac] = last_cipher(s.sshd_log());
      std::string held;
      if (!cipher.empty()) held += " -c " + cipher;
      if (!mac.empty() && mac != "<implicit>") held += " -o MACs=" + mac;
      same_cipher = cipher.empty() ? "  (cipher not found in the server's log)"
                                   : "  (both " + cipher + (mac == "<implicit>" ? "" : ", " + mac) + ")";
      std::string cmd = "SSH_ASKPASS=" + askpass.string() +
                        " SSH_ASKPASS_REQUIRE=force DISPLAY=none setsid sftp -q -o StrictHostKeyChecking=no "
                        "-o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no" + held + " -P " +
                        std::to_string(side.port) + " " + s.user() + "@127.0.0.1";
      std::string script = "-mkdir bench\n-mkdir bench/photos\n";
      for (const auto& p : w.big) script += "put " + p.string() + " bench/photos/" + p.filename().string() + "\n";
      auto peer_upload = [&] { peer_ok = run_with_input(cmd, script) && peer_ok; };
      peer_up = timed(peer_upload);
      clean();
      // Alternating rounds, keeping each side's least wall and CPU time; the client's own CPU only (ours is
      // this process, the peer's is sftp and its ssh), as the server's share is the same work for both.
      double best_ours = ours_up, best_peer = peer_up, cpu_ours = 1e300, cpu_peer = 1e300;
      for (size_t r = 0; r < rounds; ++r) {
        double c0 = cpu_of(RUSAGE_SELF);
        best_ours = std::min(best_ours, timed(ours_upload));
        cpu_ours = std::min(cpu_ours, cpu_of(RUSAGE_SELF) - c0);
        clean();
        c0 = cpu_of(RUSAGE_CHILDREN);
        best_peer = std::min(best_peer, timed(peer_upload));
        cpu_peer = std::min(cpu_peer, cpu_of(RUSAGE_CHILDREN) - c0);
        clean();
      }
      if (rounds > 0)
        std::printf("SFTP  upload, least of %zu alternating rounds: ours %.2f s  sftp %.2f s  ratio %.2f; "
                    "client CPU ours %.2f s  sftp+ssh %.2f s  ratio %.2f%s\n",
                    rounds, best_ours, best_peer, best_ours / std::max(best_peer, 1e-9), cpu_ours, cpu_peer,
                    cpu_ours / std::max(cpu_peer, 1e-9), same_cipher.c_str());
      // The pages from local files, as a client would have them.
      auto pages_dir = s.scratch() / "bench-pages";
      fs::create_directories(pages_dir);
      script = "-mkdir bench\n";
      std::string last_dir;
      for (size_t i = 0; i < w.pages.size(); ++i) {
        auto local = pages_dir / ("page" + std::to_string(i) + ".html");
        tolv::testing::write_file(local, w.pages[i].second);
        std::string dir = w.pages[i].first.substr(0, w.pages[i].first.find('/'));
        if (dir != last_dir) script += "-mkdir bench/" + dir + "\n";
        last_dir = dir;
        script += "put " + local.string() + " bench/" + w.pages[i].first + "\n";
      }
      peer_pub = timed([&] { peer_ok = run_with_input(cmd, script) && peer_ok; });
    } else {
      std::string cmd = "curl -s -S --ftp-pasv --disable-epsv --ftp-create-dirs -K -";
      std::string head = "user = \"" + s.user() + ":" + s.password() + "\"\n";
      if (side.protocol == "ftps") head += "ssl-reqd\ntls-max = 1.2\ncacert = \"" + s.ca_file().string() + "\"\n";
      std::string url = "ftp://127.0.0.1:" + std::to_string(side.port) + "/bench/";
      std::string conf = head;
      for (const auto& p : w.big)
        conf += "upload-file = \"" + p.string() + "\"\nurl = \"" + url + "photos/" + p.filename().string() + "\"\n";
      peer_up = timed([&] { peer_ok = run_with_input(cmd, conf) && peer_ok; });
      clean();
      auto pages_dir = s.scratch() / "bench-pages";
      fs::create_directories(pages_dir);
      conf = head;
      for (size_t i = 0; i < w.pages.size(); ++i) {
        auto local = pages_dir / ("page" + std::to_string(i) + ".html");
        tolv::testing::write_file(local, w.pages[i].second);
        conf += "upload-file = \"" + local.string() + "\"\nurl = \"" + url + w.pages[i].first + "\"\n";
      }
      peer_pub = timed([&] { peer_ok = run_with_input(cmd, conf) && peer_ok; });
    }
    clean();
    const char* peer = side.protocol == "sftp" ? "sftp" : "curl";
    std::printf("%-5s upload  ours %7.2f s  %-4s %7.2f s  ratio %.2f%s%s\n", side.name.c_str(), ours_up, peer,
                peer_up, ours_up / std::max(peer_up, 1e-9), ok && peer_ok ? "" : "  (a run failed)",
                same_cipher.c_str());
    std::printf("%-5s publish ours %7.2f s  %-4s %7.2f s  ratio %.2f%s\n", side.name.c_str(), ours_pub, peer,
                peer_pub, ours_pub / std::max(peer_pub, 1e-9), ok && peer_ok ? "" : "  (a run failed)");
  }
  std::printf("(ratio = our time / the peer's time; below 1 is faster)\n");
  return 0;
}
