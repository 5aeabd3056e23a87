#include "webhost/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "shell/secret_text.h"
#include "webhost/bytes.h"
#include "webhost/page_call.h"

namespace tolv::webhost {

namespace generated {
struct BinaryBlob {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const BinaryBlob kPageScript[];
}  // namespace generated

const char* content_security_policy() {
  // Scripts only from the app itself, no connections out (outside requests go through the HTTP bridge),
  // and no page of the app inside a frame. Images may come from map tile servers.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:; font-src 'self' data:; connect-src 'self'; "
         "media-src 'self' data: blob:; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-src 'self' data: blob:; frame-ancestors 'none'; worker-src 'self' blob:";
}

const char* preview_frame_policy() {
  // The theme preview shows a client page as a client's browser would: its inline scripts run and outside
  // style sheets and fonts load, but it connects nowhere and may be framed only by the app.
  return "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline' https:; "
         "img-src data: blob: https:; font-src data: https:; connect-src 'none'; form-action 'none'; "
         "base-uri 'none'; frame-ancestors tolv://localhost";
}

bool is_preview_frame(const std::string& uri) {
  const std::string path = std::string(kOrigin) + kPreviewFramePath;
  return uri == path || uri.rfind(path + "?", 0) == 0 || uri.rfind(path + "#", 0) == 0;
}

bool is_app_address(const std::string& uri) {
  const std::string origin = std::string(kOrigin) + "/";
  return uri.rfind(origin, 0) == 0 || uri == kOrigin;
}

bool is_external_scheme(const std::string& uri) {
  for (const char* s : {"http:", "https:", "mailto:", "tel:"})
    if (g_ascii_strncasecmp(uri.c_str(), s, std::strlen(s)) == 0) return true;
  return false;
}

Result<void> register_bridge(AppBuilder& builder, Bridge bridge) {
  if (bridge.name.empty() || !bridge.handle) return fail("a bridge needs a name and a handler");
  for (const auto& b : builder.bridges)
    if (b.name == bridge.name) return fail("bridge " + bridge.name + " is already registered");
  builder.bridges.push_back(std::move(bridge));
  return {};
}

namespace {

struct Host {
  AppBuilder builder;
  config::ApplicationContext context;
  RunOptions options;
  std::string token;
  std::string start{};  // the first page's address, once the window's configuration is read
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
};

Host* g_host = nullptr;  // the one window of the program; touched on the main thread only

void open_externally(const std::string& uri) {
  if (!is_external_scheme(uri)) return;
  for (unsigned char ch : uri)
    if (ch < 0x20 || ch == 0x7f) return;
  // Argument vector, no shell: the address cannot become a command.
  const gchar* argv[] = {"xdg-open", uri.c_str(), nullptr};
  g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, nullptr, nullptr);
}

// ---- serving the embedded files ----

void finish_refused(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& why) {
  GError* err = g_error_new_literal(G_IO_ERROR, code, why.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// A bridge's body, as bytes: admitted as the call of the same name would be, read from the bridge as the
// page takes it.
void serve_bytes(WebKitURISchemeRequest* request, const std::string& uri) {
  BytesRequest asked;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  asked.method = method ? method : "";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* origin = soup_message_headers_get_one(h, "Origin")) asked.origin = origin;
  asked.from_own_view = g_host->view && webkit_uri_scheme_request_get_web_view(request) == g_host->view;
  const char* page = g_host->view ? webkit_web_view_get_uri(g_host->view) : nullptr;
  asked.page_url = page ? page : "";
  if (auto why = bytes_request_refusal(asked)) return finish_refused(request, G_IO_ERROR_PERMISSION_DENIED, *why);
  auto target = parse_bytes_address(uri);
  if (!target) return finish_refused(request, G_IO_ERROR_NOT_FOUND, target.error());

  BridgeCall call;
  call.bridge = target->bridge;
  call.op = target->op;
  call.args = std::move(target->args);
  call.window = g_host->context.config.windows.front().label;
  call.page_url = asked.page_url;
  call.app = shell::AppHandle{g_host->view, g_host->window};
  auto refusal = g_host->builder.access_check ? g_host->builder.access_check(call)
                                              : std::optional<std::string>("Command plugin:" + call.bridge + "|" +
                                                                           call.op + " not allowed by ACL");
  if (refusal) return finish_refused(request, G_IO_ERROR_PERMISSION_DENIED, *refusal);
  const Bridge* bridge = nullptr;
  for (const auto& b : g_host->builder.bridges)
    if (b.name == call.bridge && b.open_bytes) bridge = &b;
  if (!bridge) return finish_refused(request, G_IO_ERROR_NOT_FOUND, "plugin " + call.bridge + " has no bodies");
  auto source = bridge->open_bytes(call);
  if (!source) return finish_refused(request, G_IO_ERROR_NOT_FOUND, source.error());

  GInputStream* stream = byte_stream_new(std::move(*source));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // No Access-Control-Allow-Origin: a frame of another origin can neither read nor embed the body.
  soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "same-origin");
  soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri && is_bytes_address(uri)) return serve_bytes(request, uri);
  auto asset = g_host->context.assets.serve(uri ? uri : "", kOrigin);
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));  // freed with the stream
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "tolv-bytes", bytes, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  const bool preview = uri && is_preview_frame(uri);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              preview ? preview_frame_policy() : content_security_policy());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- calls from the page ----

struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the message's context: reply values must come from it
  Reply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// A failure carries its kind beside the sentence, for the page's code to decide on.
// A value is wrapped where it lies: a bulk answer is not copied again for the few bytes around it.
std::string envelope(bool ok, std::string json_or_error, ErrorKind kind) {
  if (ok) {
    json_or_error.insert(0, "{\"ok\":true,\"value\":");
    json_or_error.push_back('}');
    return json_or_error;
  }
  return "{\"ok\":false,\"error\":" + shell::Json(json_or_error).dump(-1, ' ', false, shell::Json::error_handler_t::replace) +
         ",\"kind\":\"" + std::string(kind_name(kind)) + "\"}";
}

shell::Responder make_responder(const std::string& name, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  // WebKit's and JavaScriptCore's objects may only be touched on the main thread, their last reference
  // dropped too; a responder usually dies on the pool thread that answered it.
  auto r = std::shared_ptr<Reply>(new Reply(reply, ctx), [](Reply* p) {
    if (g_main_context_is_owner(g_main_context_default())) {
      delete p;
      return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer q) -> gboolean {
      delete static_cast<Reply*>(q);
      return G_SOURCE_REMOVE;
    }, p, nullptr);
  });
  return shell::Responder(name, [r](bool ok, std::string payload, ErrorKind kind) mutable {
    std::string text = envelope(ok, std::move(payload), kind);
    // The answer takes the only reference along, so it is let go on the main thread once sent.
    auto answer = [r = std::move(r), text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(r->context, text.c_str());
      webkit_script_message_reply_return_value(r->reply, v);
      g_object_unref(v);
    };
    // Through the main loop's queue whenever anything waits there, so an answer never overtakes the events
    // sent before it; an answer given on the main thread with nothing waiting (the version, a quick read) goes
    // at once, as a bare reply does.
    shell::run_on_main(std::move(answer));
  });
}

void deliver(const std::string& cmd, shell::Json args, shell::Responder responder, const char* uri) {
  shell::AppHandle app{g_host->view, g_host->window};
  if (cmd.rfind("plugin:", 0) == 0) {
    auto bar = cmd.find('|');
    BridgeCall call;
    call.bridge = cmd.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    call.op = bar == std::string::npos ? "" : cmd.substr(bar + 1);
    call.args = std::move(args);
    call.window = g_host->context.config.windows.front().label;
    call.page_url = uri ? uri : "";
    call.app = app;
    call.responder = std::move(responder);
    auto refusal = g_host->builder.access_check ? g_host->builder.access_check(call)
                                                : std::optional<std::string>("Command " + cmd + " not allowed by ACL");
    if (refusal) return call.responder.reject(*refusal);
    for (auto& b : g_host->builder.bridges)
      if (b.name == call.bridge) return b.handle(call);
    auto core = g_host->builder.core.find(call.bridge);
    if (core != g_host->builder.core.end()) return core->second(call);
    return call.responder.reject("plugin " + call.bridge + " not found");
  }
  shell::CommandCall call{cmd, std::move(args), app, std::move(responder)};
  if (!g_host->builder.command_handler || !g_host->builder.command_handler(call))
    call.responder.reject("Command " + cmd + " not found");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  PageCall msg;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    msg = read_page_call(s, g_host->token);
    g_free(s);
  } else {
    msg.args = shell::Json::object();
  }
  auto responder = make_responder(msg.cmd, reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(g_host->view);
  if (!msg.token_ok || !uri || !is_app_address(uri)) {
    responder.reject("Command " + msg.cmd + " not allowed by ACL");
    return TRUE;
  }
  if (!msg.error.empty()) {
    responder.reject(msg.error);
    return TRUE;
  }
  deliver(msg.cmd, std::move(msg.args), std::move(responder), uri);
  return TRUE;
}

