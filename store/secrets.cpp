#include <exception>
#include <map>
#include <mutex>
#include <variant>

#include "platform/secret_service.h"
#include "store/commands.h"

namespace tolv::store {

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// SECRET_CACHE: entry name -> value, or nullopt for an entry known to be absent. Never written to disk.
// A holder that fails while holding the lock poisons it, like the runtime's own locks.
class SecretCache {
 public:
  template <class F>
  Result<std::optional<std::optional<std::string>>> with(F f) {
    std::lock_guard lk(mu_);
    if (poisoned_) return fail(kPoisoned);
    try {
      return f(map_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  std::map<std::string, std::optional<std::string>, std::less<>> map_;
};

SecretCache& secret_cache() {
  static SecretCache cache;
  return cache;
}

using Found = std::optional<std::optional<std::string>>;

}  // namespace

Result<std::optional<std::string>> secret_get(const std::string& key) {
  auto cached = secret_cache().with([&](auto& m) -> Found {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
  });
  if (!cached) return cached.failure();
  if (cached.value()) return **cached;

  // The lock is never held while the store is asked.
  auto read = platform::credential_read(key);
  if (!read) return read.failure();
  auto stored = secret_cache().with([&](auto& m) -> Found {
    m.insert_or_assign(key, read.value());
    return std::nullopt;
  });
  if (!stored) return stored.failure();
  return std::move(read).value();
}

Result<void> secret_set(const std::string& key, const std::string& value) {
  auto w = platform::credential_write(key, value);
  if (!w) return w.failure();
  auto stored = secret_cache().with([&](auto& m) -> Found {
    m.insert_or_assign(key, value);
    return std::nullopt;
  });
  if (!stored) return stored.failure();
  return {};
}

Result<void> secret_delete(const std::string& key) {
  auto d = platform::credential_delete(key);
  if (!d) return d.failure();
  auto stored = secret_cache().with([&](auto& m) -> Found {
    m.insert_or_assign(key, std::nullopt);
    return std::nullopt;
  });
  if (!stored) return stored.failure();
  return {};
}

Result<std::optional<std::string>> read_secret(const std::string& key) { return secret_get(key); }

}  // namespace tolv::store
