// The dispatcher's forms of the inbox commands: passwords come from the secret store at the moment of the call.
#include "mail/commands.h"
#include "mail/imap_commands.h"
#include "mail/inbox_watch.h"
#include "store/commands.h"

namespace tolv::mail {

namespace {
// Captures nothing, so the returned function may be kept and called after this one has returned.
// Each call reads the store again, so a changed password is picked up.
SecretGet stored_secrets() {
  return [](std::string_view name) { return store::read_secret(std::string(name)); };
}
}  // namespace

Result<shell::JsonOut> imap_fetch(const shell::ImapConfig& config, uint32_t sinceUid, uint32_t uidValidity,
                                  const std::string& sinceDate, const shell::Known& known) {
  // The sixth argument selects the overload that does the work; without it this function would
  // call itself.
  TOLV_TRY(result, imap_fetch(config, sinceUid, uidValidity, sinceDate, known, stored_secrets()));
  return to_json(result);
}

Result<shell::JsonOut> imap_search_from(const shell::ImapConfig& config, const std::vector<std::string>& addresses,
                                        const std::string& sinceDate) {
  TOLV_TRY(messages, imap_search_from(config, addresses, sinceDate, stored_secrets()));
  // Begins as an explicit array, so a search without hits still hands over a list.
  shell::JsonOut out = shell::JsonOut::array();
  for (const auto& m : messages) out.push_back(to_json(m));
  return out;
}

Result<std::string> imap_test(const shell::ImapConfig& config) { return imap_test(config, stored_secrets()); }

Result<void> imap_watch(const shell::AppHandle& app, const std::optional<shell::ImapConfig>& config) {
  // Passes on the reader, not a password. The return value reports only that the request was
  // handed over.
  imap_watch(app, config, stored_secrets());
  return {};
}

}  // namespace tolv::mail
