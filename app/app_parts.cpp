#include "app/app_parts.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "bridges/bridges.h"
#include "bridges/http.h"
#include "bridges/sql.h"
#include "bridges/updater.h"
#include "config/app_config.h"
#include "config/permissions.h"
#include "sync/backup.h"
#include "sync/entries.h"
#include "sync/snapshot.h"
#include "webhost/app.h"

namespace tolv::app {

namespace {

std::string own_executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string test_setting(bool automation, const char* name) {
  const char* v = automation ? std::getenv(name) : nullptr;
  return v ? v : "";
}

}  // namespace

std::vector<webhost::Bridge> make_bridges(bool automation) {
  auto list = bridges::make_bridges();
  auto cfg = config::make_app_configuration();
  // One more trusted root, and outside services answered by the test's loopback fakes under their real names.
  if (automation) bridges::use_test_environment();
  bridges::UpdaterOptions up;
  if (cfg) {
    up.endpoint = cfg->updater.endpoints.empty() ? "" : cfg->updater.endpoints.front();
    up.pubkey = cfg->updater.pubkey;
    up.current_version = cfg->version.text;
    up.program_name = cfg->short_name;
  }
  if (std::string e = test_setting(automation, "TOLV_TEST_UPDATE_ENDPOINT"); !e.empty()) up.endpoint = e;
  if (std::string k = test_setting(automation, "TOLV_TEST_UPDATE_PUBKEY"); !k.empty()) up.pubkey = k;
  up.install_path = own_executable();
  up.trusted_roots = [] { return bridges::trusted_roots(); };
  // The updater goes between the notification and the process bridges.
  auto at = list.end();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->name == "process") at = it;
  list.insert(at, bridges::make_updater_bridge(std::move(up)));
  return list;
}

std::map<std::string, webhost::CoreHandler> make_core_handlers() { return bridges::make_core_handlers(); }

webhost::AccessCheck make_access_check() {
  // The list is fixed at build time and a call's answer depends only on its operation, its window and whether
  // the page is the app's own, so each of those is worked out once and then looked up.
  struct Answers {
    std::mutex mu;
    std::string key;
    std::unordered_map<std::string, std::optional<std::string>> by_key;
  };
  auto answers = std::make_shared<Answers>();
  return [answers](const webhost::BridgeCall& call) {
    const bool own = config::is_own_page(call.page_url, webhost::kOrigin);
    std::lock_guard lk(answers->mu);
    std::string& key = answers->key;
    key.assign(own ? "1" : "0").append(call.window).append("\n").append(call.bridge).append("|").append(call.op);
    if (auto it = answers->by_key.find(key); it != answers->by_key.end()) return it->second;
    auto answer = config::check_access({call.bridge, call.op, call.window, call.page_url}, webhost::kOrigin);
    // Names come from the page: a page that makes up many keeps no more than this.
    if (answers->by_key.size() >= 512) answers->by_key.clear();
    answers->by_key.emplace(key, answer);
    return answer;
  };
}

void add_sync_to_sql() {
  bridges::set_sql_add_ons({[](sqlite3* db) {
                              sync::register_entry_reader(db);
                              sync::register_snapshot_writer(db);
                            },
                            sync::kBackupTmpName, sync::take_entry_failure_kind, {"sync_entries", "sync_snapshot"}});
}

}  // namespace tolv::app
