/*
 * Tests the permission list that decides which bridge calls a window and page may make. Some tests
 * read the list itself and some ask decide_access for the refusal, grants and scopes. Others go
 * through check_access, which returns an empty optional to admit a call and the refusal text
 * otherwise. Operations are named "plugin:group|operation", while an empty bridge stands for the
 * app's own commands. Counts and texts are exact, so a change to the permissions has to be
 * repeated here.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

namespace {

using tolv::config::check_access;
using tolv::config::decide_access;
using tolv::config::permission_list;

constexpr std::string_view kOrigin = "tolv://localhost";

// Views of the arguments, which outlive the check they are passed to.
tolv::config::CallSite call(std::string_view bridge, std::string_view op, std::string_view window = "main",
                            std::string_view page = "tolv://localhost/index.html") {
  return {bridge, op, window, page};
}

TEST(PermissionList, HoldsTheGrantedOperationsAndScopes) {
  const auto& list = permission_list();
  EXPECT_EQ(list.allowed.size(), 126u);
  size_t grants = 0;
  for (const auto& [name, g] : list.allowed) grants += g.size();
  // Two more than the operations, because the two checked below are each granted twice.
  EXPECT_EQ(grants, 128u);
  EXPECT_EQ(list.allowed.at("plugin:window|is_focused").size(), 2u);
  EXPECT_EQ(list.allowed.at("plugin:opener|reveal_item_in_dir").size(), 2u);
  EXPECT_TRUE(list.denied.empty());
  ASSERT_EQ(list.operation_scopes.size(), 5u);
  // scope_id leads into operation_scopes: fetch_send carries 3, and its URL patterns are read with
  // at(3) below. Each of the five fetch operations has an id of its own.
  EXPECT_EQ(*list.allowed.at("plugin:http|fetch")[0].scope_id, 1u);
  EXPECT_EQ(*list.allowed.at("plugin:http|fetch_cancel")[0].scope_id, 2u);
  EXPECT_EQ(*list.allowed.at("plugin:http|fetch_send")[0].scope_id, 3u);
  EXPECT_EQ(*list.allowed.at("plugin:http|fetch_read_body")[0].scope_id, 4u);
  EXPECT_EQ(*list.allowed.at("plugin:http|fetch_cancel_body")[0].scope_id, 5u);
  EXPECT_EQ(list.operation_scopes.at(3).allow[0]["url"], "https://*");
  EXPECT_EQ(list.operation_scopes.at(3).allow[1]["url"], "http://*");
  EXPECT_EQ(list.group_scopes.size(), 1u);
  EXPECT_EQ(list.group_scopes.at("opener").allow.size(), 4u);
  // The app's own commands are not in the list, so the page's origin decides them: further down,
  // list_leads is admitted from a second window but refused to a foreign page.
  EXPECT_FALSE(list.covers_own_commands);
  std::map<std::string, int> per_group;
  // The first 7 characters are "plugin:". In "plugin:http|fetch" the bar is at 11, and 11 - 7 = 4
  // characters give "http".
  for (const auto& [name, g] : list.allowed) per_group[name.substr(7, name.find('|') - 7)]++;
  // These counts add up to the 126 operations checked above, so an operation that moves between
  // groups is noticed even though the total stays the same.
  const std::map<std::string, int> want = {{"app", 8},      {"event", 4},  {"http", 5},     {"image", 5},
                                           {"menu", 22},    {"notification", 17}, {"opener", 2}, {"path", 8},
                                           {"process", 1},  {"resources", 1}, {"sql", 4},    {"tray", 12},
                                           {"updater", 4},  {"webview", 4}, {"window", 29}};
  EXPECT_EQ(per_group, want);
}

TEST(PermissionList, AdmitsAndRefusesFromTheMainWindow) {
  struct Case {
    const char* bridge;
    const char* op;
    std::optional<std::string> answer;
  };
  // The tray operations are in the list, so they get past it and fail for want of the plugin. A
  // group that is neither listed nor present, "nosuch", gets the list's refusal instead.
  // "__channel__" is admitted although the list has no group of that name.
  const Case cases[] = {
      {"sql", "execute", std::nullopt},
      {"sql", "load", std::nullopt},
      {"http", "fetch", std::nullopt},
      {"process", "restart", std::nullopt},
      {"process", "exit", "Command plugin:process|exit not allowed by ACL"},
      {"window", "set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"window", "is_focused", std::nullopt},
      {"window", "set_badge_count", std::nullopt},
      {"window", "set_badge_label", "Command plugin:window|set_badge_label not allowed by ACL"},
      {"opener", "open_path", "Command plugin:opener|open_path not allowed by ACL"},
      {"opener", "reveal_item_in_dir", std::nullopt},
      {"opener", "open_url", std::nullopt},
      {"app", "version", std::nullopt},
      {"app", "exit", "Command plugin:app|exit not allowed by ACL"},
      {"webview", "create_webview", "Command plugin:webview|create_webview not allowed by ACL"},
      {"tray", "new", "plugin tray not found"},
      {"tray", "set_title", "plugin tray not found"},
      {"updater", "download_and_install", std::nullopt},
      {"nosuch", "thing", "Command plugin:nosuch|thing not allowed by ACL"},
      {"__channel__", "fetch", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, which would otherwise show just the loop's expressions.
    SCOPED_TRACE(std::string(c.bridge) + "|" + c.op);
    EXPECT_EQ(check_access(call(c.bridge, c.op), kOrigin), c.answer);
  }
}

TEST(PermissionList, OtherWindowsAndOtherPages) {
  // A second window with the app's own pages: own commands yes, group operations no.
  EXPECT_EQ(check_access(call("", "list_leads", "second"), kOrigin), std::nullopt);
  // Group operations are granted by window label, so the app's own origin is not enough here.
  EXPECT_EQ(check_access(call("sql", "select", "second"), kOrigin), "Command plugin:sql|select not allowed by ACL");
  EXPECT_EQ(check_access(call("window", "is_focused", "main2"), kOrigin),
            "Command plugin:window|is_focused not allowed by ACL");
  // A foreign page in the main window: neither.
  const std::string foreign = "https://example.com/";
  EXPECT_EQ(check_access(call("", "list_leads", "main", foreign), kOrigin), "Command list_leads not allowed by ACL");
  EXPECT_EQ(check_access(call("sql", "select", "main", foreign), kOrigin),
            "Command plugin:sql|select not allowed by ACL");
  // Look-alike origins are not the app's own.
  EXPECT_TRUE(check_access(call("sql", "select", "main", "tolv://localhost.evil/index.html"), kOrigin));
  EXPECT_TRUE(check_access(call("sql", "select", "main", "tolv://localhos"), kOrigin));
  // The bare origin counts as the app's own page, and so does the origin with a query straight
  // after it. Text that lengthens the host name, as in "localhost.evil", does not.
  EXPECT_FALSE(check_access(call("sql", "select", "main", "tolv://localhost"), kOrigin));
  EXPECT_FALSE(check_access(call("sql", "select", "main", "tolv://localhost?x=1"), kOrigin));
}

TEST(PermissionList, DoubleGrantsAdmitOnceAndScopesReachTheBridge) {
  // Both grants are reported but the call is admitted once. Neither brings a scope, so there is
  // nothing for the bridge to match URLs against.
  auto d = decide_access("plugin:window|is_focused", "main", "main", true);
  EXPECT_FALSE(d.refusal);
  EXPECT_EQ(d.grants.size(), 2u);
  EXPECT_TRUE(d.scopes.empty());
  auto http = decide_access("plugin:http|fetch", "main", "main", true);
  ASSERT_EQ(http.scopes.size(), 1u);
  EXPECT_TRUE(tolv::config::url_in_scopes("https://api.example.com/v1?q=1#f", http.scopes));
  // The scheme matches in upper case too, and a numeric host with a port is accepted.
  EXPECT_TRUE(tolv::config::url_in_scopes("HTTP://127.0.0.1:8080/", http.scopes));
  EXPECT_FALSE(tolv::config::url_in_scopes("ftp://example.com/file", http.scopes));
  EXPECT_FALSE(tolv::config::url_in_scopes("file:///etc/passwd", http.scopes));
  auto opener = decide_access("plugin:opener|open_url", "main", "main", true);
  // The opener scope reaches beyond web addresses to mailto and tel, but a scheme without a
  // pattern is refused.
  ASSERT_EQ(opener.scopes.size(), 1u);
  EXPECT_TRUE(tolv::config::url_in_scopes("mailto:a@b.c", opener.scopes));
  EXPECT_TRUE(tolv::config::url_in_scopes("tel:+15550100", opener.scopes));
  EXPECT_FALSE(tolv::config::url_in_scopes(
      "x-apple.systempreferences:com.apple.preference.notifications", opener.scopes));
  EXPECT_FALSE(tolv::config::url_in_scopes("javascript:alert(1)", opener.scopes));
}

TEST(PermissionList, WindowGlobs) {
  using tolv::config::glob_match;
  EXPECT_TRUE(glob_match("main", "main"));
  // Without a wildcard the whole label has to match, so neither a longer nor a shorter one passes.
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_FALSE(glob_match("main", "mai"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  // "?" stands for exactly one character: "m?n" needs three, and "main" has four.
  EXPECT_FALSE(glob_match("m?n", "main"));
  // "*" also matches no characters at all.
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
