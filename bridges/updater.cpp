/*
 * Finds a newer release in an https feed, downloads it, verifies its signature and puts it in the
 * program's place. A check stores the release under a new rid, and the later calls name that rid.
 * "download" leaves a verified file for "install", while "download_and_install" does both in one
 * call. Each call runs on its own detached thread and answers through its responder; the threads
 * share one State, whose mutex covers the map and the rid counter. What the feed says is only an
 * offer: the signed comment must confirm version and file name before anything is installed.
 */
#include "bridges/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "bridges/http.h"
#include "bridges/minisign.h"
#include "config/app_config.h"

namespace tolv::bridges {

namespace fs = std::filesystem;
using shell::Json;

namespace {

// Used both as the key in the feed's "platforms" and as the end of the signed file name, so a
// release must spell it the same in both.
constexpr const char* kPlatform = "linux-x86_64";

// One release as the feed describes it, its version without a leading "v". `downloaded` is set by
// "download" and emptied by a successful "install".
struct Update {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
  std::string downloaded;  // verified file waiting for install, or empty
};

struct State {
  UpdaterOptions opts;
  std::mutex mu;
  // Shared pointers let a thread go on using its release after the lock is let go.
  std::map<uint64_t, std::shared_ptr<Update>> updates;
  uint64_t next_rid = 1;
};

bool is_https(const std::string& url) { return url.rfind("https://", 0) == 0; }

// Frees the handle on each way out of the function that holds it.
struct Curl {
  CURL* h = curl_easy_init();
  ~Curl() { curl_easy_cleanup(h); }
};

// curl keeps the errbuf pointer, so the buffer must live until the transfer is over. It must also
// start out empty, as curl_text takes any text in it for curl's own message.
void common_options(CURL* h, const State& st, const std::string& url, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  apply_test_connect_to(h);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to https as well, so a server cannot send the transfer on to plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Transfers run on threads of their own, where curl's signal-based timeouts must not be used.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A status of 400 or above becomes an error, so an error page is not taken for a feed or saved
  // as the program.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "TOLVANDREKSA");
  if (st.opts.trusted_roots) {
    static thread_local std::string roots;
    roots = st.opts.trusted_roots();
    // With CURL_BLOB_COPY curl takes its own copy, so `roots` may be overwritten by the next
    // transfer on this thread.
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    // Clears curl's default certificate folder, so that only the roots given here count.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
}

std::string curl_text(CURLcode rc, const char* errbuf) { return *errbuf ? errbuf : curl_easy_strerror(rc); }

Result<Json> fetch_feed(const State& st) {
  if (!is_https(st.opts.endpoint)) return fail("The update feed must be an https address; no update was checked.");
  Curl c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string body;
  common_options(c.h, st, st.opts.endpoint, errbuf);
  // Limits the whole transfer, which suits a small document; the program's download has a limit on
  // stalling instead.
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT, 60L);
  // The plus sign turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) -> size_t {
    auto* b = static_cast<std::string*>(ud);
    // Returning fewer bytes than were handed over makes curl stop with a write error, so the body
    // stays within 4 MiB.
    if (b->size() + s * n > (4u << 20)) return 0;  // a feed is a small document
    b->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) return fail("Couldn't reach the update server: " + curl_text(rc, errbuf) + ".");
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test.
  Json feed = Json::parse(body, nullptr, false);
  if (!feed.is_object()) return fail("The update feed is not a valid update document.");
  return feed;
}

// A missing field and one of another type both come back empty, so callers need only one test.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<Update> read_release(const Json& feed) {
  Update u;
  u.version = str(feed, "version");
  // signed_version drops the same "v", so the two can be compared as plain text.
  if (!u.version.empty() && u.version[0] == 'v') u.version.erase(0, 1);
  u.notes = str(feed, "notes");
  u.date = str(feed, "pub_date");
  // Two layouts are read: with a "platforms" object the address and signature come from this
  // platform's entry, without one from the top level. Version, notes and date are at the top level
  // in both.
  const Json* target = &feed;
  if (auto p = feed.find("platforms"); p != feed.end() && p->is_object()) {
    auto t = p->find(kPlatform);
    if (t == p->end() || !t->is_object()) return fail("The update feed has no release for this computer.");
    target = &*t;
  }
  u.url = str(*target, "url");
  u.signature = str(*target, "signature");
  if (u.version.empty() || u.url.empty() || u.signature.empty())
    return fail("The update feed is not a valid update document.");
  if (!config::parse_semver(u.version)) return fail("The update feed names an invalid version.");
  return u;
}

