// Bodies of commands whose work has not landed yet: each answers that it is not available yet.
// When a folder's real body lands, delete its function here.
#include "clients/commands.h"
#include "galleries/commands.h"
#include "leads/commands.h"
#include "mail/commands.h"
#include "publish/commands.h"
#include "schedule/commands.h"
#include "sync/commands.h"

namespace {
// These texts reach the caller as the error of the call. They sit outside the tolv namespaces, so
// the three blocks below can share them.
constexpr const char* kInbox = "Reading the inbox is not available in this build yet.";
constexpr const char* kHosting = "Publishing to your web host is not available in this build yet.";
constexpr const char* kSync = "Sync is not available in this build yet.";
constexpr const char* kBackups = "Backups are not available in this build yet.";
}  // namespace

namespace tolv::mail {
// The parameters are unnamed because nothing reads them: a right and a wrong configuration get the
// same answer, and no connection is tried.
Result<shell::JsonOut> imap_fetch(const shell::ImapConfig&, uint32_t, uint32_t, const std::string&, const shell::Known&) {
  return fail(kInbox);
}
Result<shell::JsonOut> imap_search_from(const shell::ImapConfig&, const std::vector<std::string>&, const std::string&) {
  return fail(kInbox);
}
Result<std::string> imap_test(const shell::ImapConfig&) { return fail(kInbox); }
// Fails with or without a configuration, so an absent one is no quiet success here.
Result<void> imap_watch(const shell::AppHandle&, const std::optional<shell::ImapConfig>&) { return fail(kInbox); }
}  // namespace tolv::mail

namespace tolv::publish {
// No file is opened and no progress event is sent before the failure.
Result<uint64_t> sftp_upload(const shell::AppHandle&, const shell::SftpConfig&, const std::string&,
                             const std::vector<shell::UploadFile>&) {
  return fail(kHosting);
}
Result<shell::JsonOut> sftp_read_many(const shell::SftpConfig&, const std::vector<shell::ReadRequest>&) {
  return fail(kHosting);
}
Result<shell::JsonOut> sftp_read(const shell::SftpConfig&, const std::string&, uint64_t) { return fail(kHosting); }
// An error rather than a count of 0, which would read as a run that found nothing to remove.
Result<uint64_t> sftp_remove_files(const shell::SftpConfig&, const std::vector<std::string>&) { return fail(kHosting); }
// Likewise an error and not an empty list, so the caller can't take the host for one without
// folders.
Result<std::vector<std::string>> sftp_list_dirs(const shell::SftpConfig&, const std::string&) { return fail(kHosting); }
Result<uint64_t> sftp_delete(const shell::SftpConfig&, const std::vector<std::string>&) { return fail(kHosting); }
Result<uint64_t> sftp_publish(const shell::SftpConfig&, const std::vector<shell::PublishFile>&) { return fail(kHosting); }
Result<std::string> sftp_test(const shell::SftpConfig&) { return fail(kHosting); }
}  // namespace tolv::publish


namespace tolv::sync {
// Signatures must match the declarations in the included headers exactly; a second definition of
// the same function elsewhere in the program would break the link.
Result<std::string> machine_id() { return fail(kSync); }
Result<void> sync_write(const std::string&, const std::string&, const std::string&) { return fail(kSync); }
// The failure stays distinct from a success holding no value, which the optional could also
// express.
Result<std::optional<std::string>> sync_read(const std::string&, const std::string&) { return fail(kSync); }
Result<void> sync_remove(const std::string&, const std::string&) { return fail(kSync); }
Result<std::vector<std::string>> sync_list(const std::string&, const std::string&) { return fail(kSync); }
Result<std::string> sync_computer_name() { return fail(kSync); }
Result<std::string> sync_default_folder() { return fail(kSync); }
// From here on the backup text is used, though these functions share the namespace with sync.
Result<std::string> backup_tmp_path(const shell::AppHandle&) { return fail(kBackups); }
Result<std::string> backup_store(const std::string&, const std::string&, const std::string&, uint64_t) {
  return fail(kBackups);
}
Result<shell::JsonOut> backup_list(const std::string&) { return fail(kBackups); }
Result<std::string> backup_default_folder() { return fail(kBackups); }
// Returns before touching anything, so the current database stays as it is.
Result<void> restore_db(const shell::AppHandle&, const std::string&) { return fail(kBackups); }
}  // namespace tolv::sync
