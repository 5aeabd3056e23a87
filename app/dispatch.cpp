// The 45 commands: a constant table of names, the synchronous wrappers and the asynchronous launches.
#include "app/dispatch.h"

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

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

// The wrappers speak the shell's vocabulary of calls, answers and argument readers throughout.
using namespace shell;

namespace {

using Text = std::string;
using Texts = std::vector<std::string>;

// Reads one argument or answers the call with its argument error and leaves the wrapper.
#define TOLV_ARG(var, T, key)                          \
  auto var##_arg = read_command_arg<T>(c, key);        \
  if (!var##_arg) {                                    \
    c.responder.reject(var##_arg.error());             \
    return;                                            \
  }                                                    \
  auto var = std::move(var##_arg).value()

template <class F>
void blocking(CommandCall& c, F job) {
  answer_blocking(c, std::move(job));
}

// ---- synchronous wrappers ----

void save_file(CommandCall& c) {
  TOLV_ARG(path, Text, "path");
  TOLV_ARG(base64, Text, "base64");
  answer_command(c.responder, clients::save_file(path, base64));
}
void make_dir(CommandCall& c) {
  TOLV_ARG(path, Text, "path");
  answer_command(c.responder, galleries::make_dir(path));
}
void clear_resized(CommandCall& c) {
  TOLV_ARG(job, Text, "job");
  // The job's end: an upload connection it kept goes too.
  publish::release_upload(job);
  answer_command(c.responder, galleries::clear_resized(c.app, job));
}
void list_images(CommandCall& c) {
  TOLV_ARG(dir, Text, "dir");
  answer_command(c.responder, galleries::list_images(dir));
}
void imap_watch(CommandCall& c) {
  TOLV_ARG(config, std::optional<ImapConfig>, "config");
  answer_command(c.responder, mail::imap_watch(c.app, config));
}
void save_export(CommandCall& call) {
  // Files read from the database can take a while at a large lead list: off the main thread.
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(folder, Text, "folder");
    TOLV_ARG(files, std::vector<ExportFile>, "files");
    blocking(c, [=] { return leads::save_export(folder, files); });
  });
}
void secret_get(CommandCall& c) {
  TOLV_ARG(key, Text, "key");
  answer_command(c.responder, store::secret_get(key));
}
void secret_set(CommandCall& c) {
  TOLV_ARG(key, Text, "key");
  TOLV_ARG(value, Text, "value");
  answer_command(c.responder, store::secret_set(key, value));
}
void sftp_forget_host_key(CommandCall& c) {
  TOLV_ARG(config, SftpConfig, "config");
  answer_command(c.responder, publish::sftp_forget_host_key(config));
}
void secret_delete(CommandCall& c) {
  TOLV_ARG(key, Text, "key");
  answer_command(c.responder, store::secret_delete(key));
}
void machine_id(CommandCall& c) { answer_command(c.responder, sync::machine_id()); }
void sync_computer_name(CommandCall& c) { answer_command(c.responder, sync::sync_computer_name()); }
void sync_default_folder(CommandCall& c) { answer_command(c.responder, sync::sync_default_folder()); }
void backup_tmp_path(CommandCall& c) { answer_command(c.responder, sync::backup_tmp_path(c.app)); }
void backup_default_folder(CommandCall& c) { answer_command(c.responder, sync::backup_default_folder()); }

// ---- asynchronous launches: each moves the call into a task; the task reads and answers ----

// The sync folder and the backups live on cloud and network folders and end in fsync: never on the
// window's thread.
void sync_write(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(root, Text, "root");
    TOLV_ARG(path, Text, "path");
    TOLV_ARG(text, Text, "text");
    blocking(c, [root = std::move(root), path = std::move(path), text = std::move(text)] {
      return sync::sync_write(root, path, text);
    });
  });
}
void sync_read(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(root, Text, "root");
    TOLV_ARG(path, Text, "path");
    blocking(c, [=] { return sync::sync_read(root, path); });
  });
}
void sync_remove(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(root, Text, "root");
    TOLV_ARG(path, Text, "path");
    blocking(c, [=] { return sync::sync_remove(root, path); });
  });
}
void sync_list(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(root, Text, "root");
    TOLV_ARG(dir, Text, "dir");
    blocking(c, [=] { return sync::sync_list(root, dir); });
  });
}
void backup_store(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(tmp, Text, "tmp");
    TOLV_ARG(folder, Text, "folder");
    TOLV_ARG(name, Text, "name");
    TOLV_ARG(keep, uint64_t, "keep");
    blocking(c, [=] { return sync::backup_store(tmp, folder, name, keep); });
  });
}
// The backup is read and staged on a worker (it may be large and on a network folder); the restart that
// ends a restore is made from the window's thread.
void restore_db(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(file, Text, "file");
    auto resp = std::make_shared<Responder>(std::move(c.responder));
    run_blocking([file] { return sync::restore_swap(file); }).then([resp](Result<void> swapped) {
      if (!swapped) return answer_command(*resp, std::move(swapped));
      post_to_main([resp] { answer_command(*resp, sync::restart_after_restore()); });
    });
  });
}
void backup_list(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(folder, Text, "folder");
    blocking(c, [=] { return sync::backup_list(folder); });
  });
}

