/*
 * Carries out the web publishing commands over a connection to the host: test, publish, upload,
 * read, list, rename and delete. A call that needs the host logs in with connect_host, works on
 * paths joined to config.basePath and ends with close_connection when it gets through. Uploads can
 * instead park their connection in g_held, guarded by g_held_mu, where the job's next call picks
 * it up. The overloads at the end supply the stored hosting password and, for reads, turn the
 * result into JSON.
 */
#include "publish/commands.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>

#include "publish/text.h"
#include "shell/progress.h"
#include "shell/trim.h"
#include "store/commands.h"

namespace tolv::publish {

namespace {

// "blog/2024/a.jpg" gives "blog/2024"; a bare "a.jpg" gives an empty string, meaning no folder
// below the starting one.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Screens paths for the calls that remove or rename. A path of nothing but whitespace names no
// entry of its own, so it must not reach remote_join and be acted on.
bool blank_or_unsafe(const std::string& path) { return shell::trim_code_points(path, shell::is_unicode_space).empty() || has_dotdot(path); }

}  // namespace

// The secret is read when the returned function is called, not when it is made, so a password
// changed in between is picked up.
PasswordSource hosting_password() {
  return [] { return store::read_secret("sftp_password"); };
}

// Goes through the steps of a real publish in order: log in, make the base folder, look at it,
// write a file, delete it. The first step that fails decides the message.
Result<std::string> sftp_test(const shell::SftpConfig& config, const PasswordSource& password) {
  TOLV_TRY(conn, connect_host(config, password));
  std::set<std::string> made;
  std::vector<std::string> created;
  // The outcome isn't examined here: the folder check below decides, and it also passes when the
  // folder was there already.
  make_remote_dirs(*conn, config.basePath, made, &created);
  // A folder that can't take its index says so in the check below.
  (void)index_new_folders(*conn, created, {});
  // An empty base is the login folder, where the pages then go.
  auto reachable = check_remote_dir(*conn, config.basePath.empty() ? "." : config.basePath);
  std::optional<std::string> unmade;
  // Asked while the connection is still open, because finding out which folder couldn't be made
  // needs the host. Without an answer the message falls back on the check's own error.
  if (!reachable) unmade = unmade_folder(*conn, config.basePath);
  if (!reachable) {
    close_connection(std::move(conn));
    return fail("Logged in, but the folder isn't reachable: " + unmade.value_or(reachable.error()));
  }
  // A folder can be there and still take no file (an SFTP chroot's root): a file is written where publishing
  // writes, and removed again.
  std::string probe = remote_join(config.basePath, ".tolvandreksa-test-" + std::to_string(::getpid()) + ".txt");
  MemorySource bytes("A test of TOLVANDREKSA's publishing; it is removed at once.\n");
  auto written = write_remote(*conn, probe, bytes);
  // Removal is tried only after a successful write, so a false value with written set means that
  // the test file is still on the host.
  bool removed = written && remove_remote_file(*conn, probe);
  close_connection(std::move(conn));
  if (!written) return fail("Logged in, but the folder takes no files: " + written.error());
  if (!removed)
    return fail("Logged in and a test file was written, but it couldn't be removed again: remove " + probe +
                " by hand, and check that this login may delete files in the folder.");
  return std::string("Logged in and the Snapshot folder is reachable.");
}

namespace {

// The index pages of a batch, by full remote path.
template <typename Files, typename PathOf>
std::set<std::string> pages_of(const std::string& base, const Files& files, PathOf path_of) {
  // Only a whole file name counts: "blog/index.html" is taken, "blog/myindex.html" is not, because
  // the suffix includes the slash.
  std::set<std::string> pages;
  for (const auto& f : files) {
    std::string remote = remote_join(base, path_of(f));
    if (remote == "index.html" || remote.ends_with("/index.html")) pages.insert(std::move(remote));
  }
  return pages;
}

// Makes the file's folders; each one made gets the empty index at once, unless the batch brings its page.
Result<void> make_folders_of(HostConnection& c, const std::string& remote, std::set<std::string>& made,
                             const std::set<std::string>& pages) {
  // Receives just the folders made by this call, while made carries over from file to file.
  // Folders that existed before therefore get no index page from here.
  std::vector<std::string> created;
  make_remote_dirs(c, parent_of(remote), made, &created);
  return index_new_folders(c, created, pages);
}

}  // namespace

// A file that fails ends the call with the connection dropped (no goodbye); earlier files stay written.
Result<uint64_t> sftp_publish(const shell::SftpConfig& config, const std::vector<shell::PublishFile>& files,
                              const PasswordSource& password) {
  TOLV_TRY(conn, connect_host(config, password));
  std::set<std::string> made;
  // Collected from the whole batch before the first file goes out: a folder made for an early
  // photo must already know that its own index.html comes later.
  const auto pages = pages_of(config.basePath, files, [](const shell::PublishFile& f) { return f.path; });
  for (const auto& f : files) {
    if (has_dotdot(f.path)) return fail("Bad path");
    std::string remote = remote_join(config.basePath, f.path);
    auto folders = make_folders_of(*conn, remote, made, pages);
    if (!folders) return folders.failure();
    TOLV_TRY(bytes, decode_base64(f.base64));
    // The decoded bytes move into the source, which has to outlive the write_remote call that
    // reads from it.
    MemorySource source(std::move(bytes));
    auto written = write_remote(*conn, remote, source);
    if (!written) return written.failure();
  }
  close_connection(std::move(conn));
  return static_cast<uint64_t>(files.size());
}

namespace {

// A delivery sends its photos in several calls of one job; each new connection costs the host a login and the
// user several round trips, so a call may leave its connection for the job's next one. One is kept at a time.
struct HeldUpload {
  // Must equal held_key of the next upload for the connection to be used again.
  std::string key;
  Connection conn;
  // Folders already dealt with over this connection; kept with it so that the next call needn't
  // make them again.
  std::set<std::string> made;
};
// Guards g_held and is held just for the swap or the assignment, never while a connection is being
// closed.
std::mutex g_held_mu;
// Never destroyed: a connection still held at exit goes with the process.
auto& g_held = *new std::optional<HeldUpload>;

// The job comes first and ends with a newline, which release_upload relies on: the prefix "7\n"
// matches job 7 but not job 71. A missing protocol and an empty one give the same key.
std::string held_key(const shell::SftpConfig& c, const std::string& job) {
  return job + '\n' + c.host + '\n' + std::to_string(c.port) + '\n' + c.username + '\n' + c.basePath + '\n' +
         c.protocol.value_or("");
}

// The swap empties the slot, so a connection has one owner at a time; a second caller gets nullopt
// and must open its own.
std::optional<HeldUpload> take_held() {
  std::lock_guard lk(g_held_mu);
  std::optional<HeldUpload> held;
  held.swap(g_held);
  return held;
}

void hold(HeldUpload held) {
  // Runs before the lock below, since take_held locks the same non-recursive mutex and the goodbye
  // may wait on the network.
  auto before = take_held();
  if (before) close_connection(std::move(before->conn));
  std::lock_guard lk(g_held_mu);
  g_held = std::move(held);
}

}  // namespace

void release_upload(const std::string& job) {
  // The slot is emptied before the key is compared; a connection that belongs to another job is
  // put back.
  auto held = take_held();
  if (!held) return;
  // Dropped without the goodbye: this runs on the window's thread, and a host gone quiet would hold it there.
  if (held->key.starts_with(job + '\n'))
    held->conn.reset();
  else
    hold(std::move(*held));
}

Result<uint64_t> sftp_upload(const shell::SftpConfig& config, const std::string& job,
                             const std::vector<shell::UploadFile>& files, const PasswordSource& password,
                             bool keep) {
  const std::string key = held_key(config, job);
  // Starts without a connection; it is filled from the slot or by a new login. From then on up
  // owns it, so an early return with an error drops the connection instead of leaving it for the
  // next call.
  HeldUpload up{key, nullptr, {}};
  bool reused = false;
  if (auto held = take_held()) {
    if (held->key == key) {
      up = std::move(*held);
      reused = true;
    } else {
      // The slot holds one connection, so one for another job or place is closed even when this
      // call won't keep its own.
      close_connection(std::move(held->conn));
    }
  }
  if (!up.conn) {
    TOLV_TRY(conn, connect_host(config, password));
    up.conn = std::move(conn);
  }
  uint64_t done = 0;
  const auto pages = pages_of(config.basePath, files, [](const shell::UploadFile& f) { return f.remote; });
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (has_dotdot(f.remote)) return fail("Bad path");
    std::string remote = remote_join(config.basePath, f.remote);
    auto folders = make_folders_of(*up.conn, remote, up.made, pages);
    if (!folders) return folders.failure();
    auto source = FileSource::open(f.local);
    if (!source) return fail("Couldn't open " + f.local + ": " + source.error());
    auto written = write_remote(*up.conn, remote, **source);
    // Restarting is limited to a kept connection that fails before any file is through. On a fresh
    // connection, or after the first success, the failure is real and is returned.
    if (!written && reused && done == 0) {
      // The host may have dropped the kept connection meanwhile: the call starts over on a new one.
      reused = false;
      TOLV_TRY(conn, connect_host(config, password));
      up.conn = std::move(conn);
      // What was noted on the old connection is forgotten, so the folders are gone through again
      // on the new one.
      up.made.clear();
      // The loop's ++i wraps the largest size_t round to 0, so the next pass takes the first file
      // again.
      i = size_t(-1);
      continue;
    }
    if (!written) return written.failure();
    // Counted after the write succeeded: the second of three files reports 2 of 3. A restart can't
    // repeat a number, because it happens only while done is 0.
    shell::emit_progress(shell::kUploadProgress, shell::JobProgress{job, ++done, files.size()});
  }
  if (keep)
    hold(std::move(up));
  else
    close_connection(std::move(up.conn));
  return static_cast<uint64_t>(files.size());
}

