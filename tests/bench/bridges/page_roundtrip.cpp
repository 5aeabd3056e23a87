// The floors for the page benchmark: a bare script-message round trip with reply in a web view of its own,
// answered at once on the main thread; with an address, also the web view's own fetch() of it (the page is
// put on that address's origin), which no bridge can beat. Prints {"roundUs":…, "fetchMs":…} and exits.
//   page_roundtrip [rounds] [http address]   (under a display)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  std::string answer = std::string("{\"ok\":true,\"value\":") + text + "}";
  g_free(text);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::string address = argc > 2 ? argv[2] : "";
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::string page = "<!doctype html><body><script>(async () => {"
                     "const h = window.webkit.messageHandlers.echo;"
                     "for (let i = 0; i < 50; i++) JSON.parse(await h.postMessage(JSON.stringify({i})));"
                     "const t0 = performance.now();"
                     "for (let i = 0; i < " + std::to_string(rounds) + "; i++) JSON.parse(await h.postMessage(JSON.stringify({i})));"
                     "const us = (performance.now() - t0) * 1000 / " + std::to_string(rounds) + ";"
                     "let fetchMs = null, size = null;"
                     "if (" + std::string(address.empty() ? "false" : "true") + ") {"
                     "  const t1 = performance.now();"
                     "  size = (await (await fetch(location.href, { cache: 'no-store' })).arrayBuffer()).byteLength;"
                     "  fetchMs = performance.now() - t1;"
                     "}"
                     "window.webkit.messageHandlers.done.postMessage(JSON.stringify({roundUs: us, fetchMs, size}));"
                     "})();</script></body>";
  webkit_web_view_load_html(view, page.c_str(), address.empty() ? "http://localhost/" : address.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
