/*
 * Opens addresses with xdg-open and shows files in the file manager when the page asks. The
 * injected script turns primary clicks on links with target "_blank", or with Ctrl or Shift held,
 * into open_url calls for four schemes, leaving other clicks to the page. An address has to pass
 * the control character check and the permission scopes before anything is launched.
 */
#include <filesystem>

#include "bridges/bridges.h"
#include "bridges/common.h"
#include "bridges/desktop.h"
#include "config/permissions.h"

namespace tolv::bridges {
namespace {

// Links to other sites open in the system's handler and never navigate the window.
constexpr const char* kLinkScript = R"js((function () {
  if (window.__tolvLinkInterception) return;
  window.__tolvLinkInterception = true;
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.nodeType === 1 && n.localName === 'a') { a = n; break; }
    }
    if (!a || typeof a.href !== 'string' || !a.href) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (window.__TOLV__) window.__TOLV__.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)js";

// Decided on first use and kept until the program ends, so a later change to the permissions has
// no effect here.
const std::vector<config::Scope>& opener_scopes() {
  static const auto scopes = config::decide_access("plugin:opener|open_url", "main", "main", true).scopes;
  return scopes;
}

void handle(webhost::BridgeCall& call) {
  if (call.op == "open_url") {
    auto url = arg<std::string>(call, "url");
    if (!url) return call.responder.reject(url.failure());
    // Two layers: the outer result fails on a bad argument, while the inner optional is empty when
    // no program was named.
    auto with = arg<std::optional<std::string>>(call, "with");
    if (!with) return call.responder.reject(with.failure());
    // A line break or another control character could make the handler read the address as more than one.
    for (unsigned char ch : *url)
      if (ch < 0x20 || ch == 0x7f) return call.responder.reject("Not allowed to open url " + *url + ": it holds a control character");
    // Checked before the refusal of a named program, so an address outside the scopes gets this
    // message in both cases.
    if (!config::url_in_scopes(*url, opener_scopes()))
      return call.responder.reject("Not allowed to open url " + *url + (*with ? " with " + **with : ""));
    // A program named by the page is never started: only the system's handler opens addresses.
    if (*with) return call.responder.reject("Opening an address with a named program is not supported.");
    auto opened = launch_detached({"xdg-open", *url});
    if (!opened) return call.responder.reject("Couldn't open " + *url + ": " + opened.error());
    return call.responder.resolve(nullptr);
  }
  if (call.op == "reveal_item_in_dir") {
    auto path = arg<std::string>(call, "path");
    if (!path) return call.responder.reject(path.failure());
    // With an error code these filesystem calls don't throw; a path that can't be examined counts
    // as one that doesn't exist.
    std::error_code ec;
    std::filesystem::path p(*path);
    if (path->empty() || !std::filesystem::exists(p, ec))
      return call.responder.reject("The path " + *path + " doesn't exist.");
    // A relative path is taken from the process's working directory. Dots are then resolved in the
    // text alone, without following links: "/a/b/../c" becomes "/a/c".
    p = std::filesystem::absolute(p, ec).lexically_normal();
    run_detached([p, r = std::make_shared<shell::Responder>(std::move(call.responder))] {
      auto shown = reveal_in_file_manager(p);
      if (!shown) return r->reject(shown.failure());
      r->resolve(nullptr);
    });
    // The responder now belongs to the job, so falling through to reject_unsupported would use one
    // that has been moved from.
    return;
  }
  reject_unsupported(call);
}

}  // namespace

webhost::Bridge make_opener_bridge() { return webhost::Bridge{"opener", handle, kLinkScript}; }

}  // namespace tolv::bridges