Result<ReadResult> sftp_read(const shell::SftpConfig& config, const std::string& path, uint64_t offset,
                             const PasswordSource& password) {
  TOLV_TRY(conn, connect_host(config, password));
  auto r = read_remote_from(*conn, config.basePath, path, offset);
  // The result is already in r, so the connection is closed the same way whether the read
  // succeeded or failed.
  close_connection(std::move(conn));
  return r;
}

Result<std::vector<ReadResult>> sftp_read_many(const shell::SftpConfig& config,
                                               const std::vector<shell::ReadRequest>& reads,
                                               const PasswordSource& password) {
  TOLV_TRY(conn, connect_host(config, password));
  std::vector<ReadResult> out;
  for (const auto& req : reads) {
    // One failed read fails the whole call, and the results gathered so far are discarded; on
    // success the answers stand in the order of the requests.
    auto r = read_remote_from(*conn, config.basePath, req.path, req.offset);
    if (!r) {
      close_connection(std::move(conn));
      return r.failure();
    }
    out.push_back(std::move(r).value());
  }
  close_connection(std::move(conn));
  return out;
}

Result<uint64_t> sftp_remove_files(const shell::SftpConfig& config, const std::vector<std::string>& files,
                                   const PasswordSource& password) {
  TOLV_TRY(conn, connect_host(config, password));
  uint64_t removed = 0;
  for (const auto& f : files) {
    if (blank_or_unsafe(f)) continue;
    // A file that can't be removed is left out of the count and doesn't stop the rest: of four
    // paths, one blank and one refused by the host, the answer is 2.
    if (remove_remote_file(*conn, remote_join(config.basePath, f))) ++removed;
  }
  close_connection(std::move(conn));
  return removed;
}

