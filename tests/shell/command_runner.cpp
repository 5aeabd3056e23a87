// Runs one of the program's commands the way the window does, for the front-end tests (ui/src/testing):
// reads {"cmd": name, "args": {...}} on standard input, hands it to dispatch_command with the real argument
// readers and bodies, and prints one JSON line per event the call sends ({"event", "payload"}), then its
// answer ({"ok": true, "value"} or {"ok": false, "error"}). Events and the answer leave through the main
// loop's queue, as in the window, so an answer never overtakes the events sent before it.
// Like the program under --automation, it takes TOLV_TEST_EXTRA_ROOT and TOLV_TEST_CONNECT_TO from the
// environment, so native downloads reach loopback fakes under real host names.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "bridges/http.h"
#include "shell/command.h"

namespace {

using tolv::shell::Json;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string envelope(bool ok, const std::string& json_or_error) {
  if (ok) return "{\"ok\":true,\"value\":" + json_or_error + "}";
  return "{\"ok\":false,\"error\":" + Json(json_or_error).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  // Worker threads of the runtime may still run; nothing of theirs needs tearing down.
  std::_Exit(code);
}

}  // namespace

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Json request = Json::parse(input, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    print_line(envelope(false, "the runner reads one JSON object {\"cmd\": name, \"args\": {...}}"));
    finish(2);
  }
  const std::string name = request["cmd"].get<std::string>();
  Json args = request.value("args", Json::object());
  if (args.is_null()) args = Json::object();

  tolv::bridges::use_test_environment();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  tolv::shell::set_event_sink([](const std::string& event, const tolv::shell::EventPayload& payload) {
    tolv::shell::EventPayload line = tolv::shell::EventPayload::object();
    line["event"] = event;
    line["payload"] = payload;
    std::string text = line.dump(-1, ' ', false, tolv::shell::EventPayload::error_handler_t::replace);
    tolv::shell::post_to_main([text = std::move(text)] { print_line(text); });
  });

  tolv::shell::CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.responder = tolv::shell::Responder(name, [loop](bool ok, std::string payload) {
    std::string text = envelope(ok, payload);
    tolv::shell::post_to_main([loop, text = std::move(text)] {
      print_line(text);
      g_main_loop_quit(loop);
    });
  });
  if (!tolv::shell::dispatch_command(call)) {
    print_line(envelope(false, "Command " + name + " not found"));
    finish(0);
  }
  g_main_loop_run(loop);
  finish(0);
}
