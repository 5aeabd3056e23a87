// Command bodies of the local data store: secrets, the folder picker, home-folder expansion.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::store {

// secret_get: the stored text, or nullopt when there is no such entry (that absence is remembered).
Result<std::optional<std::string>> secret_get(const std::string& key);
// secret_set / secret_delete: the credential store first, then the process-wide cache.
Result<void> secret_set(const std::string& key, const std::string& value);
Result<void> secret_delete(const std::string& key);

// Tests only: called by a read that missed the cache, after the credential store answered and before the
// answer goes into the cache. The app never sets it.
void set_secret_read_hook_for_tests(std::function<void(const std::string& key)> hook);

// The read native commands use for a password at the moment of the call ("smtp_password",
// "sftp_password", ...): the same read as secret_get, through the same cache.
Result<std::optional<std::string>> read_secret(const std::string& key);

// "~/rest" becomes HOME + "/rest" when HOME is set and valid text; anything else comes back unchanged.
std::string expand_home(std::string_view path);

// pick_folder: blocking (call it from a blocking job); the chosen folder, or nullopt when cancelled.
Result<std::optional<std::string>> pick_folder(const std::string& prompt);

}  // namespace tolv::store
