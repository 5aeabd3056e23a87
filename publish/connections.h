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

Result<Connection> connect_ssh(const Target& t, const std::string& user, const std::string& password,
                               const std::filesystem::path& known_hosts);
Result<Connection> connect_ftp(const Target& t, bool tls, const std::string& user, const std::string& password);

// One line of an FTP LIST answer in the Unix (ls -l) or DOS style; nothing for any other line.
std::optional<RemoteEntry> parse_listing_line(std::string_view line);

// "Couldn't reach {} on port {}: {}"
std::string unreachable(const Target& t, const std::string& cause);

}  // namespace tolv::publish::detail
