#include <cstdint>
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
// `writes` counts the stores and deletions that reached the map: a read that saw it move while it asked the
// credential store may hold a value from before them, so it answers that value but does not keep it.
class SecretCache {
 public:
  template <class F>
  Result<std::optional<std::optional<std::string>>> with(F f) {
    std::lock_guard lk(mu_);
    if (poisoned_) return fail(kPoisoned);
    try {
      return f(map_, writes_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Held across a store's write and its map update, so two stores reach the map in the order they reached
  // the credential store.
  std::mutex& writer() { return writer_; }

 private:
  std::mutex mu_;
  std::mutex writer_;
  bool poisoned_ = false;
  uint64_t writes_ = 0;
  std::map<std::string, std::optional<std::string>, std::less<>> map_;
};

SecretCache& secret_cache() {
  static SecretCache cache;
  return cache;
}

using Found = std::optional<std::optional<std::string>>;

std::mutex g_hook_mu;
std::function<void(const std::string&)> g_read_hook;

void after_store_read(const std::string& key) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_read_hook;
  }
  if (hook) hook(key);
}

}  // namespace

void set_secret_read_hook_for_tests(std::function<void(const std::string& key)> hook) {
  std::lock_guard lock(g_hook_mu);
  g_read_hook = std::move(hook);
}

Result<std::optional<std::string>> secret_get(const std::string& key) {
  uint64_t writes_before = 0;
  auto cached = secret_cache().with([&](auto& m, uint64_t writes) -> Found {
    writes_before = writes;
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
  });
  if (!cached) return cached.failure();
  if (cached.value()) return **cached;

  // The lock is never held while the store is asked.
  auto read = platform::credential_read(key);
  if (!read) return read.failure();
  after_store_read(key);
  auto stored = secret_cache().with([&](auto& m, uint64_t writes) -> Found {
    if (writes == writes_before) m.insert_or_assign(key, read.value());
    return std::nullopt;
  });
  if (!stored) return stored.failure();
  return std::move(read).value();
}

Result<void> secret_set(const std::string& key, const std::string& value) {
  std::lock_guard in_order(secret_cache().writer());
  auto w = platform::credential_write(key, value);
  if (!w) return w.failure();
  auto stored = secret_cache().with([&](auto& m, uint64_t& writes) -> Found {
    ++writes;
    m.insert_or_assign(key, value);
    return std::nullopt;
  });
  if (!stored) return stored.failure();
  return {};
}

Result<void> secret_delete(const std::string& key) {
  std::lock_guard in_order(secret_cache().writer());
  auto d = platform::credential_delete(key);
  if (!d) return d.failure();
  auto stored = secret_cache().with([&](auto& m, uint64_t& writes) -> Found {
    ++writes;
    m.insert_or_assign(key, std::nullopt);
    return std::nullopt;
  });
  if (!stored) return stored.failure();
  return {};
}

Result<std::optional<std::string>> read_secret(const std::string& key) { return secret_get(key); }

}  // namespace tolv::store
