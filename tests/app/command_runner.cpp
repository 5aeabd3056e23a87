// Runs the program's commands the way the window does, for the front-end tests (ui/src/testing):
// hands each call to dispatch_command with the real argument readers and bodies ("plugin:sql|…" and
// "plugin:http|…" to the real bridges), and prints one JSON line per event the call sends ({"event",
// "payload"}), then its answer ({"ok": true, "value"} or {"ok": false, "error", "kind"}). Events and the answer leave through the main
// loop's queue, as in the window, so an answer never overtakes the events sent before it.
//
// One call: reads {"cmd": name, "args": {...}} on standard input, answers it and ends.
// --session: reads one request {"id", "cmd", "args"} a line and hands each on as it arrives, so a database
// connection (and a transaction open on it) lives from call to call; each answer carries its request's id.
// It ends once standard input has ended and every call is answered. Only here, for tests of what a failed
// write leaves:
//   {"id", "cmd": "runner:fail_write", "args": {"n", "message", "skip"}} makes the n-th write (1 = the first)
//   of the next transaction begun (with skip, of the one that many after it) answer `message` in place of
//   running, once; the BEGIN, the writes before it and the caller's ROLLBACK run in SQLite.
//   Each transaction begun prints {"begun": t} (0 = the first) before its BEGIN's answer, and each write
//   inside one {"written": t, "query": text} before that write's answer.
// Like the program under --automation, it takes TOLV_TEST_EXTRA_ROOT and TOLV_TEST_CONNECT_TO from the
// environment, so native downloads reach loopback fakes under real host names.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "app/app_parts.h"
#include "app/dispatch.h"
#include "bridges/http.h"
#include "bridges/sql.h"
#include "shell/command.h"

namespace {

using tolv::shell::Json;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An answer line; a request's id (anything but null) leads it.
std::string envelope(bool ok, const std::string& json_or_error, const Json& id = nullptr,
                     tolv::ErrorKind kind = tolv::ErrorKind::plain) {
  std::string head = id.is_null() ? "{" : "{\"id\":" + dump(id) + ",";
  if (ok) return head + "\"ok\":true,\"value\":" + json_or_error + "}";
  return head + "\"ok\":false,\"error\":" + dump(Json(json_or_error)) + ",\"kind\":" +
         dump(Json(std::string(tolv::kind_name(kind)))) + "}";
}

// Printed in turn with the events and answers.
void post_line(std::string text) {
  tolv::shell::post_to_main([text = std::move(text)] { print_line(text); });
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  // Worker threads of the runtime may still run; nothing of theirs needs tearing down.
  std::_Exit(code);
}

// Hands a call to the SQL bridge or the command dispatcher; false when neither knows its name.
bool deliver(tolv::shell::CommandCall& call) {
  static tolv::webhost::Bridge sql = tolv::bridges::make_sql_bridge();
  static tolv::webhost::Bridge http = tolv::bridges::make_http_bridge();
  for (auto* bridge : {&sql, &http}) {
    const std::string prefix = "plugin:" + bridge->name + "|";
    if (call.name.rfind(prefix, 0) != 0) continue;
    tolv::webhost::BridgeCall bc;
    bc.bridge = bridge->name;
    bc.op = call.name.substr(prefix.size());
    bc.args = std::move(call.args);
    bc.window = "main";
    bc.responder = std::move(call.responder);
    bridge->handle(bc);
    return true;
  }
  return tolv::app::dispatch_command(call);
}

// The transactions seen on the SQL bridge, told apart by statement text as the front end writes them, and
// the one write armed to fail. Touched on the main thread only.
struct Seam {
  int begun = 0;    // transactions begun so far
  bool open = false;
  int writes = 0;   // writes of the open one so far
  int fail_at = 0;  // 0: nothing armed
  int fail_in = -1;
  std::string message;
};
Seam seam;

const std::regex kBegin(R"(^\s*BEGIN\b)", std::regex::icase);
const std::regex kEnd(R"(^\s*(COMMIT|END|ROLLBACK)\b)", std::regex::icase);
// A BEGIN … COMMIT batch sent as one text opens nothing that outlives it.
const std::regex kEndsAtEnd(R"(\b(COMMIT|END|ROLLBACK)(\s+TRANSACTION)?\s*;?\s*$)", std::regex::icase);

// Keeps count of what an execute opens and ends, as it is handed on (a caller may send a transaction's
// statements without waiting for each answer); answers the failure to give in its place when it is the
// armed write.
std::optional<std::string> seam_execute(const Json& args) {
  auto query = args.find("query");
  const std::string sql = query != args.end() && query->is_string() ? query->get<std::string>() : "";
  if (std::regex_search(sql, kBegin)) {
    post_line(dump(Json{{"begun", seam.begun}}));
    seam.begun += 1;
    seam.open = !std::regex_search(sql, kEndsAtEnd);
    seam.writes = 0;
  } else if (std::regex_search(sql, kEnd)) {
    seam.open = false;
  } else if (seam.open) {
    const int t = seam.begun - 1;
    seam.writes += 1;
    post_line(dump(Json{{"written", t}, {"query", sql}}));
    if (seam.fail_at && t == seam.fail_in && seam.writes == seam.fail_at) {
      seam.fail_at = 0;
      return seam.message;
    }
  }
  return std::nullopt;
}

[[noreturn]] void session() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  static int outstanding = 0;
  static bool input_ended = false;
  auto maybe_quit = [loop] {
    if (input_ended && outstanding == 0) g_main_loop_quit(loop);
  };