void uspto_trademarks_day(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(day, Text, "day");
    TOLV_ARG(state, Text, "state");
    TOLV_ARG(since, Text, "since");
    blocking(c, [=] { return leads::uspto_trademarks_day(day, state, since); });
  });
}
void pick_watermark_logo(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) { blocking(c, [app = c.app] { return galleries::pick_watermark_logo(app); }); });
}
void watermark_preview(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(spec, WatermarkSpec, "spec");
    TOLV_ARG(src, std::optional<Text>, "src");
    blocking(c, [=] { return galleries::watermark_preview(spec, src); });
  });
}
void resize_images(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(job, Text, "job");
    TOLV_ARG(items, std::vector<ResizeJob>, "items");
    TOLV_ARG(largePx, uint32_t, "largePx");
    TOLV_ARG(thumbPx, uint32_t, "thumbPx");
    TOLV_ARG(full, bool, "full");
    TOLV_ARG(watermark, std::optional<WatermarkSpec>, "watermark");
    blocking(c, [=, app = c.app] {
      return galleries::resize_images(app, job, items, largePx, thumbPx, full, watermark);
    });
  });
}
void pick_folder(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(prompt, Text, "prompt");
    blocking(c, [=] { return store::pick_folder(prompt); });
  });
}
void apple_calendar(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(args, Json, "args");
    answer_command(c.responder, schedule::apple_calendar(args));
  });
}
void oauth_loopback(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(url, Text, "url");
    TOLV_ARG(timeoutSecs, uint64_t, "timeoutSecs");
    blocking(c, [=] { return schedule::oauth_loopback(url, timeoutSecs); });
  });
}
void zip_photos(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(job, Text, "job");
    TOLV_ARG(items, std::vector<ZipItem>, "items");
    TOLV_ARG(fileName, Text, "fileName");
    blocking(c, [=, app = c.app] { return galleries::zip_photos(app, job, items, fileName); });
  });
}
void sftp_upload(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(job, Text, "job");
    TOLV_ARG(files, std::vector<UploadFile>, "files");
    TOLV_ARG(keep, std::optional<bool>, "keep");
    blocking(c, [=, app = c.app] { return publish::sftp_upload(app, config, job, files, keep.value_or(false)); });
  });
}
void sftp_read_many(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(reads, std::vector<ReadRequest>, "reads");
    blocking(c, [=] { return publish::sftp_read_many(config, reads); });
  });
}
void sftp_read(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(path, Text, "path");
    TOLV_ARG(offset, uint64_t, "offset");
    blocking(c, [=] { return publish::sftp_read(config, path, offset); });
  });
}
void sftp_remove_files(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(files, Texts, "files");
    blocking(c, [=] { return publish::sftp_remove_files(config, files); });
  });
}
void sftp_rename(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(from, Text, "from");
    TOLV_ARG(to, Text, "to");
    blocking(c, [=] { return publish::sftp_rename(config, from, to); });
  });
}
void sftp_list_dirs(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(folder, Text, "folder");
    blocking(c, [=] { return publish::sftp_list_dirs(config, folder); });
  });
}
void sftp_delete(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(folders, Texts, "folders");
    blocking(c, [=] { return publish::sftp_delete(config, folders); });
  });
}
void sftp_publish(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    TOLV_ARG(files, std::vector<PublishFile>, "files");
    blocking(c, [=] { return publish::sftp_publish(config, files); });
  });
}
void sftp_test(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SftpConfig, "config");
    blocking(c, [=] { return publish::sftp_test(config); });
  });
}
// The SMTP client works on blocking sockets with time-outs, so its work is the call's one blocking job too.
void smtp_send(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SmtpConfig, "config");
    TOLV_ARG(email, OutgoingEmail, "email");
    blocking(c, [=] { return mail::smtp_send(config, email); });
  });
}
void smtp_test(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, SmtpConfig, "config");
    blocking(c, [=] { return mail::smtp_test(config); });
  });
}
void imap_search_from(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, ImapConfig, "config");
    TOLV_ARG(addresses, Texts, "addresses");
    TOLV_ARG(sinceDate, Text, "sinceDate");
    blocking(c, [=] { return mail::imap_search_from(config, addresses, sinceDate); });
  });
}
void imap_fetch(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, ImapConfig, "config");
    TOLV_ARG(sinceUid, uint32_t, "sinceUid");
    TOLV_ARG(uidValidity, uint32_t, "uidValidity");
    TOLV_ARG(sinceDate, Text, "sinceDate");
    TOLV_ARG(known, Known, "known");
    blocking(c, [=] { return mail::imap_fetch(config, sinceUid, uidValidity, sinceDate, known); });
  });
}
void imap_test(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(config, ImapConfig, "config");
    blocking(c, [=] { return mail::imap_test(config); });
  });
}
void pick_zip(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(prompt, Text, "prompt");
    blocking(c, [=] { return mail::pick_zip(prompt); });
  });
}
void read_instagram_export(CommandCall& call) {
  spawn_task(call, [](CommandCall& c) {
    TOLV_ARG(path, Text, "path");
    blocking(c, [=] { return mail::read_instagram_export(path); });
  });
}

