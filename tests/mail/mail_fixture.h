// Shared set-up of the mail tests: a throwaway CA with server certificates, the SMTP test servers,
// and Python's email package as an independent reader of the messages we send.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace tolv::mail::test {

namespace fs = std::filesystem;
using tolv::testing::ChildProcess;
using tolv::testing::TempDir;

// Gives n digits of four bits each. The range of random_device is a multiple of 16, so the
// remainder favours no digit.
inline std::string random_hex(size_t n) {
  std::random_device rd;
  std::string s;
  const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) s += hex[rd() % 16];
  return s;
}

// Certificates made once per test program; SSL_CERT_FILE points at the CA so only it is trusted.
struct TestCa {
  TempDir dir;
  fs::path ca, good_cert, good_key, wrong_cert, wrong_key, self_cert, self_key;

  // The certificates are made on the first call, and later calls return the same object. It is
  // never deleted, so its destructor doesn't run at exit.
  static TestCa& get() {
    static TestCa* ca = new TestCa();
    return *ca;
  }

 private:
  // The paths are filled in before openssl runs, and their names must match the ones the script
  // writes. Changing SSL_CERT_FILE affects the whole process and the children started after it.
  TestCa() {
    auto p = [&](const char* n) { return (dir / n).string(); };
    ca = p("ca.pem");
    good_cert = p("good.pem"), good_key = p("good.key");
    wrong_cert = p("wrong.pem"), wrong_key = p("wrong.key");
    self_cert = p("self.pem"), self_key = p("self.key");
    // The keys are written without a passphrase (-nodes), so a server can load them without a
    // prompt.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string d = dir.path().string();
    // set -e makes a failing command end the script with an error status. The good and wrong
    // certificates are both signed by the CA, but wrong names only mail.example.net, so it fails
    // on the host name alone. The self-signed one names localhost correctly and fails on trust
    // alone. Each case therefore tests a single reason for refusal.
    std::string script =
        "set -e; cd '" + d + "'; exec >openssl.log 2>&1;"
        "openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Tolv Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign;"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > good.ext;"
        "printf 'subjectAltName=DNS:mail.example.net\\n' > wrong.ext;"
        "for n in good wrong; do openssl req" + ec + "-keyout $n.key -out $n.csr -subj /CN=$n;"
        " openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 2"
        " -extfile $n.ext; done;"
        "openssl req -x509" + ec + "-keyout self.key -out self.pem -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1";
    // The failure is recorded without stopping, so the environment is set in either case.
    if (tolv::testing::run_shell(script) != 0)
      ADD_FAILURE() << "openssl failed: " << tolv::testing::read_file(dir / "openssl.log");
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
  }
};

// A missing interpreter is recorded as a test failure, yet the path is still returned; the command
// built from it then fails as well.
inline std::string python() {
  if (!fs::exists("/usr/bin/python3")) ADD_FAILURE() << "/usr/bin/python3 is missing";
  return "/usr/bin/python3";
}

// The build has to define TOLV_SOURCE_DIR as the root of the source tree.
inline fs::path server_script(const char* name) { return fs::path(TOLV_SOURCE_DIR) / "tests/servers/smtp" / name; }

enum class Cert { good, wrong_name, self_signed };

struct ServerOptions {
  std::string security = "starttls";  // starttls | tls | none
  Cert cert = Cert::good;
  bool only_cram = false;
  bool refuse_noop = false;
  bool smtputf8 = false;
  size_t size_limit = 0;  // 0: the server's default
};

// The aiosmtpd server on a free port; messages land in outdir.
class SmtpServer {
 public:
  // When this returns, the port has accepted a connection or a failure has been recorded together
  // with the server's log.
  explicit SmtpServer(const ServerOptions& o = {}) : opts_(o) {
    // Must come before the child starts, because the first call creates the certificate files that
    // are passed to it.
    auto& ca = TestCa::get();
    port_ = tolv::testing::free_port();
    password_ = "pw-" + random_hex(16);
    // Made up front so that messages() can list the directory before any mail has arrived;
    // iterating over a missing one throws.
    fs::create_directories(out_.path() / "mail");
    // Certificate and key are picked by the same test and must stay a pair.
    fs::path cert = o.cert == Cert::good ? ca.good_cert : o.cert == Cert::wrong_name ? ca.wrong_cert : ca.self_cert;
    fs::path key = o.cert == Cert::good ? ca.good_key : o.cert == Cert::wrong_name ? ca.wrong_key : ca.self_key;
    std::vector<std::string> argv = {python(), server_script("smtp_server.py").string(), "--port",
                                     std::to_string(port_), "--security", o.security, "--cert", cert.string(),
                                     "--key", key.string(), "--outdir", (out_.path() / "mail").string()};
    if (o.only_cram) argv.push_back("--only-cram");
    if (o.refuse_noop) argv.push_back("--refuse-noop");
    if (o.smtputf8) argv.push_back("--smtputf8");
    if (o.size_limit) argv.insert(argv.end(), {"--size-limit", std::to_string(o.size_limit)});
    // The password travels in the environment, which keeps it off the command line.
    proc_ = std::make_unique<ChildProcess>(argv, out_.path() / "server.log",
                                           std::vector<std::string>{"SMTP_TEST_PASSWORD=" + password_});
    if (!tolv::testing::wait_for_port(port_))
      ADD_FAILURE() << "SMTP server did not start: " << tolv::testing::read_file(out_.path() / "server.log");
  }
  int port() const { return port_; }
  const std::string& password() const { return password_; }
  fs::path mail_dir() const { return out_.path() / "mail"; }
  std::vector<fs::path> messages() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(mail_dir()))
      if (e.path().extension() == ".eml") out.push_back(e.path());
    // A directory is listed in no fixed order. Sorting makes the result repeatable, by file name
    // and not by time of arrival.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  ServerOptions opts_;
  // Members are destroyed in reverse order, so proc_ goes before the directory that its log and
  // mail are written to. Keep out_ declared first.
  TempDir out_;
  int port_ = 0;
  std::string password_;
  std::unique_ptr<ChildProcess> proc_;
};

// The message as Python's email package reads it.
inline nlohmann::json read_with_python(const fs::path& eml) {
  TempDir tmp;
  // Output and errors go to separate files, so a warning can't spoil the JSON. Paths are wrapped
  // in single quotes and must not contain one.
  std::string cmd = python() + " '" + server_script("read_message.py").string() + "' '" + eml.string() + "' > '" +
                    (tmp / "out.json").string() + "' 2> '" + (tmp / "err.txt").string() + "'";
  if (tolv::testing::run_shell(cmd) != 0) {
    ADD_FAILURE() << "read_message.py failed: " << tolv::testing::read_file(tmp / "err.txt");
    // An empty initialiser gives a JSON null, so a caller that goes on sees no headers and no
    // body.
    return {};
  }
  return nlohmann::json::parse(tolv::testing::read_file(tmp / "out.json"));
}

// Header values by name (case-insensitive), in order.
inline std::vector<std::string> header_values(const nlohmann::json& parsed, const std::string& name) {
  std::vector<std::string> out;
  // Each header is a pair of name and value, and a repeated header gives several results. On the
  // null that read_with_python returns after a failure, this lookup throws.
  for (const auto& h : parsed["headers"]) {
    std::string n = h[0];
    if (strcasecmp(n.c_str(), name.c_str()) == 0) out.push_back(h[1]);
  }
  return out;
}

}  // namespace tolv::mail::test
