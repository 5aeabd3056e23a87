// The bridge permission list: which group operations ("plugin:<group>|<op>") the app's own pages in the
// window "main" may call, and the URL scopes the HTTP and opener bridges stay within. Fixed at build time.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"

namespace tolv::config {

using Json = shell::Json;

struct OperationGrant {
  std::vector<std::string> windows;   // glob patterns over the window label
  std::vector<std::string> webviews;  // glob patterns over the web-view label
  bool own_pages_only = true;         // every grant admits the app's own pages and no other
  std::optional<uint64_t> scope_id;   // key into operation_scopes
  bool operator==(const OperationGrant&) const = default;
};

struct Scope {
  std::vector<Json> allow;  // entries {"url": pattern}
  std::vector<Json> deny;
};

struct PermissionList {
  std::map<std::string, std::vector<OperationGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<OperationGrant>, std::less<>> denied;
  std::map<uint64_t, Scope> operation_scopes;
  std::map<std::string, Scope, std::less<>> group_scopes;
  bool covers_own_commands = false;
};

// Built once on first use; read-only afterwards, so callers may share it across threads.
const PermissionList& permission_list();

// The one bridge-layer operation that hands a page its queued callback-channel data; it skips the list.
inline constexpr std::string_view kChannelFetch = "plugin:__channel__|fetch";

struct AccessDecision {
  std::optional<std::string> refusal;  // set when the call is refused
  std::vector<OperationGrant> grants;  // the matching grants of an admitted operation (empty for own commands)
  std::vector<Scope> scopes;           // their operation scopes, then the group's scope when it has one
};

// Decides one call by its full name ("plugin:sql|execute", or an own command such as "list_leads").
AccessDecision decide_access(std::string_view name, std::string_view window, std::string_view webview,
                             bool own_page);

// True when the page address is served from the app's own origin ("tolv://localhost" and the like).
bool is_own_page(std::string_view page_url, std::string_view app_origin);

// One call as the window layer's check sees it: an empty `bridge` is one of the app's own commands named by `op`.
struct CallSite {
  std::string_view bridge;
  std::string_view op;
  std::string_view window;
  std::string_view page_url;
};

// The window layer's check. Also refuses an admitted operation of a group the program does not carry
// ("plugin tray not found").
std::optional<std::string> check_access(const CallSite& call, std::string_view app_origin);

// "*" any run of characters, "?" one character, over the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a URL is admitted by a scope's "url" entries: matches an allow pattern of some scope and no deny
// pattern of any. Pattern "*" stands for any run of characters; the scheme compares without letter case.
bool url_in_scopes(std::string_view url, const std::vector<Scope>& scopes);

}  // namespace tolv::config
