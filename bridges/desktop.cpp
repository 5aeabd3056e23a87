/*
 * Reaches the desktop through the session bus and by starting programs. Notifications and the file
 * manager go through call(), which waits for a reply; the badge is a broadcast signal and uses the
 * connection directly. These functions block their caller, and run_detached() is there to move
 * such work off the window's thread. Showing an item falls back from the bus to xdg-open.
 */
#include "bridges/desktop.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <thread>

#include "config/app_config.h"
#include "shell/gerror.h"
#include "shell/gobject.h"

namespace tolv::bridges {
namespace {

// Limits the wait for a method's reply, not the time taken to connect to the bus.
constexpr int kCallTimeoutMs = 5000;

GDBusConnection* session_bus(shell::GErrorOwner& err) {
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out());  // a shared singleton, one reference for us
}

using BusPtr = shell::GPtr<GDBusConnection>;

// Takes over a floating args and returns a reply the caller must unref. A reply whose type differs
// from the given one comes back as an error; a null reply type accepts any.
Result<GVariant*> call(const char* name, const char* path, const char* iface, const char* method, GVariant* args,
                       const GVariantType* reply) {
  shell::GErrorOwner err;
  BusPtr bus(session_bus(err));
  if (!bus) {
    // The bus call would have consumed the floating args; without a bus they are sunk and released
    // here, or they would leak.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return fail("The session bus is not available: " + err.text());
  }
  GVariant* r = g_dbus_connection_call_sync(bus.get(), name, path, iface, method, args, reply,
                                            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, err.out());
  if (!r) return fail(err.text());
  return r;
}

}  // namespace

// Nothing can join this thread, so fn must own whatever it uses, and an exception leaving it would
// end the process.
void run_detached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

// Asks the server for its details just to see whether one answers. The call flags allow bus
// activation, so the question itself may start the service.
bool notifications_available() {
  auto r = call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
  if (!r) return false;
  g_variant_unref(*r);
  return true;
}

Result<void> show_notification(const std::string& title, const std::string& body) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(config::kIdentifier));
  // Id 0 asks for a new notification instead of replacing one, the null stands for an empty action
  // list, and -1 leaves the display time to the server. Building the tuple also consumes hints.
  GVariant* args = g_variant_new("(susssasa{sv}i)", config::kProductName, 0u, "", title.c_str(),
                                 body.c_str(), nullptr, &hints, -1);
  auto r = call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "Notify", args, G_VARIANT_TYPE("(u)"));
  if (!r) return fail("The notification could not be shown: " + r.error());
  g_variant_unref(*r);
  return {};
}

Result<void> emit_badge_count(std::optional<int64_t> count) {
  shell::GErrorOwner err;
  BusPtr bus(session_bus(err));
  if (!bus) return fail("The session bus is not available: " + err.text());
  // No count, zero and negatives all hide the badge: -2 sends count 0 and visible false, while 3
  // sends 3 and true.
  const int64_t n = count.value_or(0);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(n > 0 ? n : 0));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(n > 0));
  const std::string uri = std::string("application://") + config::kIdentifier + ".desktop";
  if (!g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/brenvoldt/tolvandreksa",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &props), err.out()))
    return fail("The badge could not be set: " + err.text());
  // Emitting only queues the signal; the flush waits until it has been written out.
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  return {};
}

// The first element is looked up in PATH, and no shell is involved, so spaces and quotes in
// arguments arrive as they are. Success means the program started, not that it did its work.
Result<void> launch_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn call; the list must end in a null.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  shell::GErrorOwner err;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself.
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, err.out()))
    return fail(err.text());
  return {};
}

Result<void> reveal_in_file_manager(const std::filesystem::path& item) {
  // GLib refuses a relative path here, so item has to be absolute.
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  if (!uri) return fail("The path " + item.string() + " can't be shown.");
  const gchar* uris[] = {uri, nullptr};
  auto r = call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr);
  g_free(uri);
  if (r) {
    g_variant_unref(*r);
    return {};
  }
  std::error_code ec;
  // The error_code overload doesn't throw: an item that can't be examined counts as no directory.
  // For /home/u/a.zip the folder /home/u is opened, without the file selected.
  const auto folder = std::filesystem::is_directory(item, ec) ? item : item.parent_path();
  auto opened = launch_detached({"xdg-open", folder.string()});
  if (!opened) return fail("The folder " + folder.string() + " could not be opened: " + opened.error());
  return {};
}

}  // namespace tolv::bridges
