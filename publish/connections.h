// The two kinds of connection behind connect_host.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "publish/sftp.h"

namespace tolv::publish::detail {

// Where to connect: the cleaned host name (for messages, records and TLS) and the first address found for it.
struct Target {
  std::string host;
  uint16_t port = 0;
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  std::string addr_text;  // numeric form of addr
};

// How FTP is secured: not at all, TLS started after the greeting (AUTH TLS), or TLS from the first byte.
enum class FtpSecurity { none, explicit_tls, implicit_tls };

// A TCP connection to the target, blocking, or the "Couldn't reach" failure.
Result<int> tcp_connect(const Target& t);

// What a port says first, within a wait: nothing, an SSH banner, a numbered reply ("220 ..."), or other text.
struct Greeting {
  enum Kind { none, ssh, numbered, other } kind = none;
  std::string line;  // the first line, as text
};
Greeting greeting_on(int fd, int wait_ms);  // peeks, leaving the bytes to be read
Result<Greeting> first_words(const Target& t, int wait_ms);  // on a connection of its own
// True when a connection of its own gets through a TLS handshake (the certificate unchecked) within the wait.
bool answers_tls(const Target& t, int wait_ms);

Result<Connection> connect_ssh(const Target& t, const std::string& user, const std::string& password,
                               const std::filesystem::path& known_hosts);
Result<Connection> connect_ftp(const Target& t, FtpSecurity security, const std::string& user,
                               const std::string& password);

// One line of an FTP LIST answer in the Unix (ls -l) or DOS style; nothing for any other line.
std::optional<RemoteEntry> parse_listing_line(std::string_view line);

// "Couldn't reach {} on port {}: {}"
std::string unreachable(const Target& t, const std::string& cause);

}  // namespace tolv::publish::detail
