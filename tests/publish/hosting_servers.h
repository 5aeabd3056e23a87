// Real hosting servers for the publish tests, started on free ports on 127.0.0.1 on first use and stopped
// with the test process: OpenSSH sshd (SFTP, plain and chrooted), vsftpd and Pure-FTPd (chrooted) for plain
// FTP and for FTPS with TLS required. They serve one throwaway local user whose random password exists only in memory.
#pragma once
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "publish/sftp.h"
#include "tests/support/testsupport.h"

namespace tolv::testing {

namespace fs = std::filesystem;

// Fills the @KEY@ marks of a file under tests/servers; with PORT mapped to 2200, each @PORT@
// becomes 2200. Marks without an entry in values stay in the text. An empty file counts as
// missing, so a wrong name fails here and not later as a server with an empty config.
inline std::string fill_template(const std::string& name, const std::map<std::string, std::string>& values) {
  std::string text = read_file(fs::path(TOLV_SOURCE_DIR) / "tests/servers" / name);
  if (text.empty()) throw std::runtime_error("missing template " + name);
  for (const auto& [key, value] : values) {
    std::string mark = "@" + key + "@";
    // The search starts again from the front after each replacement, so a value must not contain
    // its own mark, or the loop would not end.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
}

// useradd, chpasswd and userdel lock the account files; parallel test processes take turns.
inline int with_account_lock(const std::string& cmd, const std::string& input = {}) {
  FILE* p = ::popen(("flock /tmp/tolv-test-accounts.lock " + cmd + " >/dev/null 2>&1").c_str(), "w");
  if (!p) return -1;
  if (!input.empty()) std::fwrite(input.data(), 1, input.size(), p);
  int rc = ::pclose(p);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// One set of servers for the whole test process. The constructor makes what they share (account,
// folders, host key, certificates); each port method then starts its server on the first call and
// answers the same port afterwards. Configs, logs and keys lie in root_, while the chroot jail is
// outside it.
class HostingServers {
 public:
  // The local static is built on the first call and destroyed at normal process exit, which is
  // what runs the clean-up in the destructor. If the constructor throws, the next call tries it
  // again.
  static HostingServers& get() {
    static HostingServers s;
    return s;
  }

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  fs::path home() const { return root_.path() / "home"; }
  // A chrooted login sees jail_ as its root, so this folder is /www to the client.
  fs::path jail_www() const { return jail_ / "www"; }
  fs::path ca_file() const { return root_.path() / "ca.pem"; }
  fs::path other_ca_file() const { return root_.path() / "other-ca.pem"; }
  // Lies under the folder that the constructor exports as XDG_CONFIG_HOME.
  fs::path known_hosts() const { return root_.path() / "config" / "com.brenvoldt.tolvandreksa" / "known_hosts"; }
  fs::path scratch() const { return root_.path(); }

  // The callback holds its own copy of the password, so it doesn't refer back to this object. It
  // can be called repeatedly and answers the same password.
  publish::PasswordSource password_source() const {
    std::string pw = password_;
    return [pw] { return Result<std::optional<std::string>>(std::optional<std::string>(pw)); };
  }

  // Uses the same host key and the same log file as the chrooted sshd below; the two differ in
  // port and in the extra config line.
  int sshd_port() { return start_sshd(sshd_, sshd_port_, host_key_, ""); }
  int sshd_chroot_port() {
    return start_sshd(sshd_chroot_, sshd_chroot_port_, host_key_, "ChrootDirectory " + jail_.string());
  }
  int ftp_port() { return start_vsftpd(ftp_, ftp_port_, false); }
  int ftps_port() { return start_vsftpd(ftps_, ftps_port_, true); }
  // vsftpd with implicit TLS (TLS from the first byte, as on port 990).
  int ftps_implicit_port() { return start_vsftpd(ftps_implicit_, ftps_implicit_port_, true, "server.pem", true); }
  // An sshd that runs the external sftp-server through the account's shell, for an account whose shell is
  // /bin/false: the login works and the subsystem ends at once.
  int sshd_false_shell_port() {
    // A running server is reused, so the account and config below are made on the first call.
    if (sshd_false_) return sshd_false_port_;
    // user_ has /bin/sh, so this case needs an account of its own. It gets the same password,
    // which lets password_source() serve both. A non-empty false_user_ also tells the destructor
    // to delete the account.
    if (false_user_.empty()) {
      false_user_ = "tolvf" + std::to_string(::getpid());
      if (with_account_lock("useradd -M -d " + home().string() + " -s /bin/false " + false_user_) != 0)
        throw std::runtime_error("useradd failed");
      if (with_account_lock("chpasswd", false_user_ + ":" + password_ + "\n") != 0) throw std::runtime_error("chpasswd");
    }
    // spawn_sshd isn't used here because it writes user_ and the built-in internal-sftp into the
    // config, and this case needs the other account and an external program.
    sshd_false_port_ = free_port();
    auto conf = root_.path() / "sshd-false-shell.conf";
    write_file(conf, fill_template("sshd/sshd_config.in", {{"PORT", std::to_string(sshd_false_port_)},
                                                           {"HOSTKEY", host_key_.string()},
                                                           {"USER", false_user_},
                                                           {"SFTP", "Subsystem sftp /usr/lib/openssh/sftp-server"},
                                                           {"EXTRA", ""}}));
    auto log = root_.path() / "sshd-false-shell.log";
    // -D keeps sshd in the foreground, so the ChildProcess holds the server itself and not a
    // parent that exits at once; -e sends its messages to stderr instead of the system log.
    sshd_false_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{find_program("sshd"), "-D", "-e", "-f", conf.string()}, log);
    // Returning before the port answers would let the first test connect too early. The log goes
    // into the exception because it usually holds the reason.
    if (!wait_for_port(sshd_false_port_)) throw std::runtime_error("sshd did not start: " + read_file(log));
    return sshd_false_port_;
  }
  // Empty until sshd_false_shell_port() has been called.
  const std::string& false_shell_user() const { return false_user_; }
  // Pure-FTPd (unpacked into the build folder by scripts/setup), every login chrooted to its home folder.
  int pure_ftp_port() { return start_pure_ftpd(pure_ftp_, pure_ftp_port_, false); }
  int pure_ftps_port() { return start_pure_ftpd(pure_ftps_, pure_ftps_port_, true); }
  // Its transfer log, in the common log format: "GET /path" 200 <bytes sent>.
  fs::path pure_transfer_log(bool tls) const { return root_.path() / (tls ? "pure-ftpd-tls-xfer.log" : "pure-ftpd-xfer.log"); }

  // An FTPS vsftpd that shows another certificate of make_ca.sh's ("expired.pem", "wrong-name.pem").
  int ftps_port_with(const std::string& cert) {
    // The first use of a certificate name inserts an empty pointer and port 0, and start_vsftpd
    // fills both through these references. A std::map keeps its elements in place, so later names
    // don't disturb them.
    auto& [proc, port] = other_ftps_[cert];
    return start_vsftpd(proc, port, true, cert);
  }
  // tests/servers/ftp/scripted.py with the given --auth answer.
  int scripted_ftp_port(const std::string& auth) {
    // One process per --auth answer, kept in the map like the certificates above.
    auto& [proc, port] = scripted_[auth];
    if (proc) return port;
    port = free_port();
    proc = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (fs::path(TOLV_SOURCE_DIR) / "tests/servers/ftp/scripted.py").string(), "--port",
        std::to_string(port), "--auth", auth});
    if (!wait_for_port(port)) throw std::runtime_error("scripted.py did not start");
    return port;
  }