#undef TOLV_ARG

struct Command {
  std::string_view name;
  bool async;
  void (*run)(CommandCall&);
};

#define TOLV_SYNC(n) Command{#n, false, &n}
#define TOLV_ASYNC(n) Command{#n, true, &n}

constexpr std::array<Command, 46> kCommands = {
    TOLV_ASYNC(apple_calendar),   TOLV_SYNC(backup_default_folder), TOLV_ASYNC(backup_list),
    TOLV_ASYNC(backup_store),      TOLV_SYNC(backup_tmp_path),       TOLV_SYNC(clear_resized),
    TOLV_ASYNC(imap_fetch),       TOLV_ASYNC(imap_search_from),     TOLV_ASYNC(imap_test),
    TOLV_SYNC(imap_watch),        TOLV_SYNC(list_images),           TOLV_SYNC(machine_id),
    TOLV_SYNC(make_dir),          TOLV_ASYNC(oauth_loopback),       TOLV_ASYNC(pick_folder),
    TOLV_ASYNC(pick_watermark_logo), TOLV_ASYNC(pick_zip),          TOLV_ASYNC(read_instagram_export),
    TOLV_ASYNC(resize_images),    TOLV_ASYNC(restore_db),            TOLV_ASYNC(save_export),
    TOLV_SYNC(save_file),         TOLV_SYNC(secret_delete),         TOLV_SYNC(secret_get),
    TOLV_SYNC(secret_set),        TOLV_ASYNC(sftp_delete),          TOLV_SYNC(sftp_forget_host_key), TOLV_ASYNC(sftp_list_dirs),
    TOLV_ASYNC(sftp_publish),     TOLV_ASYNC(sftp_read),            TOLV_ASYNC(sftp_read_many),
    TOLV_ASYNC(sftp_remove_files), TOLV_ASYNC(sftp_rename), TOLV_ASYNC(sftp_test),           TOLV_ASYNC(sftp_upload),
    TOLV_ASYNC(smtp_send),        TOLV_ASYNC(smtp_test),            TOLV_SYNC(sync_computer_name),
    TOLV_SYNC(sync_default_folder), TOLV_ASYNC(sync_list),           TOLV_ASYNC(sync_read),
    TOLV_ASYNC(sync_remove),       TOLV_ASYNC(sync_write),            TOLV_ASYNC(uspto_trademarks_day),
    TOLV_ASYNC(watermark_preview), TOLV_ASYNC(zip_photos),
};

#undef TOLV_SYNC
#undef TOLV_ASYNC

// Byte-for-byte match; the length test rules out most names before any byte is compared.
const Command* find_command(std::string_view name) {
  if (name.size() < 8 || name.size() > 21) return nullptr;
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