// Under WebDriver only: a message answered at once with itself, as the bare web view of the benchmarks
// answers, so the page benchmark measures the bare round trip in this same view beside the bridge's calls.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  std::string answer = std::string("{\"ok\":true,\"value\":") + text + "}";
  g_free(text);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    open_externally(uri);
    return TRUE;
  }
  // about: stays for frames (srcdoc, blank); a top frame that lands on one is sent back to the app below.
  if (is_app_address(uri) || uri.rfind("data:", 0) == 0 || uri.rfind("blob:", 0) == 0 || uri.rfind("about:", 0) == 0) {
    // The top frame may only show the app's own pages.
    if (webkit_navigation_action_is_redirect(action) && !is_app_address(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  if (req && webkit_uri_request_get_uri(req)) open_externally(webkit_uri_request_get_uri(req));
  return nullptr;  // never a second window
}

// ---- events to the page ----

void emit_to_page(const std::string& event, const shell::EventPayload& payload) {
  std::string script = "window.__TOLV_EMIT__ && window.__TOLV_EMIT__(" +
                       shell::Json(event).dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "," +
                       payload.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + ")";
  shell::post_to_main([script = std::move(script)] {
    if (!g_host || !g_host->view) return;
    webkit_web_view_evaluate_javascript(g_host->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// ---- building the window ----

std::string build_page_script(const Host& host) {
  std::string base(reinterpret_cast<const char*>(generated::kPageScript[0].data), generated::kPageScript[0].size);
  const std::string marker = "__TOLV_TOKEN__";
  base.replace(base.find(marker), marker.size(), "\"" + host.token + "\"");
  return base;
}

WebKitWebView* create_view(Host& host) {
  std::string data = config::data_dir() + "/webview";
  std::string cache = config::cache_dir() + "/webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // WebKit measures the web process's memory every 30 s by default by reading its whole memory map, some 20 ms
  // of the page's thread each time while nothing else runs. One window of our own pages grows slowly.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 120);
  host.web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                     "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data_manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(host.web_context, kScheme, on_scheme_request, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolv", nullptr);
  // Only our own handler's messages: another handler on this view answers its own.
  g_signal_connect(content, "script-message-with-reply-received::tolv", G_CALLBACK(on_message), nullptr);
  if (host.options.automation) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
  }

  const std::string allow = std::string(kOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  std::string script = build_page_script(host);
  for (const auto& b : host.builder.bridges)
    if (!b.page_script.empty()) script += "\n;" + b.page_script;
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            host.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (g_host && g_host->window) gtk_widget_destroy(g_host->window);
                   }),
                   nullptr);
  return view;
}

void set_window_icon(GtkWindow* window, const config::ApplicationContext& ctx) {
  GList* list = nullptr;
  for (const auto& img : ctx.icon_group) {
    GInputStream* in = g_memory_input_stream_new_from_data(img.png, static_cast<gssize>(img.png_size), nullptr);
    if (GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) list = g_list_append(list, pb);
    g_object_unref(in);
  }
  if (list) {
    gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
  }
}

}  // namespace

Result<void> run(AppBuilder builder, config::ApplicationContext context, RunOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: cannot open display");
  auto host = std::make_unique<Host>(Host{std::move(builder), std::move(context), options, shell::random_hex(32)});
  g_host = host.get();
  if (host->context.config.windows.empty()) return fail("no window is configured");
  const config::WindowConfig& wc = host->context.config.windows.front();

  shell::set_event_sink(emit_to_page);

  host->view = create_view(*host);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(host->web_context, TRUE);
    g_signal_connect(host->web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "tolvandreksa");
                       webkit_application_info_set_version(info, 1, 0, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          return g_host ? g_host->view : nullptr;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }

  host->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(host->window);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(win, host->context);
  gtk_container_add(GTK_CONTAINER(host->window), GTK_WIDGET(host->view));
  g_signal_connect(host->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (g_host) g_host->view = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);

  host->start = std::string(kOrigin) + "/" + wc.url;
  // Should the top frame ever end up on a page that isn't the app's (about:blank, say), the app comes back.
  g_signal_connect(host->view, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     const char* uri = webkit_web_view_get_uri(view);
                     if (!g_host || !uri || g_ascii_strncasecmp(uri, "about:", 6) != 0) return;
                     g_idle_add(+[](gpointer) -> gboolean {
                       if (g_host && g_host->view) webkit_web_view_load_uri(g_host->view, g_host->start.c_str());
                       return G_SOURCE_REMOVE;
                     }, view);
                   }),
                   nullptr);
  webkit_web_view_load_uri(host->view, host->start.c_str());
  gtk_widget_show_all(host->window);
  gtk_widget_grab_focus(GTK_WIDGET(host->view));

  gtk_main();
  shell::set_event_sink(nullptr);
  // Let the web processes finish writing the profile (local storage) before the process ends.
  g_object_unref(host->web_context);
  host->web_context = nullptr;
  for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  g_host = nullptr;
  return {};
}

}  // namespace tolv::webhost