  // An sshd of its own (for host-key changes), on the given port with the given key; its log in log.
  std::unique_ptr<ChildProcess> spawn_sshd(int port, const fs::path& key, const fs::path& log,
                                           const std::string& extra = "") {
    // Port and key name are both in the file name, so a second server on the same port with
    // another key gets its own config: port 2200 with host_ed25519 gives
    // sshd-2200-host_ed25519.conf.
    auto conf = root_.path() / ("sshd-" + std::to_string(port) + "-" + key.filename().string() + ".conf");
    // internal-sftp runs inside sshd, so a chrooted login needs no programs or libraries in its
    // jail. ForceCommand keeps the login from getting a shell.
    write_file(conf, fill_template("sshd/sshd_config.in", {{"PORT", std::to_string(port)},
                                                           {"HOSTKEY", key.string()},
                                                           {"USER", user_},
                                                           {"SFTP", "Subsystem sftp internal-sftp\nForceCommand internal-sftp"},
                                                           {"EXTRA", extra}}));
    auto p = std::make_unique<ChildProcess>(
        std::vector<std::string>{find_program("sshd"), "-D", "-e", "-f", conf.string()}, log);
    if (!wait_for_port(port)) throw std::runtime_error("sshd did not start: " + read_file(log));
    // The caller owns the process; this class keeps no record of it unless start_sshd stores it.
    return p;
  }

