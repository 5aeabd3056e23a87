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
constexpr const char* kInbox = "Reading the inbox is not available in this build yet.";
constexpr const char* kInstagram = "Importing an Instagram export is not available in this build yet.";
constexpr const char* kHosting = "Publishing to your web host is not available in this build yet.";
constexpr const char* kPhotos = "Photo processing is not available in this build yet.";
constexpr const char* kGalleryFiles = "Gallery folders are not available in this build yet.";
constexpr const char* kTrademarks = "Trademark filings are not available in this build yet.";
constexpr const char* kExport = "Exporting files is not available in this build yet.";
constexpr const char* kSaveFile = "Saving files is not available in this build yet.";
constexpr const char* kGoogle = "Connecting Google Calendar is not available in this build yet.";
constexpr const char* kSync = "Sync is not available in this build yet.";
constexpr const char* kBackups = "Backups are not available in this build yet.";
}  // namespace

namespace tolv::mail {
Result<shell::JsonOut> imap_fetch(const shell::ImapConfig&, uint32_t, uint32_t, const std::string&, const shell::Known&) {
  return fail(kInbox);
}
Result<shell::JsonOut> imap_search_from(const shell::ImapConfig&, const std::vector<std::string>&, const std::string&) {
  return fail(kInbox);
}
Result<std::string> imap_test(const shell::ImapConfig&) { return fail(kInbox); }
Result<void> imap_watch(const shell::AppHandle&, const std::optional<shell::ImapConfig>&) { return fail(kInbox); }
Result<shell::JsonOut> read_instagram_export(const std::string&) { return fail(kInstagram); }
}  // namespace tolv::mail

namespace tolv::publish {
Result<uint64_t> sftp_upload(const shell::AppHandle&, const shell::SftpConfig&, const std::string&,
                             const std::vector<shell::UploadFile>&) {
  return fail(kHosting);
}
Result<shell::JsonOut> sftp_read_many(const shell::SftpConfig&, const std::vector<shell::ReadRequest>&) {
  return fail(kHosting);
}
Result<shell::JsonOut> sftp_read(const shell::SftpConfig&, const std::string&, uint64_t) { return fail(kHosting); }
Result<uint64_t> sftp_remove_files(const shell::SftpConfig&, const std::vector<std::string>&) { return fail(kHosting); }
Result<std::vector<std::string>> sftp_list_dirs(const shell::SftpConfig&, const std::string&) { return fail(kHosting); }
Result<uint64_t> sftp_delete(const shell::SftpConfig&, const std::vector<std::string>&) { return fail(kHosting); }
Result<uint64_t> sftp_publish(const shell::SftpConfig&, const std::vector<shell::PublishFile>&) { return fail(kHosting); }
Result<std::string> sftp_test(const shell::SftpConfig&) { return fail(kHosting); }
}  // namespace tolv::publish

namespace tolv::galleries {
Result<std::optional<std::string>> pick_watermark_logo(const shell::AppHandle&) { return fail(kPhotos); }
Result<std::string> watermark_preview(const shell::WatermarkSpec&, const std::optional<std::string>&) {
  return fail(kPhotos);
}
Result<shell::JsonOut> resize_images(const shell::AppHandle&, const std::string&, const std::vector<shell::ResizeJob>&,
                                     uint32_t, uint32_t, bool, const std::optional<shell::WatermarkSpec>&) {
  return fail(kPhotos);
}
Result<shell::JsonOut> zip_photos(const shell::AppHandle&, const std::string&, const std::vector<shell::ZipItem>&,
                                  const std::string&) {
  return fail(kPhotos);
}
Result<std::string> make_dir(const std::string&) { return fail(kGalleryFiles); }
Result<void> clear_resized(const shell::AppHandle&, const std::string&) { return fail(kGalleryFiles); }
Result<shell::JsonOut> list_images(const std::string&) { return fail(kGalleryFiles); }
}  // namespace tolv::galleries

namespace tolv::leads {
Result<shell::JsonOut> uspto_trademarks_day(const std::string&, const std::string&, const std::string&) {
  return fail(kTrademarks);
}
Result<std::string> save_export(const std::string&, const std::vector<shell::ExportFile>&) { return fail(kExport); }
}  // namespace tolv::leads

namespace tolv::clients {
Result<std::string> save_file(const std::string&, const std::string&) { return fail(kSaveFile); }
}  // namespace tolv::clients

namespace tolv::schedule {
Result<shell::JsonOut> oauth_loopback(const std::string&, uint64_t) { return fail(kGoogle); }
}  // namespace tolv::schedule

namespace tolv::sync {
Result<std::string> machine_id() { return fail(kSync); }
Result<void> sync_write(const std::string&, const std::string&, const std::string&) { return fail(kSync); }
Result<std::optional<std::string>> sync_read(const std::string&, const std::string&) { return fail(kSync); }
Result<void> sync_remove(const std::string&, const std::string&) { return fail(kSync); }
Result<std::vector<std::string>> sync_list(const std::string&, const std::string&) { return fail(kSync); }
Result<std::string> sync_computer_name() { return fail(kSync); }
Result<std::string> sync_default_folder() { return fail(kSync); }
Result<std::string> backup_tmp_path(const shell::AppHandle&) { return fail(kBackups); }
Result<std::string> backup_store(const std::string&, const std::string&, const std::string&, uint64_t) {
  return fail(kBackups);
}
Result<shell::JsonOut> backup_list(const std::string&) { return fail(kBackups); }
Result<std::string> backup_default_folder() { return fail(kBackups); }
Result<void> restore_db(const shell::AppHandle&, const std::string&) { return fail(kBackups); }
}  // namespace tolv::sync