Result<bool> sftp_rename(const shell::SftpConfig& config, const std::string& from, const std::string& to,
                         const PasswordSource& password) {
  // Both names are checked before connecting, so a bad path costs no login.
  if (blank_or_unsafe(from) || blank_or_unsafe(to)) return fail("Bad path");
  TOLV_TRY(conn, connect_host(config, password));
  bool moved = conn->rename_file(remote_join(config.basePath, from), remote_join(config.basePath, to));
  close_connection(std::move(conn));
  if (!moved) return fail("Couldn't rename " + from + " to " + to + " on the host.");
  return true;
}

// Tries every folder before reporting, so one that resists doesn't keep the others from being
// removed.
Result<uint64_t> sftp_delete(const shell::SftpConfig& config, const std::vector<std::string>& folders,
                             const PasswordSource& password) {
  TOLV_TRY(conn, connect_host(config, password));
  uint64_t removed = 0;
  std::vector<std::string> left;
  for (const auto& f : folders) {
    if (blank_or_unsafe(f)) continue;
    std::string path = remote_join(config.basePath, f);
    auto entry = conn->entry_of(path);
    // Two levels of absence: a failed result means the host couldn't say what is there, so the
    // path is reported as left; a successful but empty one means there is nothing to remove.
    if (!entry) {
      left.push_back(path);
      continue;
    }
    if (!*entry) continue;  // nothing there
    // Comes before the isDir test, so that an entry marked as both is unlinked and its contents
    // are not walked.
    if ((*entry)->isLink) {
      // The folder is a link: the link goes, the folder it points at stays as it is.
      if (remove_remote_file(*conn, path))
        ++removed;
      else
        left.push_back(path);
    } else if ((*entry)->isDir && remove_remote_tree(*conn, path, 0, &left)) {
      // When the tree removal returns false nothing is added here, as it was given the left list
      // itself. An entry that is neither link nor folder is passed over without being counted.
      ++removed;
    }
  }
  close_connection(std::move(conn));
  // Anything left over makes the call a failure, even if other folders did go.
  if (!left.empty()) {
    std::string names;
    for (size_t i = 0; i < left.size() && i < 5; ++i) names += (i ? ", " : "") + left[i];
    // With seven paths left, five are named and " and 2 more" follows.
    if (left.size() > 5) names += " and " + std::to_string(left.size() - 5) + " more";
    return fail("Couldn't remove everything from the host: " + names + (left.size() == 1 ? " is" : " are") +
                " still there.");
  }
  return removed;
}