  // The name must be new in root_, as ssh-keygen asks before it overwrites a file. The empty
  // passphrase lets sshd load the key unattended.
  fs::path new_host_key(const std::string& name) {
    auto key = root_.path() / name;
    if (run_shell("ssh-keygen -q -t ed25519 -N '' -f " + key.string()) != 0) throw std::runtime_error("ssh-keygen");
    return key;
  }

  // Hands top and what lies below it to the server's user. lchown changes a link itself and not
  // its target, and the iterator doesn't descend into linked folders, so nothing outside top
  // changes owner.
  void give_to_user(const fs::path& top) const {
    passwd* pw = ::getpwnam(user_.c_str());
    if (!pw) return;
    ::lchown(top.c_str(), pw->pw_uid, pw->pw_gid);
    for (auto& e : fs::recursive_directory_iterator(top)) ::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
  }

  fs::path sshd_log() const { return root_.path() / "sshd.log"; }
  // vsftpd's transfer log ("OK DOWNLOAD: Client …, "/path", 15 bytes, …" per transfer).
  fs::path ftp_transfer_log(bool tls) const { return root_.path() / (tls ? "vsftpd-tls-xfer.log" : "vsftpd-xfer.log"); }

 private:
  // The order matters: programs are checked before anything is made on the machine, folders exist
  // before the account that names one as its home, and the account exists before files are given
  // to it.
  HostingServers() {
    for (auto prog : {"sshd", "vsftpd", "ssh-keygen", "openssl", "useradd", "chpasswd", "flock"})
      if (find_program(prog).empty()) throw std::runtime_error(std::string("missing program ") + prog);
    ::chmod(root_.path().c_str(), 0755);
    remove_stale_users();
    // The process id keeps parallel test processes apart and lets remove_stale_users() tell
    // whether the owner still runs.
    user_ = "tolvh" + std::to_string(::getpid());
    std::random_device rd;
    // 24 lower-case letters, 24 capitals and 8 digits make the 56 of the modulus below. There is
    // no colon or newline among them, which chpasswd takes as separators.
    const char* alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int i = 0; i < 20; ++i) password_ += alphabet[rd() % 56];

    // sshd chroots only into a path whose every component is root's and not writable by others: not /tmp.
    jail_ = fs::path("/srv") / ("tolv-jail-" + std::to_string(::getpid()));
    // useradd gets -M and so makes no home folder; it is made here and changes owner once the
    // account's ids are known.
    fs::create_directories(home());
    fs::create_directories(jail_www());
    ::chmod(jail_.c_str(), 0755);
    fs::create_directories(root_.path() / "empty");
    if (with_account_lock("useradd -M -d " + home().string() + " -s /bin/sh " + user_) != 0)
      throw std::runtime_error("useradd failed");
    // The destructor deletes the account only when this is set.
    created_user_ = true;
    if (with_account_lock("chpasswd", user_ + ":" + password_ + "\n") != 0) throw std::runtime_error("chpasswd");
    // The ids are needed to give away home() and jail_www(). jail_ itself keeps its owner, as the
    // chroot rule above demands.
    passwd* pw = ::getpwnam(user_.c_str());
    if (!pw) throw std::runtime_error("no passwd entry");
    ::chown(home().c_str(), pw->pw_uid, pw->pw_gid);
    ::chown(jail_www().c_str(), pw->pw_uid, pw->pw_gid);

