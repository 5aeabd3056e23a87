/*
 * Fetches one day's trademark archive over HTTP and turns it into records for one state. The
 * public entry point takes the key from a secret lookup, checks key and day, and has fetch pull
 * the whole ZIP into memory, following redirects by hand. read_trademark_zip then inflates the XML
 * entries piece by piece straight into a TrademarkXmlReader, so an unpacked file needn't be held
 * whole. The readers of one archive share a single output vector, and a failure in one of them
 * drops everything gathered so far.
 */
#include <curl/curl.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "bridges/http.h"
#include "leads/uspto.h"
#include "shell/ascii.h"
#include "shell/text_checks.h"
#include "shell/zip_handles.h"
#include "store/commands.h"

namespace tolv::leads {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

using shell::ZipArchive;
using shell::ZipFile;

// The message belongs to the error object, so it is copied before zip_error_fini releases it; the
// error is spent afterwards.
std::string zip_error_text(zip_error_t* e) {
  std::string s = zip_error_strerror(e);
  zip_error_fini(e);
  return s;
}

// Only whole multiples are shortened, so a limit is never shown rounded: 4ull << 30 gives "4 GB",
// but one and a half times 1ull << 30 gives "1610612736 bytes".
std::string gigabytes(uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Result<std::vector<TrademarkRecord>> read_trademark_zip(std::string_view data, const std::string& state,
                                                        const std::string& since, const ZipLimits& limits) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip reads straight from data without copying, so
  // those bytes must outlive the archive handle.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (!src) return fail("Bad zip from USPTO: " + zip_error_text(&err));
  ZipArchive za;
  za.z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za.z) {
    // The archive takes over the source only when the open succeeds; after a failure it still has
    // to be freed here.
    zip_source_free(src);
    return fail("Bad zip from USPTO: " + zip_error_text(&err));
  }
  zip_error_fini(&err);

  const zip_int64_t count = zip_get_num_entries(za.z, 0);
  if (count < 0) return fail("Bad zip from USPTO: " + std::string(zip_strerror(za.z)));
  if (static_cast<uint64_t>(count) > limits.max_entries)
    return fail("Bad zip from USPTO: it holds more than " + std::to_string(limits.max_entries) + " files.");

  std::vector<TrademarkRecord> out;
  // Bytes of the XML entries already finished. The current entry is added only after its reader is
  // done, so too_big doesn't count it twice.
  uint64_t total = 0;
  std::vector<char> buf(1 << 18);  // large pieces: fewer inflate and parse calls
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.z, i, 0, &st) != 0) return fail(zip_strerror(za.z));
    const std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    // Names are never used as paths here, but one that climbs out of its folder marks a forged archive.
    if (shell::unsafe_entry_name(name)) return fail("Bad zip from USPTO: a file name in it points outside the archive.");
    // Compared in lower case, so "A.XML" is read too. Other entries are passed over without being
    // unpacked, but only after their names were checked.
    if (!ends_with(shell::ascii_lower(name), ".xml")) continue;

    const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // The floor of 1 MiB spares small entries that compress very well. With a ratio of 200, 3,000
    // packed bytes would allow 600,000 and get 1,048,576 instead, while 10,000 allow 2,000,000. An
    // entry with no known packed size gets the floor.
    const uint64_t ratio_cap = std::max<uint64_t>(1u << 20, packed * limits.max_ratio);
    auto too_big = [&](uint64_t size) -> std::optional<std::string> {
      if (size > limits.max_entry_bytes)
        return "Bad zip from USPTO: a file in it unpacks to more than " + gigabytes(limits.max_entry_bytes) + ".";
      if (size > ratio_cap)
        return "Bad zip from USPTO: a file in it unpacks to more than " + std::to_string(limits.max_ratio) +
               " times its packed size.";
      if (total + size > limits.max_total_bytes)
        return "Bad zip from USPTO: its files unpack to more than " + gigabytes(limits.max_total_bytes) + ".";
      return std::nullopt;
    };
    if (st.valid & ZIP_STAT_SIZE)
      if (auto e = too_big(st.size)) return fail(*e);

    ZipFile zf;
    zf.f = zip_fopen_index(za.z, i, 0);
    if (!zf.f) return fail(zip_strerror(za.z));
    // Every XML entry is a document of its own and needs a fresh parser, but all append to out,
    // which makes max_records a cap for the whole archive.
    TrademarkXmlReader reader(state, since, out, limits.max_records);
    uint64_t unpacked = 0;
    for (;;) {
      zip_int64_t n = zip_fread(zf.f, buf.data(), buf.size());
      if (n < 0) return fail("Bad zip from USPTO: " + std::string(zip_file_strerror(zf.f)));
      if (n == 0) break;
      // The sizes in the archive's directory may lie, so the bytes actually unpacked are counted too.
      unpacked += static_cast<uint64_t>(n);
      if (auto e = too_big(unpacked)) return fail(*e);
      if (auto r = reader.feed(buf.data(), static_cast<size_t>(n)); !r) return r.failure();
    }
    // Only finish can tell that the XML broke off early, since feed accepts a document that is
    // still open.
    if (auto r = reader.finish(); !r) return r.failure();
    total += unpacked;
  }
  return out;
}

