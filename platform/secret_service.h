// The credential store: the desktop's Secret Service through libsecret, one entry per secret,
// addressed by service (the bundle identifier) and user (the entry name). Values never appear in errors.
#pragma once
#include "config/app_config.h"
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::platform {

// The schema name and the service attribute of every entry.
inline constexpr const char* kCredentialService = config::kIdentifier;

// An entry that does not exist is std::nullopt, not a failure.
Result<std::optional<std::string>> credential_read(const std::string& user);
Result<void> credential_write(const std::string& user, const std::string& secret);
// An entry that does not exist counts as deleted.
Result<void> credential_delete(const std::string& user);

}  // namespace tolv::platform
