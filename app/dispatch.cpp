// The commands: their bodies here, their names, arguments and rows from the table (app/command_table.h).
#include "app/dispatch.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

#include "app/command_table.h"

#include "clients/commands.h"
#include "galleries/commands.h"
#include "leads/commands.h"
#include "mail/commands.h"
#include "publish/commands.h"
#include "schedule/commands.h"
#include "shell/answer.h"
#include "shell/args.h"
#include "shell/records.h"
#include "shell/runtime.h"
#include "store/commands.h"
#include "sync/commands.h"

namespace tolv::app {

// The bodies speak the shell's vocabulary of calls, answers and argument readers, and the table's argument structs.
using namespace shell;
using namespace commands;

namespace {

// Reads a command's arguments in the table's order, stopping at the first one missing or of the wrong type.
template <class A>
Result<A> read_args(const CommandCall& c) {
  A out{};
  std::optional<std::string> err;
  auto read_one = [&](const auto& f) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    auto r = read_command_arg<M>(c, f.key);
    if (!r) {
      err = r.error();
      return false;
    }
    out.*(f.member) = std::move(r).value();
    return true;
  };
  std::apply([&](const auto&... f) { static_cast<void>((read_one(f) && ...)); }, A::keys());
  if (err) return fail(*err);
  return out;
}

// A synchronous command runs on the window's thread; an asynchronous one moves its call into a task,
// which reads the arguments and answers.
template <bool async, class A, void (*body)(CommandCall&, const A&)>
void launch(CommandCall& call) {
  auto run = [](CommandCall& c) {
    auto args = read_args<A>(c);
    if (!args) return c.responder.reject(args.error());
    body(c, *args);
  };
  if constexpr (async)
    spawn_task(call, run);
  else
    run(call);
}

template <class F>
void blocking(CommandCall& c, F job) {
  answer_blocking(c, std::move(job));
}

// ---- synchronous commands ----

void save_file(CommandCall& c, const SaveFileArgs& a) { answer_command(c.responder, clients::save_file(a.path, a.base64)); }
void make_dir(CommandCall& c, const MakeDirArgs& a) { answer_command(c.responder, galleries::make_dir(a.path)); }
void clear_resized(CommandCall& c, const ClearResizedArgs& a) {
  // The job's end: an upload connection it kept goes too.
  publish::release_upload(a.job);
  answer_command(c.responder, galleries::clear_resized(c.app, a.job));
}
void list_images(CommandCall& c, const ListImagesArgs& a) { answer_command(c.responder, galleries::list_images(a.dir)); }
void imap_watch(CommandCall& c, const ImapWatchArgs& a) { answer_command(c.responder, mail::imap_watch(c.app, a.config)); }
void secret_get(CommandCall& c, const SecretGetArgs& a) { answer_command(c.responder, store::secret_get(a.key)); }
void secret_set(CommandCall& c, const SecretSetArgs& a) { answer_command(c.responder, store::secret_set(a.key, a.value)); }
void sftp_forget_host_key(CommandCall& c, const SftpForgetHostKeyArgs& a) {
  answer_command(c.responder, publish::sftp_forget_host_key(a.config));
}
void secret_delete(CommandCall& c, const SecretDeleteArgs& a) { answer_command(c.responder, store::secret_delete(a.key)); }
void machine_id(CommandCall& c, const MachineIdArgs&) { answer_command(c.responder, sync::machine_id()); }
void sync_computer_name(CommandCall& c, const SyncComputerNameArgs&) {
  answer_command(c.responder, sync::sync_computer_name());
}
void sync_default_folder(CommandCall& c, const SyncDefaultFolderArgs&) {
  answer_command(c.responder, sync::sync_default_folder());
}
void backup_tmp_path(CommandCall& c, const BackupTmpPathArgs&) { answer_command(c.responder, sync::backup_tmp_path(c.app)); }
void backup_default_folder(CommandCall& c, const BackupDefaultFolderArgs&) {
  answer_command(c.responder, sync::backup_default_folder());
}

// ---- asynchronous commands: each runs in a task of its call ----

// Files read from the database can take a while at a large lead list: off the main thread.
void save_export(CommandCall& c, const SaveExportArgs& a) {
  blocking(c, [a] { return leads::save_export(a.folder, a.files); });
}
// The sync folder and the backups live on cloud and network folders and end in fsync: never on the
// window's thread.
void sync_write(CommandCall& c, const SyncWriteArgs& a) {
  blocking(c, [a] { return sync::sync_write(a.root, a.path, a.text); });
}
void sync_read(CommandCall& c, const SyncReadArgs& a) { blocking(c, [a] { return sync::sync_read(a.root, a.path); }); }
void sync_remove(CommandCall& c, const SyncRemoveArgs& a) {
  blocking(c, [a] { return sync::sync_remove(a.root, a.path); });
}
void sync_list(CommandCall& c, const SyncListArgs& a) { blocking(c, [a] { return sync::sync_list(a.root, a.dir); }); }
void backup_store(CommandCall& c, const BackupStoreArgs& a) {
  blocking(c, [a] { return sync::backup_store(a.tmp, a.folder, a.name, a.keep); });
}
// The backup is read and staged on a worker (it may be large and on a network folder); the restart that
// ends a restore is made from the window's thread.
void restore_db(CommandCall& c, const RestoreDbArgs& a) {
  auto resp = std::make_shared<Responder>(std::move(c.responder));
  run_blocking([file = a.file] { return sync::restore_swap(file); }).then([resp](Result<void> swapped) {
    if (!swapped) return answer_command(*resp, std::move(swapped));
    post_to_main([resp] { answer_command(*resp, sync::restart_after_restore()); });
  });
}
void backup_list(CommandCall& c, const BackupListArgs& a) { blocking(c, [a] { return sync::backup_list(a.folder); }); }

void uspto_trademarks_day(CommandCall& c, const UsptoTrademarksDayArgs& a) {
  blocking(c, [a] { return leads::uspto_trademarks_day(a.day, a.state, a.since); });
}
void pick_watermark_logo(CommandCall& c, const PickWatermarkLogoArgs&) {
  blocking(c, [app = c.app] { return galleries::pick_watermark_logo(app); });
}
void watermark_preview(CommandCall& c, const WatermarkPreviewArgs& a) {
  blocking(c, [a] { return galleries::watermark_preview(a.spec, a.src); });
}
void resize_images(CommandCall& c, const ResizeImagesArgs& a) {
  blocking(c, [a, app = c.app] {
    return galleries::resize_images(app, a.job, a.items, a.largePx, a.thumbPx, a.full, a.watermark);
  });
}
void pick_folder(CommandCall& c, const PickFolderArgs& a) { blocking(c, [a] { return store::pick_folder(a.prompt); }); }
void apple_calendar(CommandCall& c, const AppleCalendarArgs& a) {
  answer_command(c.responder, schedule::apple_calendar(a.args));
}
void oauth_loopback(CommandCall& c, const OauthLoopbackArgs& a) {
  blocking(c, [a] { return schedule::oauth_loopback(a.url, a.timeoutSecs); });
}
void zip_photos(CommandCall& c, const ZipPhotosArgs& a) {
  blocking(c, [a, app = c.app] { return galleries::zip_photos(app, a.job, a.items, a.fileName); });
}
void sftp_upload(CommandCall& c, const SftpUploadArgs& a) {
  blocking(c, [a, app = c.app] { return publish::sftp_upload(app, a.config, a.job, a.files, a.keep.value_or(false)); });
}
void sftp_read_many(CommandCall& c, const SftpReadManyArgs& a) {
  blocking(c, [a] { return publish::sftp_read_many(a.config, a.reads); });
}
void sftp_read(CommandCall& c, const SftpReadArgs& a) {
  blocking(c, [a] { return publish::sftp_read(a.config, a.path, a.offset); });
}
void sftp_remove_files(CommandCall& c, const SftpRemoveFilesArgs& a) {
  blocking(c, [a] { return publish::sftp_remove_files(a.config, a.files); });
}
void sftp_rename(CommandCall& c, const SftpRenameArgs& a) {
  blocking(c, [a] { return publish::sftp_rename(a.config, a.from, a.to); });
}
void sftp_list_dirs(CommandCall& c, const SftpListDirsArgs& a) {
  blocking(c, [a] { return publish::sftp_list_dirs(a.config, a.folder); });
}
void sftp_delete(CommandCall& c, const SftpDeleteArgs& a) {
  blocking(c, [a] { return publish::sftp_delete(a.config, a.folders); });
}
void sftp_publish(CommandCall& c, const SftpPublishArgs& a) {
  blocking(c, [a] { return publish::sftp_publish(a.config, a.files); });
}
void sftp_test(CommandCall& c, const SftpTestArgs& a) { blocking(c, [a] { return publish::sftp_test(a.config); }); }
// The SMTP client works on blocking sockets with time-outs, so its work is the call's one blocking job too.
void smtp_send(CommandCall& c, const SmtpSendArgs& a) { blocking(c, [a] { return mail::smtp_send(a.config, a.email); }); }
void smtp_test(CommandCall& c, const SmtpTestArgs& a) { blocking(c, [a] { return mail::smtp_test(a.config); }); }
void imap_search_from(CommandCall& c, const ImapSearchFromArgs& a) {
  blocking(c, [a] { return mail::imap_search_from(a.config, a.addresses, a.sinceDate); });
}
void imap_fetch(CommandCall& c, const ImapFetchArgs& a) {
  blocking(c, [a] { return mail::imap_fetch(a.config, a.sinceUid, a.uidValidity, a.sinceDate, a.known); });
}
void imap_test(CommandCall& c, const ImapTestArgs& a) { blocking(c, [a] { return mail::imap_test(a.config); }); }
void pick_zip(CommandCall& c, const PickZipArgs& a) { blocking(c, [a] { return mail::pick_zip(a.prompt); }); }
void read_instagram_export(CommandCall& c, const ReadInstagramExportArgs& a) {
  blocking(c, [a] { return mail::read_instagram_export(a.path); });
}

struct Command {
  std::string_view name;
  bool async;
  void (*run)(CommandCall&);
};

// The rows come from the table (app/commands.json); each names its function above and its arguments' struct.
#define TOLV_ROW(n, is_async, A) Command{#n, is_async, &launch<is_async, A, &n>},
constexpr Command kCommands[] = {TOLV_COMMAND_ROWS(TOLV_ROW)};
#undef TOLV_ROW

// Byte-for-byte match; the length test rules out most names before any byte is compared.
const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && std::memcmp(c.name.data(), name.data(), name.size()) == 0) return &c;
  return nullptr;
}

// True when a string anywhere inside the value holds a NUL: the system calls would cut it there, after
// the checks had looked at the whole text.
bool holds_nul(const Json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (v.is_array() || v.is_object())
    for (const auto& item : v)
      if (holds_nul(item)) return true;
  return false;
}

}  // namespace

bool dispatch_command(CommandCall& call) {
  const Command* cmd = find_command(call.name);
  if (!cmd) return false;
  // Names and paths go to the system as C strings, so no argument of any command may hold a NUL.
  if (call.args.is_object())
    for (auto it = call.args.begin(); it != call.args.end(); ++it)
      if (holds_nul(it.value())) {
        call.responder.reject(arg_error(call.name, it.key(), "a name or path can't contain a NUL character"));
        return true;
      }
  if (cmd->async) {
    cmd->run(call);
    return true;
  }
  try {
    cmd->run(call);
  } catch (...) {
    // A synchronous body must not take the window down; its call is still answered once.
    call.responder.reject(panicked_text("command " + call.name, std::current_exception()));
  }
  return true;
}

}  // namespace tolv::app