  auto handle_line = [maybe_quit](const std::string& text) {
    Json request = Json::parse(text, nullptr, false);
    Json id = request.is_object() ? request.value("id", Json()) : Json();
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      post_line(envelope(false, "the runner reads one JSON object {\"id\", \"cmd\": name, \"args\": {...}} a line", id));
      return;
    }
    const std::string name = request["cmd"].get<std::string>();
    Json args = request.value("args", Json::object());
    if (args.is_null()) args = Json::object();
    outstanding += 1;
    tolv::shell::Responder::KindSink answer = [id, maybe_quit](bool ok, std::string payload, tolv::ErrorKind kind) {
      std::string text = envelope(ok, payload, id, kind);
      tolv::shell::post_to_main([text = std::move(text), maybe_quit] {
        print_line(text);
        outstanding -= 1;
        maybe_quit();
      });
    };

    if (name == "runner:fail_write") {
      auto number = [&](const char* key, int fallback) {
        auto it = args.find(key);
        return it == args.end() ? fallback : it->is_number_integer() ? it->get<int>() : -1;
      };
      const int n = number("n", 0), skip = number("skip", 0);
      auto message = args.find("message");
      if (n < 1 || skip < 0 || (message != args.end() && !message->is_string()))
        return answer(false, "runner:fail_write takes n (1 = the first write), skip (0 or more) and a message text",
                      tolv::ErrorKind::plain);
      seam.fail_at = n;
      seam.fail_in = seam.begun + skip;
      seam.message = message == args.end() ? "disk I/O error" : message->get<std::string>();
      return answer(true, "null", tolv::ErrorKind::plain);
    }

    tolv::shell::CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.responder = tolv::shell::Responder(name, answer);
    if (name == "plugin:sql|execute") {
      if (auto failure = seam_execute(call.args)) {
        // A statement that changes nothing takes the write's turn on the connection, so the failure is
        // answered after the calls sent before it, as the write's own would be.
        call.args["query"] = "SELECT 1";
        call.args["values"] = Json::array();
        call.responder = tolv::shell::Responder(name, [answer, failure = *failure](bool, std::string) { answer(false, failure, tolv::ErrorKind::plain); });
      }
    }
    if (!deliver(call)) call.responder.reject("Command " + name + " not found");
  };

  // Lines are read off the main thread and handled on it, in the order they came.
  std::thread([handle_line, maybe_quit] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      tolv::shell::post_to_main([handle_line, line] { handle_line(line); });
    }
    tolv::shell::post_to_main([maybe_quit] {
      input_ended = true;
      maybe_quit();
    });
  }).detach();

  g_main_loop_run(loop);
  finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  tolv::bridges::use_test_environment();
  tolv::app::add_sync_to_sql();
  tolv::shell::set_event_sink([](const std::string& event, const tolv::shell::EventPayload& payload) {
    tolv::shell::EventPayload line = tolv::shell::EventPayload::object();
    line["event"] = event;
    line["payload"] = payload;
    post_line(line.dump(-1, ' ', false, tolv::shell::EventPayload::error_handler_t::replace));
  });
  if (argc > 1 && std::strcmp(argv[1], "--session") == 0) session();

  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Json request = Json::parse(input, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    print_line(envelope(false, "the runner reads one JSON object {\"cmd\": name, \"args\": {...}}"));
    finish(2);
  }
  const std::string name = request["cmd"].get<std::string>();
  Json args = request.value("args", Json::object());
  if (args.is_null()) args = Json::object();

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  tolv::shell::CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.responder = tolv::shell::Responder(name, [loop](bool ok, std::string payload, tolv::ErrorKind kind) {
    std::string text = envelope(ok, payload, nullptr, kind);
    tolv::shell::post_to_main([loop, text = std::move(text)] {
      print_line(text);
      g_main_loop_quit(loop);
    });
  });
  if (!deliver(call)) {
    print_line(envelope(false, "Command " + name + " not found"));
    finish(0);
  }
  g_main_loop_run(loop);
  finish(0);
}