    ::mkdir("/run/sshd", 0755);
    host_key_ = new_host_key("host_ed25519");
    // The script gets root_ as its target folder, where the TLS servers later look for server.pem
    // and server.key. The two variables exported after it apply to the whole test process, so they
    // have to be set before client code looks them up.
    if (run_shell(fs::path(TOLV_SOURCE_DIR).string() + "/tests/servers/make_ca.sh " + root_.path().string()) != 0)
      throw std::runtime_error("make_ca.sh failed");
    ::setenv("SSL_CERT_FILE", ca_file().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
  }

  // Servers go before the accounts they serve, because userdel refuses an account that still has
  // running processes. root_ is a member and so outlives this body, which keeps configs and logs
  // in place while the servers stop.
  ~HostingServers() {
    sshd_.reset();
    sshd_chroot_.reset();
    sshd_false_.reset();
    ftps_implicit_.reset();
    if (!false_user_.empty()) with_account_lock("userdel " + false_user_);
    ftp_.reset();
    ftps_.reset();
    pure_ftp_.reset();
    pure_ftps_.reset();
    other_ftps_.clear();
    scripted_.clear();
    if (created_user_) with_account_lock("userdel " + user_);
    // With an error_code a failed removal doesn't throw, which from a destructor would end the
    // process.
    std::error_code ec;
    if (!jail_.empty()) fs::remove_all(jail_, ec);
  }

  // Users left behind by test processes that died before their clean-up.
  static void remove_stale_users() {
    // The names are collected first and deleted afterwards, because userdel rewrites the file
    // being read here.
    std::ifstream in("/etc/passwd");
    std::string line;
    std::vector<std::string> stale;
    while (std::getline(in, line)) {
      std::smatch m;
      // Signal 0 sends nothing and just tests whether the process can be found. A line starting
      // with "tolvh4242:" yields 4242, which is stale if no process 4242 answers.
      if (std::regex_search(line, m, std::regex("^tolv[hf]([0-9]+):")) && ::kill(std::stoi(m[1]), 0) != 0)
        stale.push_back(m[1].str());
    }
    // A process may have left one account or both, so both names are tried and a failing userdel
    // is ignored. That also makes an id listed twice harmless.
    for (const auto& pid : stale) {
      with_account_lock("userdel tolvh" + pid);
      with_account_lock("userdel tolvf" + pid);
      std::error_code ec;
      fs::remove_all(fs::path("/srv") / ("tolv-jail-" + pid), ec);
    }
  }

  // proc and port are the caller's members. If spawn_sshd throws, proc stays null and the next
  // call tries again on a new port.
  int start_sshd(std::unique_ptr<ChildProcess>& proc, int& port, const fs::path& key, const std::string& extra) {
    if (!proc) {
      port = free_port();
      proc = spawn_sshd(port, key, sshd_log(), extra);
    }
    return port;
  }