Result<std::vector<std::string>> sftp_list_dirs(const shell::SftpConfig& config, const std::string& folder,
                                                const PasswordSource& password) {
  // A refused path gives an empty list, not an error, and no connection is made.
  if (has_dotdot(folder)) return std::vector<std::string>{};
  TOLV_TRY(conn, connect_host(config, password));
  std::vector<std::string> names;
  for (auto& e : list_remote(*conn, remote_join(config.basePath, folder)))
    if (e.isDir && e.name != "." && e.name != "..") names.push_back(std::move(e.name));
  close_connection(std::move(conn));
  return names;
}

Result<void> sftp_forget_host_key(const shell::SftpConfig& config, const std::filesystem::path& known_hosts) {
  std::string host = clean_host(config.host);
  // Tested after cleaning, so an entry that cleaning reduces to nothing is caught as well.
  if (host.empty()) return fail("Fill in the host first.");
  return forget_host_key(known_hosts, host, config.port);
}

Result<void> sftp_forget_host_key(const shell::SftpConfig& config) {
  return sftp_forget_host_key(config, known_hosts_path());
}

// ---- the bodies the dispatcher calls ----

Result<uint64_t> sftp_upload(const shell::AppHandle&, const shell::SftpConfig& config, const std::string& job,
                             const std::vector<shell::UploadFile>& files, bool keep) {
  // The password source as fourth argument selects the overload that does the work; the app handle
  // isn't needed for it.
  return sftp_upload(config, job, files, hosting_password(), keep);
}

Result<shell::JsonOut> sftp_read_many(const shell::SftpConfig& config, const std::vector<shell::ReadRequest>& reads) {
  // A failure leaves the function here, so only a complete list of results is turned into JSON.
  TOLV_TRY(results, sftp_read_many(config, reads, hosting_password()));
  return shell::to_answer_value(results);
}

Result<shell::JsonOut> sftp_read(const shell::SftpConfig& config, const std::string& path, uint64_t offset) {
  TOLV_TRY(result, sftp_read(config, path, offset, hosting_password()));
  return to_json_value(result);
}

Result<uint64_t> sftp_remove_files(const shell::SftpConfig& config, const std::vector<std::string>& files) {
  return sftp_remove_files(config, files, hosting_password());
}

Result<bool> sftp_rename(const shell::SftpConfig& config, const std::string& from, const std::string& to) {
  return sftp_rename(config, from, to, hosting_password());
}

Result<std::vector<std::string>> sftp_list_dirs(const shell::SftpConfig& config, const std::string& folder) {
  return sftp_list_dirs(config, folder, hosting_password());
}

Result<uint64_t> sftp_delete(const shell::SftpConfig& config, const std::vector<std::string>& folders) {
  return sftp_delete(config, folders, hosting_password());
}

Result<uint64_t> sftp_publish(const shell::SftpConfig& config, const std::vector<shell::PublishFile>& files) {
  return sftp_publish(config, files, hosting_password());
}

Result<std::string> sftp_test(const shell::SftpConfig& config) { return sftp_test(config, hosting_password()); }

}  // namespace tolv::publish
