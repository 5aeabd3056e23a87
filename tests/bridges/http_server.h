// The loopback HTTP(S) test server (tests/servers/http/server.py) and a throwaway CA for it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/testsupport.h"

namespace tolv::testing {

// The constructor picks a port, starts the server and waits for it, so a test can send requests
// once ready() is true. A failed start isn't thrown or asserted here, so tests check ready()
// first. The server process belongs to the object.
class HttpServer {
 public:
  explicit HttpServer(const std::filesystem::path& cert = {}, const std::filesystem::path& key = {})
      : port_(free_port()) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(TOLV_SOURCE_DIR) + "/tests/servers/http/server.py",
                                     "--port", std::to_string(port_)};
    // A certificate switches the server to TLS and needs its key with it; a key alone is ignored.
    if (!cert.empty()) argv.insert(argv.end(), {"--cert", cert.string(), "--key", key.string()});
    proc_ = std::make_unique<ChildProcess>(argv);
    ready_ = wait_for_port(port_);
    tls_ = !cert.empty();
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // With a certificate, host should be one of the names it covers: make_test_ca's has localhost
  // and 127.0.0.1.
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }

 private:
  int port_;
  bool ready_ = false;
  bool tls_ = false;
  std::unique_ptr<ChildProcess> proc_;
};

// A CA and a server certificate for localhost and 127.0.0.1, made with openssl in dir.
inline bool make_test_ca(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  // TLS clients match the host against these names, and signing a request doesn't copy extensions
  // by default, so they are handed over in a file.
  write_file(dir / "ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  // -nodes leaves the keys without a passphrase, so nothing stops to ask for one.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The steps are chained with &&, so the result is true only if all three succeed.
  return run_shell("cd '" + d + "' && openssl req -x509" + ec +
                   " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Throwaway Test CA' 2>/dev/null && "
                   "openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=localhost' 2>/dev/null && "
                   "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                   "-extfile ext.cnf -out server.pem 2>/dev/null") == 0;
}

// Beside make_test_ca's: expired.pem, the same key and names with dates long past.
inline bool make_expired_certificate(const std::filesystem::path& dir) {
  // Needs the CA, request and ext.cnf that make_test_ca leaves in dir, so that must run first.
  write_file(dir / "ca.cnf",
             "[ca]\ndefault_ca = t\n[t]\ndatabase = index.txt\nnew_certs_dir = .\nserial = ca.serial\n"
             "default_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n");
  // openssl ca expects its database and serial file to exist; an empty database means no
  // certificates issued yet.
  write_file(dir / "index.txt", "");
  write_file(dir / "ca.serial", "01\n");
  // openssl ca is used because it accepts explicit start and end dates. The result pairs with
  // server.key, as it signs the same request.
  return run_shell("cd '" + dir.string() + "' && openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key "
                   "-in server.csr -out expired.pem -startdate 20200101000000Z -enddate 20200201000000Z "
                   "-extfile ext.cnf 2>/dev/null") == 0;
}

}  // namespace tolv::testing