// The value of the signed comment's field `key` ("version:", "file:") among fields split by tabs or spaces;
// empty when there is none.
std::string signed_field(const std::string& comment, std::string_view key) {
  std::string found;
  size_t i = 0;
  while (i < comment.size()) {
    size_t end = comment.find_first_of("\t ", i);
    if (end == std::string::npos) end = comment.size();
    std::string_view field(comment.data() + i, end - i);
    // A later field with the same key replaces an earlier one. In "file:app version:1.2.0" the key
    // "version:" gives "1.2.0"; the key must bring its colon.
    if (field.starts_with(key)) found = field.substr(key.size());
    i = end + 1;
  }
  return found;
}

std::string signed_version(const std::string& comment) {
  std::string v = signed_field(comment, "version:");
  if (!v.empty() && v[0] == 'v') v.erase(0, 1);
  return v;
}

// The rid tells the page which download an event belongs to. Null data is left out, as for
// "Finished".
void emit(uint64_t rid, const char* event, const shell::EventPayload& data) {
  shell::EventPayload p;
  p["rid"] = rid;
  p["event"] = event;
  if (!data.is_null()) p["data"] = data;
  shell::emit_event("update-download", p);
}

// Downloads into a temporary file beside the executable, then checks length and signature.
Result<std::string> download(const State& st, uint64_t rid, const Update& u) {
  if (!is_https(u.url)) return fail("The update's download address must be https; nothing was downloaded.");
  // The key is read before the temporary file is made, so a bad key leaves no file behind.
  TOLV_TRY(key, parse_minisign_key(st.opts.pubkey));
  fs::path dir = fs::path(st.opts.install_path).parent_path();
  std::string tmpl = (dir / ".tolvandreksa-update-XXXXXX").string();
  // mkstemp writes the chosen name into tmpl, which from here on is the file's real path. The file
  // is open to its owner only and not executable; replace_file_atomically changes that.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return fail("The update could not be saved next to the program: " + std::string(std::strerror(errno)));
  // All that the write callback knows of the transfer. `total` is -1 while the length is unknown,
  // and `unreported` counts the bytes since the last Progress event.
  struct Sink {
    int fd;
    uint64_t rid;
    curl_off_t received = 0, unreported = 0, total = -1;
    bool started = false;
    CURL* h;
  } sink{fd, rid, 0, 0, -1, false, nullptr};
  Curl c;
  sink.h = c.h;
  char errbuf[CURL_ERROR_SIZE] = {0};
  common_options(c.h, st, u.url, errbuf);
  // Stops a transfer that stays under one byte a second for 60 seconds; a slow one that keeps
  // moving may take as long as it needs.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) -> size_t {
    auto* k = static_cast<Sink*>(ud);
    // The first chunk comes after the headers, so the announced length can be asked for here.
    if (!k->started) {
      k->started = true;
      curl_off_t len = -1;
      curl_easy_getinfo(k->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      k->total = len;
      shell::EventPayload d = shell::EventPayload::object();
      if (len >= 0) d["contentLength"] = len;
      emit(k->rid, "Started", d);
    }
    size_t len = s * n;
    // write may take only part of the chunk, so the loop goes on from where it stopped. Returning
    // 0 on an error makes curl end the transfer.
    for (size_t off = 0; off < len;) {
      ssize_t w = ::write(k->fd, p + off, len - off);
      if (w <= 0) return 0;
      off += static_cast<size_t>(w);
    }
    k->received += static_cast<curl_off_t>(len);
    k->unreported += static_cast<curl_off_t>(len);
    // Report about every 64 KiB so the page is not flooded.
    if (k->unreported >= (64 << 10)) {
      // chunkLength is the sum since the last event, not one chunk: with chunks of 16 KiB, every
      // fourth one sends 65536.
      emit(k->rid, "Progress", {{"chunkLength", k->unreported}});
      k->unreported = 0;
    }
    return len;
  });
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c.h);
  // Flushed before the rename can give the file the program's name, so a crash cannot leave that
  // name on unwritten data. The result is judged later, after the transfer's own errors.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // Every failure from here on goes through this, so no rejected file stays beside the program.
  auto discard = [&](std::string why) {
    ::unlink(tmpl.c_str());
    return fail(std::move(why));
  };
  // A connection that closes before the announced length is a cut-short download, not an unreachable server.
  if (rc == CURLE_PARTIAL_FILE || (rc == CURLE_OK && sink.total >= 0 && sink.received != sink.total))
    return discard("The update download was cut short, so nothing was installed.");
  if (rc != CURLE_OK) return discard("Couldn't download the update (" + curl_text(rc, errbuf) + "), so nothing was installed.");
  // Sends the rest below 64 KiB, so the reported lengths add up to the bytes received.
  if (sink.unreported > 0) emit(rid, "Progress", {{"chunkLength", sink.unreported}});
  if (!synced) return discard("The update could not be saved completely, so nothing was installed.");
  auto verified = verify_minisign_file(key, u.signature, tmpl);
  if (!verified) return discard(verified.error());
  // The feed's version is not signed: an old release with its own valid signature could be offered under any
  // number. The signed comment names the release's version, and only that version is installed.
  std::string signed_as = signed_version(*verified);
  if (signed_as.empty()) return discard("The update's signature doesn't name its version, so nothing was installed.");
  if (signed_as != u.version)
    return discard("The update is signed as version " + signed_as + ", not the " + u.version +
                   " the update feed offers, so nothing was installed.");
  // The key signs every tool and platform of the release: only this program's own build may replace it.
  std::string own = release_file_name(st.opts.program_name, signed_as);
  std::string signed_file = signed_field(*verified, "file:");
  if (signed_file.empty()) return discard("The update's signature doesn't name its file, so nothing was installed.");
  if (signed_file != own)
    return discard("The update is signed for the file " + signed_file + ", not this program's " + own +
                   ", so nothing was installed.");
  // The check made this test on the feed's version; here it is made on the signed one, so download
  // keeps the rule by itself.
  if (!is_newer_version(signed_as, st.opts.current_version))
    return discard("The update is version " + signed_as + ", not newer than the running " + st.opts.current_version +
                   ", so nothing was installed.");
  // Sent only after all the checks have passed. The file now belongs to the caller, who must
  // install or remove it.
  emit(rid, "Finished", nullptr);
  return tmpl;
}