  int start_vsftpd(std::unique_ptr<ChildProcess>& proc, int& port, bool tls, const std::string& cert = "server.pem",
                   bool implicit = false) {
    if (proc) return port;
    port = free_port();
    std::random_device rd;
    // The passive range starts between 30000 and 59999 and spans 101 ports, for instance 42345 to
    // 42445. The random start makes it unlikely that servers running side by side share ports.
    int pasv = 30000 + static_cast<int>(rd() % 30000);
    std::string extra;
    // Whatever certificate is chosen, the key is server.key, so each certificate passed in must
    // have been issued for that key.
    if (tls)
      extra = fill_template("vsftpd/tls.conf.in", {{"CERT", (root_.path() / cert).string()},
                                                  {"KEY", (root_.path() / "server.key").string()}}) +
              (implicit ? "implicit_ssl=YES\n" : "");
    // Keeps the files of the variants apart: expired.pem gives vsftpd-tls-expired.pem.conf,
    // implicit TLS gives vsftpd-tls-implicit.conf. The transfer log carries no tag, so the TLS
    // variants share one.
    const std::string tag = (cert == "server.pem" ? "" : "-" + cert) + (implicit ? "-implicit" : "");
    auto conf = root_.path() / ((tls ? "vsftpd-tls" : "vsftpd") + tag + ".conf");
    write_file(conf, fill_template("vsftpd/vsftpd.conf.in", {{"PORT", std::to_string(port)},
                                                            {"PASV_MIN", std::to_string(pasv)},
                                                            {"PASV_MAX", std::to_string(pasv + 100)},
                                                            {"EMPTY", (root_.path() / "empty").string()},
                                                            {"XFERLOG", ftp_transfer_log(tls).string()},
                                                            {"EXTRA", extra}}));
    auto log = root_.path() / ((tls ? "vsftpd-tls" : "vsftpd") + tag + ".log");
    proc = std::make_unique<ChildProcess>(std::vector<std::string>{find_program("vsftpd"), conf.string()}, log);
    if (!wait_for_port(port)) throw std::runtime_error("vsftpd did not start: " + read_file(log));
    return port;
  }

  int start_pure_ftpd(std::unique_ptr<ChildProcess>& proc, int& port, bool tls) {
    if (proc) return port;
    const fs::path program = fs::path(TOLV_BINARY_DIR) / "unpacked/pure-ftpd/usr/sbin/pure-ftpd";
    if (!fs::exists(program)) throw std::runtime_error(program.string() + " is missing: run scripts/setup");
    port = free_port();
    std::random_device rd;
    int pasv = 30000 + static_cast<int>(rd() % 30000);
    // Local accounts log in (-l unix), anonymous ones don't (-E), and each login is confined to
    // its home (-A). -Y 2 turns away sessions without TLS, 0 switches TLS off.
    std::vector<std::string> argv = {program.string(), "-S", "127.0.0.1," + std::to_string(port), "-l", "unix", "-E", "-A",
                                     "-H", "-u", "100", "-p", std::to_string(pasv) + ":" + std::to_string(pasv + 100),
                                     "-O", "clf:" + pure_transfer_log(tls).string(), "-Y", tls ? "2" : "0"};
    if (tls) {
      auto pem = root_.path() / "pure-ftpd.pem";
      // Certificate and key are joined because the -2 option below is given a single file.
      write_file(pem, read_file(root_.path() / "server.pem") + read_file(root_.path() / "server.key"));
      argv.insert(argv.end(), {"-2", pem.string()});
    }
    auto log = root_.path() / (tls ? "pure-ftpd-tls.log" : "pure-ftpd.log");
    proc = std::make_unique<ChildProcess>(argv, log);
    if (!wait_for_port(port)) throw std::runtime_error("pure-ftpd did not start: " + read_file(log));
    return port;
  }

  // Declared first, so destroyed last, after the process members that use its files.
  TempDir root_;
  fs::path jail_;
  std::string user_, password_;
  bool created_user_ = false;
  fs::path host_key_;
  // A null pointer means not started yet; the matching port below has a meaning once its process
  // is set.
  std::unique_ptr<ChildProcess> sshd_, sshd_chroot_, ftp_, ftps_, pure_ftp_, pure_ftps_, ftps_implicit_, sshd_false_;
  int ftps_implicit_port_ = 0, sshd_false_port_ = 0;
  std::string false_user_;
  int sshd_port_ = 0, sshd_chroot_port_ = 0, ftp_port_ = 0, ftps_port_ = 0, pure_ftp_port_ = 0, pure_ftps_port_ = 0;
  std::map<std::string, std::pair<std::unique_ptr<ChildProcess>, int>> other_ftps_, scripted_;
};

}  // namespace tolv::testing
