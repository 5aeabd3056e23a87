/*
 * Decides whether a page may call an operation and which scopes go with the permission. build
 * fills one list of grants, made on first use and only read afterwards. check_access names the
 * call and hands it to decide_access, which looks at denials first and then collects the matching
 * grants with their scopes. url_in_scopes tests an address against a set of scopes. A "plugin:"
 * name without a matching grant is refused, except kChannelFetch.
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/ascii.h"

namespace tolv::config {
namespace {

// Operations granted to the window "main", by group, in the order they are granted.
struct GroupOps {
  std::string_view group;
  std::vector<std::string_view> ops;
};

// The built-in groups' default sets.
const std::vector<GroupOps>& core_defaults() {
  static const std::vector<GroupOps> v = {
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "layer_version"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"resources", {"close"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
  };
  return v;
}

// Gives "plugin:sql|load" for "sql" and "load". build and check_access both use it, so granted and
// looked-up names are spelled alike.
std::string op_name(std::string_view group, std::string_view op) {
  std::string s = "plugin:";
  s.append(group).append("|").append(op);
  return s;
}

PermissionList build() {
  PermissionList list;
  const OperationGrant main_grant{{"main"}, {}, true, std::nullopt};
  auto grant = [&](std::string_view group, std::string_view op, std::optional<uint64_t> scope = std::nullopt) {
    OperationGrant g = main_grant;
    g.scope_id = scope;
    list.allowed[op_name(group, op)].push_back(std::move(g));
  };

  for (const auto& g : core_defaults())
    for (auto op : g.ops) grant(g.group, op);
  grant("window", "set_badge_count");
  grant("window", "is_focused");

  // Each HTTP operation gets its own scope number, with the same two entries.
  const std::array<std::string_view, 5> http_ops = {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body",
                                                    "fetch_cancel_body"};
  uint64_t next_scope = 1;
  for (auto op : http_ops) {
    // The scope is stored under the current number before the grant below takes that number and
    // raises it, so both carry the same one: fetch gets 1, fetch_cancel_body 5.
    list.operation_scopes[next_scope] = Scope{{Json{{"url", "https://*"}}, Json{{"url", "http://*"}}}, {}};
    grant("http", op, next_scope++);
  }

  for (auto op : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                  "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                  "register_action_types", "register_listener", "remove_active", "remove_listener",
                  "request_permission", "show"})
    grant("notification", op);

  grant("opener", "open_url");
  grant("opener", "reveal_item_in_dir");
  // Stored by group, so decide_access adds it to each opener operation it grants.
  list.group_scopes["opener"] =
      Scope{{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}},
            {}};
  grant("opener", "reveal_item_in_dir");

  grant("process", "restart");
  for (auto op : {"close", "load", "select"}) grant("sql", op);
  grant("sql", "execute");
  for (auto op : {"check", "download", "install", "download_and_install"}) grant("updater", op);
  return list;
}

// Groups this program carries: the six bridges and the built-in groups it has (there is no tray).
bool group_present(std::string_view group) {
  // A grant alone is not enough: "tray" has grants above but is absent here, so check_access
  // answers a granted tray call with "not found". A new group needs its name here and the array
  // size raised.
  static const std::array<std::string_view, 14> present = {"http",  "sql",  "opener", "notification", "updater",
                                                           "process", "app", "event", "image",  "menu",
                                                           "path",  "resources", "webview", "window"};
  return std::find(present.begin(), present.end(), group) != present.end();
}

bool star_match(std::string_view p, std::string_view t, bool question_mark) {
  // Iterative wildcard match with backtracking to the last star.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == t[ti] || (question_mark && p[pi] == '?'))) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "*ab" against "aab", the second 'a' fails against 'b'; the star then takes the first 'a'
      // and "ab" matches the rest.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// After the own-page test, one matching window or webview pattern is enough; a grant with both
// lists empty matches nothing.
bool grant_matches(const OperationGrant& g, std::string_view window, std::string_view webview, bool own_page) {
  if (g.own_pages_only && !own_page) return false;
  for (const auto& w : g.windows)
    if (glob_match(w, window)) return true;
  for (const auto& w : g.webviews)
    if (glob_match(w, webview)) return true;
  return false;
}

std::string not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string lower_scheme(std::string_view url) {
  std::string s(url);
  auto colon = s.find(':');
  if (colon == std::string::npos) return s;
  for (size_t i = 0; i < colon; ++i) s[i] = shell::ascii_lower(s[i]);
  return s;
}

bool entry_matches(const Json& entry, const std::string& url) {
  if (!entry.is_object()) return false;
  auto it = entry.find("url");
  if (it == entry.end() || !it->is_string()) return false;
  // '?' is taken literally here because it starts the query in an address; glob_match lets it
  // stand for one character.
  return star_match(it->get_ref<const std::string&>(), url, false);
}

}  // namespace

const PermissionList& permission_list() {
  static const PermissionList list = build();
  return list;
}

bool glob_match(std::string_view pattern, std::string_view text) { return star_match(pattern, text, true); }

// A deny match in any scope wins, even over an allow found in an earlier one, so an allow only
// sets a flag and the loop goes on. Without scopes the answer is false.
bool url_in_scopes(std::string_view url, const std::vector<Scope>& scopes) {
  const std::string u = lower_scheme(url);
  bool allowed = false;
  for (const auto& s : scopes) {
    for (const auto& d : s.deny)
      if (entry_matches(d, u)) return false;
    for (const auto& a : s.allow)
      if (entry_matches(a, u)) allowed = true;
  }
  return allowed;
}

bool is_own_page(std::string_view page_url, std::string_view app_origin) {
  if (app_origin.empty() || page_url.size() < app_origin.size()) return false;
  if (page_url.substr(0, app_origin.size()) != app_origin) return false;
  if (page_url.size() == app_origin.size()) return true;
  char next = page_url[app_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

AccessDecision decide_access(std::string_view name, std::string_view window, std::string_view webview,
                             bool own_page) {
  const auto& list = permission_list();
  AccessDecision d;
  if (name.substr(0, 7) != "plugin:") {
    // Returns with no refusal, grants or scopes. From a foreign page a bare name goes on to the
    // lookup and is refused there, as build grants only "plugin:" names.
    if (own_page && !list.covers_own_commands) return d;  // straight to the dispatcher
  } else if (name == kChannelFetch) {
    return d;
  }
  if (auto it = list.denied.find(name); it != list.denied.end()) {
    for (const auto& g : it->second)
      if (!g.own_pages_only || own_page) {
        d.refusal = not_allowed(name);
        return d;
      }
  }
  auto it = list.allowed.find(name);
  if (it != list.allowed.end())
    for (const auto& g : it->second)
      if (grant_matches(g, window, webview, own_page)) d.grants.push_back(g);
  if (d.grants.empty()) {
    d.refusal = not_allowed(name);
    return d;
  }
  for (const auto& g : d.grants)
    if (g.scope_id)
      if (auto s = list.operation_scopes.find(*g.scope_id); s != list.operation_scopes.end())
        d.scopes.push_back(s->second);
  // Only names found in the allowed list get this far, and build prefixes them all with "plugin:",
  // seven characters. In "plugin:opener|open_url" the bar is at 13, so 13 - 7 = 6 characters are
  // taken: "opener".
  auto group = name.substr(7, name.find('|') == std::string_view::npos ? std::string_view::npos : name.find('|') - 7);
  if (auto s = list.group_scopes.find(group); s != list.group_scopes.end()) d.scopes.push_back(s->second);
  return d;
}

std::optional<std::string> check_access(const CallSite& call, std::string_view app_origin) {
  const bool own = is_own_page(call.page_url, app_origin);
  // An empty bridge marks one of the program's own commands, checked under its bare name. The
  // window's label also serves as the webview's.
  if (call.bridge.empty()) return decide_access(call.op, call.window, call.window, own).refusal;
  const std::string name = op_name(call.bridge, call.op);
  auto d = decide_access(name, call.window, call.window, own);
  if (d.refusal) return d.refusal;
  // Asked after the permission check, so a call without a grant gets the ACL refusal even when its
  // group is absent.
  if (name != kChannelFetch && !group_present(call.bridge)) return "plugin " + std::string(call.bridge) + " not found";
  return std::nullopt;
}

}  // namespace tolv::config