// ---- download ----

namespace {

constexpr uint64_t kMaxDownload = 1ull << 30;

struct Curl {
  CURL* h = curl_easy_init();
  ~Curl() {
    if (h) curl_easy_cleanup(h);
  }
};
struct Headers {
  curl_slist* list = nullptr;
  ~Headers() {
    if (list) curl_slist_free_all(list);
  }
};
struct Url {
  CURLU* u = curl_url();
  ~Url() {
    if (u) curl_url_cleanup(u);
  }
};

// scheme://host:port of an address, to tell whether a redirect leaves the service.
std::string origin_of(const std::string& url) {
  Url u;
  if (!u.u || curl_url_set(u.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  auto part = [&](CURLUPart p, unsigned flags) {
    char* s = nullptr;
    std::string out;
    if (curl_url_get(u.u, p, &s, flags) == CURLUE_OK && s) out = s;
    curl_free(s);
    return out;
  };
  // The default port is filled in, so an https address has the same origin with and without
  // ":443". A change of scheme alone already makes another origin.
  return shell::ascii_lower(part(CURLUPART_SCHEME, 0)) + "://" + shell::ascii_lower(part(CURLUPART_HOST, 0)) + ":" +
         part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::string scrub(std::string text, const std::string& secret) {
  // An empty secret would match at every position and the loop would never end.
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "***");
  return text;
}

struct Download {
  long status = 0;
  std::string body;
};

Result<Download> fetch(const std::string& first_url, const std::string& day, const std::string& key,
                       const UsptoOptions& opt) {
  static const bool inited = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)inited;
  const std::string home = origin_of(first_url);
  auto failed = [&](const std::string& why) {
    return fail(scrub("Couldn't download the USPTO file for " + day + ": " + why, key));
  };
  std::string url = first_url;
  // One limit for the whole download, redirects included.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_secs);
  // Hop 0 is the first request, so up to ten redirects are followed.
  for (int hop = 0; hop <= 10; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // libcurl takes a timeout of 0 as no limit, so a spent deadline has to end here.
    if (left.count() <= 0) return failed("Operation timed out");
    Curl c;
    if (!c.h) return failed("the HTTP client couldn't start");
    Download d;
    bool too_large = false;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Headers hdr;
    // The key goes only to the service itself, never to a host a redirect points at.
    if (origin_of(url) == home) hdr.list = curl_slist_append(nullptr, ("x-api-key: " + key).c_str());
    struct Sink {
      std::string* body;
      bool* too_large;
    } sink{&d.body, &too_large};
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    bridges::apply_test_connect_to(c.h);
    curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.h, CURLOPT_USERAGENT, "TOLVANDREKSA/1.0");
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);
    // Redirects are followed by this loop, not by libcurl, so the key header is decided anew for
    // each address.
    curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);
    if (hdr.list) curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, hdr.list);
    if (!opt.ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(opt.ca_pem.data()), opt.ca_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(c.h, CURLOPT_CAINFO_BLOB, &blob);
      // Clearing the default file and path leaves ca_pem as the only source of roots.
      curl_easy_setopt(c.h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c.h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t sz, size_t n, void* ud) -> size_t {
      auto* s = static_cast<Sink*>(ud);
      if (s->body->size() + sz * n > kMaxDownload) {
        *s->too_large = true;
        // Taking fewer bytes than offered makes libcurl abort with a write error; too_large is
        // tested before rc so the user sees the real reason.
        return 0;
      }
      s->body->append(p, sz * n);
      return sz * n;
    });
    CURLcode rc = curl_easy_perform(c.h);
    if (too_large) return failed("the file is larger than " + gigabytes(kMaxDownload) + ".");
    if (rc != CURLE_OK) return failed(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &d.status);
    if (d.status >= 300 && d.status < 400) {
      char* next = nullptr;
      if (curl_easy_getinfo(c.h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        // next belongs to the handle, which is cleaned up at the end of this pass, so the address
        // is copied. A 3xx without a target is returned like a final answer.
        url = next;
        continue;
      }
    }
    return d;
  }
  return failed("too many redirects");
}

