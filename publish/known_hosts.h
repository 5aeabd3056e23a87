// The hosting connection's record of SSH host keys, one per host and port, in the known_hosts line format
// ("[host]:port key-type base64-key"; a bare host for port 22), kept in the per-user configuration folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::publish {

// $XDG_CONFIG_HOME (default ~/.config)/com.brenvoldt.tolvandreksa/known_hosts, read at every call.
std::filesystem::path known_hosts_path();

enum class HostKeyCheck {
  Matched,   // the recorded key
  Recorded,  // first connection: the key is now recorded
  Changed,   // a different key is recorded for this host and port
};

// Compares the server's key with the record for host and port, recording it when there is none.
// A record that can't be read or written is an error: the key then counts as unchecked.
Result<HostKeyCheck> check_host_key(const std::filesystem::path& file, std::string_view host, uint16_t port,
                                    std::string_view key_type, std::string_view key_blob);

// Drops the record of host and port so that the next connection records the server's new key.
Result<void> forget_host_key(const std::filesystem::path& file, std::string_view host, uint16_t port);

}  // namespace tolv::publish
