/*
 * Reads, writes and deletes one text secret per user name through libsecret's blocking calls. The
 * three functions pass the same schema and the same pair of attributes, service and user, so what
 * one stores the others find. Each judges the outcome by the GError and not by the return value,
 * and store_error turns that error into a sentence for the user.
 */
#include "platform/secret_service.h"

#include <libsecret/secret.h>

#include <memory>

#include "shell/gerror.h"

namespace tolv::platform {

namespace {

// Built once, on first use, and shared by all calls. The zero-initialised rest of the attribute
// array ends the list after "user".
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema sc{};
    sc.name = kCredentialService;
    sc.flags = SECRET_SCHEMA_NONE;
    sc.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    sc.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return sc;
  }();
  return &s;
}

constexpr const char* kNoAccess = "Couldn't access platform secure storage: ";
constexpr const char* kFailure = "Platform secure storage failure: ";

// Tells whether the error means that no keyring could be reached, as opposed to one that answered
// and refused. Any G_IO_ERROR counts, whatever its code; for D-Bus the codes are picked one by
// one.
bool no_service(const GError* e) {
  if (e->domain == G_IO_ERROR) return true;  // no session bus to talk to
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// The store's own errors as one sentence; the D-Bus error names and codes stay out of it.
Error store_error(GError* e) {
  // The connection cases come first, then the locked keyring; what remains is reported with the
  // service's own message.
  if (no_service(e))
    return fail(std::string(kNoAccess) +
                "no keyring answered on this desktop. Start your keyring (for example GNOME Keyring) and try again.");
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
    return fail(std::string(kNoAccess) + "the keyring is locked. Unlock it and try again.");
  // GDBus prefixes remote errors with "GDBus.Error:<name>: "; keep only the readable part.
  g_dbus_error_strip_remote_error(e);
  return fail(std::string(kFailure) + (e->message ? e->message : "unknown error"));
}

}  // namespace

Result<std::optional<std::string>> credential_read(const std::string& user) {
  shell::GErrorOwner err;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, err.out(), "service", kCredentialService,
                                             "user", user.c_str(), nullptr);
  // The error has to be looked at first, since a null value alone also stands for an entry that
  // isn't there.
  if (err) return store_error(err.get());
  if (!value) return std::optional<std::string>{};
  // Password memory from libsecret goes back through its own free function, which clears it first;
  // the guard covers the UTF-8 failure return too.
  std::unique_ptr<gchar, void (*)(gchar*)> held(value, secret_password_free);
  if (!g_utf8_validate(value, -1, nullptr)) return fail("Data is not UTF-8 encoded");
  return std::optional<std::string>(std::string(value));
}

Result<void> credential_write(const std::string& user, const std::string& secret) {
  shell::GErrorOwner err;
  // The label is what keyring programs display; lookups go by the attributes, so it plays no part
  // in finding the entry.
  std::string label = user + "." + kCredentialService;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                             err.out(), "service", kCredentialService, "user", user.c_str(), nullptr);
  if (err) return store_error(err.get());
  return {};
}

Result<void> credential_delete(const std::string& user) {
  shell::GErrorOwner err;
  secret_password_clear_sync(schema(), nullptr, err.out(), "service", kCredentialService, "user", user.c_str(),
                             nullptr);
  // A clear that matched nothing returns FALSE without setting an error, so it passes here as
  // success.
  if (err) return store_error(err.get());
  return {};
}

}  // namespace tolv::platform