// A missing, negative or non-numeric rid gives null, the same as an unknown one.
std::shared_ptr<Update> find(State& st, const Json& args) {
  std::lock_guard lk(st.mu);
  if (!args.contains("rid") || !args["rid"].is_number_unsigned()) return nullptr;
  auto it = st.updates.find(args["rid"].get<uint64_t>());
  return it == st.updates.end() ? nullptr : it->second;
}

}  // namespace

std::string release_file_name(const std::string& program_name, const std::string& version) {
  return program_name + "-" + version + "-" + kPlatform;
}

bool is_newer_version(const std::string& offered, const std::string& current) {
  auto a = config::parse_semver(offered), b = config::parse_semver(current);
  // A version that cannot be parsed counts as not newer, so it is never offered or installed.
  if (!a || !b) return false;
  auto key = [](const config::SemVer& v) { return std::make_tuple(v.major, v.minor, v.patch); };
  if (key(*a) != key(*b)) return key(*a) > key(*b);
  // The pre-release part lies between the first "-" and a "+": "1.0.0-rc.1+5" gives "rc.1". In
  // "1.0.0+a-b" the hyphen belongs to the build text, so the result is empty.
  auto pre = [](const std::string& t) {
    auto d = t.find('-');
    auto p = t.find('+');
    return d == std::string::npos || (p != std::string::npos && p < d) ? std::string() : t.substr(d + 1, p == std::string::npos ? p : p - d - 1);
  };
  std::string pa = pre(a->text), pb = pre(b->text);
  if (pa.empty() || pb.empty()) return pa.empty() && !pb.empty();  // a release is newer than its pre-release
  // Dot-separated identifiers: numbers compare as numbers and order before words; more identifiers win a tie.
  auto split = [](const std::string& t) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t dot; (dot = t.find('.', start)) != std::string::npos; start = dot + 1) out.push_back(t.substr(start, dot - start));
    out.push_back(t.substr(start));
    return out;
  };
  auto numeric = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto ia = split(pa), ib = split(pb);
  for (size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    const std::string &x = ia[i], &y = ib[i];
    if (x == y) continue;
    bool nx = numeric(x), ny = numeric(y);
    // Digits are compared by length, then as text, so "10" beats "9" and a long number cannot
    // overflow.
    if (nx && ny) return x.size() != y.size() ? x.size() > y.size() : x > y;
    if (nx != ny) return ny;  // a word orders after a number
    return x > y;
  }
  // All shared identifiers are equal here: "rc.1" is newer than "rc", and two equal versions give
  // false.
  return ia.size() > ib.size();
}