bool all_digits(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<std::optional<std::vector<TrademarkRecord>>> uspto_trademarks_day(const std::string& day,
                                                                         const std::string& state,
                                                                         const std::string& since,
                                                                         const SecretGet& secret_get,
                                                                         const UsptoOptions& options) {
  TOLV_TRY(stored, secret_get("uspto_api_key"));
  if (!stored || stored->empty()) return fail("Add your USPTO API key in Settings → Integrations first.");
  const std::string& key = *stored;
  // A line break in the key would start a header of its own.
  if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return fail("The USPTO API key has characters that can't be sent. Enter it again in Settings → Integrations.");
  // The day becomes part of the address, so nothing but its six digits may go in.
  if (!all_digits(day, 6)) return fail("The USPTO day must be six digits (year, month, day).");

  // Day "240115" asks for apc240115.zip.
  const std::string url = options.base_url + "/api/v1/datasets/products/files/TRTDXFAP/apc" + day + ".zip";
  TOLV_TRY(d, fetch(url, day, key, options));
  if (d.status == 401 || d.status == 403)
    return fail(
        "The USPTO rejected the API key. Check it in Settings → Integrations, and that your USPTO profile is "
        "complete.");
  // No file for that day gives an empty optional, which differs from a file with no matching
  // record: that gives an empty vector.
  if (d.status == 404) return std::optional<std::vector<TrademarkRecord>>{};
  if (d.status == 429) return fail("The USPTO is rate-limiting requests. Try again in a few minutes.");
  if (d.status >= 400) return fail("USPTO download failed (" + std::to_string(d.status) + ").");

  TOLV_TRY(records, read_trademark_zip(d.body, state, since));
  return std::optional<std::vector<TrademarkRecord>>(std::move(records));
}

// Keys are spelled like the fields, and no field is left out when empty.
shell::JsonOut to_json_value(const TrademarkRecord& r) {
  shell::JsonOut j = shell::JsonOut::object();
  j["serial"] = r.serial;
  j["filingDate"] = r.filingDate;
  j["mark"] = r.mark;
  j["drawingCode"] = r.drawingCode;
  j["owner"] = r.owner;
  j["entityType"] = r.entityType;
  j["address"] = r.address;
  j["city"] = r.city;
  j["state"] = r.state;
  j["postcode"] = r.postcode;
  j["goods"] = r.goods;
  j["classes"] = r.classes;
  return j;
}

// Supplies the real secret store and the default options to the overload above, which takes both
// as parameters so that a caller can pass its own.
Result<shell::JsonOut> uspto_trademarks_day(const std::string& day, const std::string& state,
                                            const std::string& since) {
  auto secret = [](std::string_view name) { return store::read_secret(std::string(name)); };
  UsptoOptions options;
  options.ca_pem = bridges::trusted_roots();  // the same roots the HTTP bridge trusts
  TOLV_TRY(records, uspto_trademarks_day(day, state, since, secret, options));
  return shell::to_answer_value(records);
}

}  // namespace tolv::leads
