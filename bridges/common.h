// Small helpers shared by the bridges: reading a call's arguments with the bridge's error texts.
#pragma once
#include <string>
#include <string_view>

#include "shell/args.h"
#include "webhost/bridge.h"

namespace tolv::bridges {

using shell::Json;

// One named argument of a bridge call, read as T; absent or null is fine for std::optional<T>.
template <class T>
Result<T> arg(const webhost::BridgeCall& call, std::string_view key) {
  const std::string k(key);
  auto it = call.args.is_object() ? call.args.find(k) : call.args.end();
  if (it == call.args.end()) {
    if constexpr (shell::is_optional<T>::value) return T{};
    return fail(shell::arg_error(call.op, key, "command " + call.op + " missing required key " + k));
  }
  auto r = shell::Reader<T>::read(*it);
  if (!r) return fail(shell::arg_error(call.op, key, r.error()));
  return r;
}

// "plugin:<bridge>|<op>", the name the page called.
inline std::string full_name(const webhost::BridgeCall& call) { return "plugin:" + call.bridge + "|" + call.op; }

inline void reject_unsupported(webhost::BridgeCall& call) {
  call.responder.reject("The operation " + call.bridge + "|" + call.op + " is not supported by this program.");
}

}  // namespace tolv::bridges
