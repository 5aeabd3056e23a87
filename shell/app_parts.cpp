#include "shell/app_parts.h"

#include "config/app_config.h"

namespace tolv::shell {

std::vector<webhost::Bridge> make_bridges() { return {}; }

std::map<std::string, webhost::CoreHandler> make_core_handlers() {
  std::map<std::string, webhost::CoreHandler> core;
  core["app"] = [](webhost::BridgeCall& c) {
    if (c.op == "version") return c.responder.resolve(config::kVersion);
    c.responder.reject("plugin:app|" + c.op + " is not supported");
  };
  core["event"] = [](webhost::BridgeCall& c) {
    if (c.op == "listen" || c.op == "unlisten") return c.responder.resolve(nullptr);
    c.responder.reject("plugin:event|" + c.op + " is not supported");
  };
  return core;
}

webhost::AccessCheck make_access_check() {
  return [](const webhost::BridgeCall& c) -> std::optional<std::string> {
    std::string full = "plugin:" + c.bridge + "|" + c.op;
    if (c.window == "main" && (full == "plugin:app|version" || full == "plugin:event|listen" || full == "plugin:event|unlisten"))
      return std::nullopt;
    return "Command " + full + " not allowed by ACL";
  };
}

}  // namespace tolv::shell