Result<void> replace_file_atomically(const std::string& from, const std::string& target) {
  fs::path dir = fs::path(target).parent_path();
  std::error_code ec;
  // The download already lies in the target's folder; a file elsewhere is first copied there.
  std::string staged = from;
  if (fs::path(from).parent_path() != dir) {
    // rename works only within one file system, so the copy must lie in the target's folder.
    staged = (dir / (".tolvandreksa-staged-" + std::to_string(::getpid()))).string();
    fs::copy_file(from, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("The update could not be put in place: " + ec.message());
    int fd = ::open(staged.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  // The mode is set before the rename, so the program's name never points to a file that cannot be
  // run. The rename swaps the file in one step, and a running program keeps its old one.
  if (::chmod(staged.c_str(), 0755) != 0 || ::rename(staged.c_str(), target.c_str()) != 0) {
    // Read before unlink, which may change errno.
    std::string why = std::strerror(errno);
    // Only the copy made here is removed; `from` is left to the caller, who may want to try again.
    if (staged != from) ::unlink(staged.c_str());
    return fail("The update could not be put in place: " + why);
  }
  // Flushing the folder makes the rename itself last through a crash. A failure here is not
  // reported, as the new file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

webhost::Bridge make_updater_bridge(UpdaterOptions options) {
  auto st = std::make_shared<State>();
  st->opts = std::move(options);
  webhost::Bridge b;
  b.name = "updater";
  b.handle = [st](webhost::BridgeCall& call) {
    // The call is over before the thread is, so the responder is moved out and op and args are
    // copied.
    auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
    std::string op = call.op;
    Json args = call.args;
    std::thread([st, responder, op, args] {
      if (op == "check") {
        auto feed = fetch_feed(*st);
        if (!feed) return responder->reject(feed.failure());
        auto rel = read_release(*feed);
        if (!rel) return responder->reject(rel.failure());
        // Null tells the page that there is nothing newer, and no rid is used up.
        if (!is_newer_version(rel->version, st->opts.current_version)) return responder->resolve(nullptr);
        auto u = std::make_shared<Update>(std::move(rel).value());
        uint64_t rid;
        {
          std::lock_guard lk(st->mu);
          rid = st->next_rid++;
          st->updates[rid] = u;
        }
        return responder->resolve(update_offer(rid, st->opts.current_version, u->version, u->date, u->notes));
      }
      // Every operation but "check" needs a known rid, so an unknown operation without one is
      // answered with this message.
      auto u = find(*st, args);
      if (!u) return responder->reject("No update to install. Check for updates first.");
      // find has already proved that rid is there and unsigned.
      uint64_t rid = args["rid"].get<uint64_t>();
      if (op == "download" || op == "download_and_install") {
        auto file = download(*st, rid, *u);
        if (!file) return responder->reject(file.failure());
        if (op == "download") {
          // A repeated download has a new temporary name, so the earlier file must be removed
          // here.
          if (!u->downloaded.empty()) ::unlink(u->downloaded.c_str());
          u->downloaded = *file;
          return responder->resolve(nullptr);
        }
        auto done = replace_file_atomically(*file, st->opts.install_path);
        if (!done) {
          ::unlink(file->c_str());
          return responder->reject(done.failure());
        }
        return responder->resolve(nullptr);
      }
      if (op == "install") {
        if (u->downloaded.empty()) return responder->reject("Download the update before installing it.");
        auto done = replace_file_atomically(u->downloaded, st->opts.install_path);
        // The file and its path are kept on failure, so "install" can be called again without a
        // new download.
        if (!done) return responder->reject(done.failure());
        // The rename has used up the temporary file, so a second "install" must ask for a download
        // first.
        u->downloaded.clear();
        return responder->resolve(nullptr);
      }
      responder->reject("plugin:updater|" + op + " is not supported");
    }).detach();
  };
  return b;
}

Json update_offer(uint64_t rid, const std::string& current_version, const std::string& version,
                  const std::string& date, const std::string& notes) {
  // A missing date goes out as null, while missing notes stay an empty string.
  return Json{{"rid", rid},
              {"currentVersion", current_version},
              {"version", version},
              {"date", date.empty() ? Json(nullptr) : Json(date)},
              {"body", notes}};
}

}  // namespace tolv::bridges
