/*
 * Turns an Instagram download, either a .zip or an unzipped folder, into a username and three
 * lists: captions, comments on the account's own posts, and comments on other people's.
 * folder_entries or zip_entries picks files by name under size and count limits, and parse_entry
 * makes each one an Entry holding HTML text or a JSON document. read_instagram_summary then goes
 * over the entries twice, first for the username and then for the texts. That order matters,
 * because add_comment tells replies from other comments by comparing the post's owner with the
 * username. Last, finish_list sorts, de-duplicates and caps each list. A single file that can't be
 * read or parsed is skipped, while passing the entry count or total size limit fails the whole
 * read.
 */
#include "mail/insta.h"

#include "mail/commands.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "shell/ascii.h"
#include "shell/fd.h"
#include "shell/system_error.h"
#include "shell/text_checks.h"
#include "shell/trim.h"
#include "shell/zip_handles.h"

namespace tolv::mail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kNotInstagram =
    "That isn't a .zip from Instagram. Pick the .zip, or the folder you unzipped it into.";
constexpr const char* kNothingFound =
    "No posts or comments were found in that download. Make sure it includes Posts and Comments.";
// Applies to each of the three lists separately, after duplicates are gone.
constexpr size_t kListCap = 600;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Unicode white space at either end removed.
bool glib_space(uint32_t c) { return g_unichar_isspace(c); }

std::string trim_unicode(std::string_view s) { return std::string(shell::trim_code_points(s, glib_space)); }

std::string lower_unicode(std::string_view s) {
  // The length is passed because a string_view need not end in a NUL; GLib returns a new buffer
  // that has to be freed with g_free.
  gchar* l = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out = l ? l : "";
  g_free(l);
  return out;
}

// Counts the changes from white space to non-space, so runs of spaces add nothing: "  so  good "
// gives 2. The text must be valid UTF-8, since the pointer advances by what each lead byte says.
size_t count_words(std::string_view s) {
  size_t n = 0;
  bool in_word = false;
  const char* p = s.data();
  const char* e = s.data() + s.size();
  while (p < e) {
    bool space = g_unichar_isspace(g_utf8_get_char(p));
    if (!space && !in_word) ++n;
    in_word = !space;
    p = g_utf8_next_char(p);
  }
  return n;
}

// Expects a lower-cased name with "/" in front. The slash lets a top-level "posts" folder match
// "/posts" just as a nested one does. The message check comes first, so a file under /messages/
// stays out even when its name also contains "comments".
bool wanted_entry(const std::string& lname) {
  if (!ends_with(lname, ".json") && !ends_with(lname, ".html")) return false;
  if (contains(lname, "/messages/")) return false;
  for (const char* k : {"/posts", "/reels", "comments", "threads_and_replies", "personal_information.",
                        "profile_information"})
    if (contains(lname, k)) return true;
  return false;
}

// Nesting depth of a JSON text, so a hostile file can't run the walks below out of stack.
size_t json_depth(std::string_view s) {
  // Counts brackets outside strings and keeps the deepest level: {"a":[1]} gives 2, and a "["
  // inside quotes adds nothing. The text isn't parsed yet, so it may be malformed; a closing
  // bracket with nothing open is ignored rather than wrapping depth below zero.
  size_t depth = 0, max = 0;
  bool in_string = false, escaped = false;
  for (char c : s) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') in_string = true;
    else if (c == '[' || c == '{') max = std::max(max, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return max;
}

// One file that was picked and parsed. With html set, text is filled and doc stays null; otherwise
// doc is filled and text stays empty.
struct Entry {
  std::string name;  // as stored
  bool html = false;
  std::string text;  // the HTML text
  json doc;          // the parsed JSON
};

// ---- HTML ----

struct Block {
  // Half-open byte offsets into the HTML that was searched. Blocks found for different labels in
  // the same text can therefore be compared by position, as read_comments does.
  size_t start, end;
  std::string text;  // tags stripped
};

// Finds values laid out as a label directly followed by two opening divs. For
// "Comment<div><div>Nice</div>" the opener is 17 bytes long, so the block is 17 to 21 with the
// text "Nice". Without a closing div the block runs to the end of the text.
std::vector<Block> label_blocks(std::string_view html, std::string_view label) {
  std::vector<Block> out;
  const std::string opener = std::string(label) + "<div><div>";
  for (size_t at = html.find(opener); at != std::string_view::npos; at = html.find(opener, at + 1)) {
    size_t b = at + opener.size();
    size_t e = html.find("</div>", b);
    if (e == std::string_view::npos) e = html.size();
    out.push_back({b, e, strip_tags(html.substr(b, e - b))});
  }
  return out;
}

// Works in one pass and doesn't look at its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". An "&" that starts no known entity is copied as it stands, and reading goes on with the
// next character.
std::string decode_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    size_t semi = s.find(';', i + 1);
    // A semicolon more than ten characters away is taken to belong to the running text, not to an
    // entity.
    if (semi == std::string_view::npos || semi - i - 1 > 10) {
      out.push_back(s[i++]);
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    std::optional<std::string> rep;
    if (ent == "lt") rep = "<";
    else if (ent == "gt") rep = ">";
    else if (ent == "quot") rep = "\"";
    else if (ent == "apos") rep = "'";
    else if (ent == "nbsp") rep = " ";
    else if (ent == "amp") rep = "&";
    else if (ent.size() >= 2 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      uint32_t v = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = (c >= '0' && c <= '9') ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        // Testing v before it is multiplied keeps it inside 32 bits however many digits follow:
        // the largest value let through is 0x10FFFF, and times 16 plus 15 that still fits.
        // "&#x41;" goes 4, then 4 * 16 + 1 = 65, which is "A".
        if (d < 0 || v > 0x10FFFF) {
          ok = false;
          break;
        }
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      // Surrogates and values past the last code point have no valid UTF-8 form; such an entity
      // stays in the text as written.
      if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        char buf[8];
        int n = g_unichar_to_utf8(v, buf);
        rep = std::string(buf, static_cast<size_t>(n));
      }
    }
    if (rep) {
      out += *rep;
      i = semi + 1;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Searching for "<h2" without the ">" also finds headings with attributes. The text starts after
// the tag's own ">" and, when no closing tag follows, runs to the end.
std::vector<std::string> h2_blocks(std::string_view html) {
  std::vector<std::string> out;
  for (size_t at = html.find("<h2"); at != std::string_view::npos; at = html.find("<h2", at + 1)) {
    size_t gt = html.find('>', at);
    if (gt == std::string_view::npos) break;
    size_t e = html.find("</h2>", gt + 1);
    if (e == std::string_view::npos) e = html.size();
    out.push_back(strip_tags(html.substr(gt + 1, e - gt - 1)));
  }
  return out;
}

// ---- JSON ----

std::optional<std::string> text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  // Each string taken from the JSON passes through here, so names and texts are both repaired
  // before they are compared or stored.
  return repair_text(it->get<std::string>());
}

// Gives 0 for anything that isn't a whole number fitting int64_t: a missing member, a string, a
// fraction or a larger value. The library reports unsigned numbers as integers too, so they are
// told apart first and range-checked on their own.
int64_t whole_number(const json* v) {
  if (!v) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(u) : 0;
  }
  return 0;
}

// Returns null both when obj isn't an object and when the key is missing, so lookups can be
// chained. The pointer points into obj and is good only while that document lives unchanged.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Calls f on an object before going into its children, at whatever depth they are. The recursion
// relies on the depth limit that parse_entry applies before parsing.
template <class F>
void each_object(const json& v, const F& f) {
  if (v.is_object()) {
    f(v);
    for (const auto& [k, child] : v.items()) each_object(child, f);
  } else if (v.is_array()) {
    for (const auto& child : v) each_object(child, f);
  }
}

// Depth-first search for the first non-empty name. An object's own "Username" or, if that is
// missing, "username" wins over those nested deeper; an empty or non-text value doesn't end the
// search.
std::optional<std::string> json_username(const json& v) {
  if (v.is_object()) {
    const json* u = member(v, "Username");
    if (!u) u = member(v, "username");
    if (u && u->is_object())
      if (auto t = text_member(*u, "value"); t && !t->empty()) return t;
    for (const auto& [k, child] : v.items())
      if (auto t = json_username(child)) return t;
  } else if (v.is_array()) {
    for (const auto& child : v)
      if (auto t = json_username(child)) return t;
  }
  return std::nullopt;
}

struct Lists {
  std::vector<InstagramText> captions, replies, comments;
};

// A comment counts as a reply when the post's owner is the account itself, ignoring ASCII case:
// username "Ana" and owner "ana" match. With no username known, everything goes to comments, even
// where the owner is empty too.
void add_comment(Lists& l, const std::string& username, std::string text, const std::string& owner, int64_t at) {
  const bool reply = !username.empty() && g_ascii_strcasecmp(username.c_str(), owner.c_str()) == 0;
  (reply ? l.replies : l.comments).push_back({std::move(text), at});
}

void read_captions(const Entry& e, Lists& l) {
  if (e.html) {
    // Headings carry no date here, so they get 0. The word count drops short headings: "Your
    // posts" has 2 words and is left out, "Sunset in Rome" has 3 and is kept.
    for (auto& t : h2_blocks(e.text))
      if (count_words(t) >= 3) l.captions.push_back({std::move(t), 0});
    return;
  }
  // The layout isn't assumed: an object at any depth with a non-blank "title" gives a caption,
  // dated by the creation_timestamp beside it, or 0 when there is none.
  each_object(e.doc, [&](const json& obj) {
    auto title = text_member(obj, "title");
    if (title && !trim_unicode(*title).empty()) l.captions.push_back({*title, whole_number(member(obj, "creation_timestamp"))});
  });
}

void read_comments(const Entry& e, const std::string& username, Lists& l) {
  if (e.html) {
    auto comments = label_blocks(e.text, "Comment");
    auto owners = label_blocks(e.text, "Media Owner");
    for (auto& c : comments) {
      std::string owner;
      // Owners are in text order, so this picks the nearest one after the comment: for a comment
      // ending at 21 and owners starting at 60 and 200, the one at 60. None after it leaves the
      // owner empty.
      for (const auto& o : owners)
        if (o.start >= c.end) {
          owner = o.text;
          break;
        }
      add_comment(l, username, c.text, owner, 0);
    }
    return;
  }
  // A record looks like {"string_map_data": {"Comment": {"value": "Nice"}, "Media Owner":
  // {"value": "ana"}, "Time": {"timestamp": 5}}}. Objects without a comment text are passed over;
  // a missing owner becomes "" and a missing time 0.
  each_object(e.doc, [&](const json& obj) {
    const json* map = member(obj, "string_map_data");
    if (!map || !map->is_object()) return;
    const json* c = member(*map, "Comment");
    if (!c || !c->is_object()) return;
    auto text = text_member(*c, "value");
    if (!text) return;
    std::string owner;
    if (const json* o = member(*map, "Media Owner"); o && o->is_object()) owner = text_member(*o, "value").value_or("");
    int64_t at = 0;
    if (const json* t = member(*map, "Time"); t && t->is_object()) at = whole_number(member(*t, "timestamp"));
    add_comment(l, username, *text, owner, at);
  });
}

void finish_list(std::vector<InstagramText>& v) {
  // Newest first, and before duplicates are removed, so the copy that stays is the newest. The
  // stable sort leaves undated texts, all 0, in the order they were read.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  std::vector<InstagramText> kept;
  std::unordered_set<std::string> seen;
  for (auto& t : v) {
    // Texts that differ only in case or outer white space count as the same; the one kept retains
    // its own spelling and spacing.
    if (!seen.insert(lower_unicode(trim_unicode(t.text))).second) continue;
    kept.push_back(std::move(t));
    if (kept.size() == kListCap) break;
  }
  v = std::move(kept);
}

// Turns one considered file into a parsed entry, or nothing when it is skipped.
std::optional<Entry> parse_entry(std::string name, std::string text, const InstagramLimits& limits) {
  // Checked before anything else because the GLib calls that later walk the text need valid UTF-8.
  if (!shell::valid_utf8(text)) return std::nullopt;
  Entry e;
  e.name = std::move(name);
  if (ends_with(shell::ascii_lower(e.name), ".html")) {
    e.html = true;
    e.text = std::move(text);
    return e;
  }
  if (json_depth(text) > limits.max_json_depth) return std::nullopt;
  // The false argument turns exceptions off, so malformed JSON comes back as a discarded value and
  // the file is skipped.
  e.doc = json::parse(text, nullptr, false);
  if (e.doc.is_discarded()) return std::nullopt;
  return e;
}

std::optional<std::string> read_capped(const fs::path& p, uint64_t cap) {
  shell::Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) return std::nullopt;
  struct stat st;
  // fstat looks at the file already open, so the check and the reads concern the same file even if
  // the path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > cap) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > cap) return std::nullopt;  // it grew while being read
  }
  return out;
}

// A comparison of path text alone, so both paths must be canonical already. Under root /a/b,
// /a/b/c gives "c" and is inside, while /a/bc gives "../bc" and is not.
bool inside(const fs::path& root, const fs::path& p) {
  auto rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

Result<std::vector<Entry>> folder_entries(const fs::path& folder, const InstagramLimits& limits) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return fail("Couldn't open that file: " + ec.message());
  // Names relative to the chosen folder, so where the user unzipped it can't change what is read.
  std::vector<std::pair<std::string, fs::path>> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return fail("Couldn't open that file: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Files of any name count towards this limit, since the choice by name comes after the walk.
    if (files.size() >= limits.max_entries)
      return fail("Couldn't open that file: the folder holds more than " + std::to_string(limits.max_entries) +
                  " files.");
    const auto& de = *it;
    fs::path real = de.path();
    std::error_code e2;
    if (de.is_symlink(e2)) {
      // A link is followed only when it stays inside the folder; a link to a folder is not walked again.
      real = fs::canonical(de.path(), e2);
      if (e2 || !inside(root, real) || !fs::is_regular_file(real, e2)) continue;
    } else if (!de.is_regular_file(e2)) {
      continue;
    }
    std::string name = "/" + de.path().lexically_relative(root).generic_string();
    files.emplace_back(std::move(name), std::move(real));
  }
  // Directory order varies between systems. Sorting by name fixes which file supplies the username
  // and how texts with equal times are ordered.
  std::sort(files.begin(), files.end());

  std::vector<Entry> out;
  uint64_t total = 0;
  for (auto& [name, real] : files) {
    if (!wanted_entry(shell::ascii_lower(name))) continue;
    auto text = read_capped(real, limits.max_entry_bytes);
    if (!text) continue;
    // Counted before parsing, so a file that turns out to be malformed still uses up part of the
    // total.
    total += text->size();
    if (total > limits.max_total_bytes) return fail("Couldn't open that file: the download holds too much text.");
    if (auto e = parse_entry(name, std::move(*text), limits)) out.push_back(std::move(*e));
  }
  return out;
}

using shell::ZipArchive;
using shell::ZipFile;

Result<std::vector<Entry>> zip_entries(const fs::path& file, const InstagramLimits& limits) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Couldn't open that file: " + shell::system_error_text(errno));
  int err = 0;
  ZipArchive za;
  za.z = zip_fdopen(fd, ZIP_RDONLY, &err);  // takes the descriptor on success
  // On failure libzip leaves the descriptor with the caller, so it has to be closed here.
  if (!za.z) {
    ::close(fd);
    return fail(kNotInstagram);
  }
  const zip_int64_t count = zip_get_num_entries(za.z, 0);
  if (count < 0) return fail(kNotInstagram);
  if (static_cast<uint64_t>(count) > limits.max_entries)
    return fail("Couldn't open that file: the archive holds more than " + std::to_string(limits.max_entries) +
                " files.");
  std::vector<Entry> out;
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name) continue;
    // Names only pick what to read; one that climbs out of its folder marks a forged archive and is left alone.
    if (shell::unsafe_entry_name(st.name)) continue;
    std::string name = "/" + std::string(st.name);
    if (!wanted_entry(shell::ascii_lower(name))) continue;
    // A stated size over the limit saves unpacking the entry at all.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_entry_bytes) continue;
    ZipFile zf;
    zf.f = zip_fopen_index(za.z, i, 0);
    if (!zf.f) continue;
    std::string text;
    bool bad = false;
    char buf[65536];
    for (;;) {
      zip_int64_t n = zip_fread(zf.f, buf, sizeof buf);
      if (n < 0) {
        bad = true;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      // The sizes in the directory may lie: stop at the cap whatever they say.
      if (text.size() > limits.max_entry_bytes) {
        bad = true;
        break;
      }
      // Tested after each chunk with the current entry included, so unpacking stops in the middle
      // of an entry once the total is passed.
      if (total + text.size() > limits.max_total_bytes)
        return fail("Couldn't open that file: the download holds too much text.");
    }
    if (bad) continue;
    total += text.size();
    if (auto e = parse_entry(std::move(name), std::move(text), limits)) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

// Tags go first and entities are decoded afterwards, so a written "&lt;b&gt;" survives as the text
// "<b>". Trimming comes last and also removes white space that came from entities. A "<" that is
// never closed drops the rest of the text, and a stray ">" is left out.
std::string strip_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    if (c == '<') {
      size_t gt = html.find('>', i + 1);
      if (gt == std::string_view::npos) break;
      i = gt;
    } else if (c != '>') {
      out.push_back(c);
    }
  }
  return trim_unicode(decode_entities(out));
}

// Undoes UTF-8 whose bytes were each stored as a character of their own. "é" stored as U+00C3
// U+00A9 gives the bytes C3 A9, which are valid, so "é" is returned. A correct "é" gives the lone
// byte E9, which isn't valid, so the input comes back unchanged, as does text with any character
// above U+00FF.
std::string repair_text(const std::string& s) {
  std::string bytes;
  bytes.reserve(s.size());
  const char* p = s.c_str();
  const char* e = p + s.size();
  while (p < e) {
    gunichar c = g_utf8_get_char(p);
    if (c > 0xFF) return s;
    bytes.push_back(static_cast<char>(c));
    p = g_utf8_next_char(p);
  }
  return shell::valid_utf8(bytes) ? bytes : s;
}

Result<InstagramSummary> read_instagram_summary(const std::string& path_arg, const InstagramLimits& limits) {
  const fs::path path(trim_unicode(path_arg));
  std::error_code ec;
  const bool folder = fs::is_directory(path, ec);
  // A path that doesn't exist isn't a directory either, so it goes to zip_entries, whose open
  // supplies the system's error text.
  TOLV_TRY(entries, folder ? folder_entries(path, limits) : zip_entries(path, limits));
  // This fails when no file was picked and parsed; files that merely hold no texts give a summary
  // with empty lists.
  if (entries.empty()) return fail(kNothingFound);

  InstagramSummary s;
  s.files = entries.size();
  // The first entry that yields a name ends the search; one without a usable name passes it on to
  // the next.
  for (const auto& e : entries) {
    if (!contains(e.name, "information")) continue;
    std::optional<std::string> u;
    if (e.html) {
      auto blocks = label_blocks(e.text, "Username");
      if (!blocks.empty() && !blocks.front().text.empty()) u = blocks.front().text;
    } else {
      u = json_username(e.doc);
    }
    if (u) {
      s.username = *u;
      break;
    }
  }

  Lists l;
  for (const auto& e : entries) {
    const std::string n = shell::ascii_lower(e.name);
    const bool comment_file = contains(n, "comments") && !contains(n, "hype");
    // Inside the posts, reels and threads files, a name with "comments" decides between the two
    // readers: "/reels_comments.json" goes to read_comments, "/posts_1.json" to read_captions. The
    // profile files match neither branch, though they do count in s.files.
    if (contains(n, "/posts") || contains(n, "/reels") || contains(n, "threads_and_replies")) {
      if (comment_file) read_comments(e, s.username, l);
      else read_captions(e, l);
    } else if (comment_file) {
      read_comments(e, s.username, l);
    }
  }
  finish_list(l.captions);
  finish_list(l.replies);
  finish_list(l.comments);
  s.captions = std::move(l.captions);
  s.replies = std::move(l.replies);
  s.comments = std::move(l.comments);
  return s;
}

shell::JsonOut to_json_value(const InstagramText& t) {
  shell::JsonOut j = shell::JsonOut::object();
  j["text"] = t.text;
  // In seconds or whatever unit the download used, passed on unconverted; 0 stands for no usable
  // time.
  j["at"] = t.at;
  return j;
}

shell::JsonOut to_json_value(const InstagramSummary& s) {
  shell::JsonOut j = shell::JsonOut::object();
  j["username"] = s.username;
  j["captions"] = shell::to_answer_value(s.captions);
  j["replies"] = shell::to_answer_value(s.replies);
  j["comments"] = shell::to_answer_value(s.comments);
  j["files"] = s.files;
  return j;
}

Result<shell::JsonOut> read_instagram_export(const std::string& path) {
  TOLV_TRY(summary, read_instagram_summary(path));
  return to_json_value(summary);
}

}  // namespace tolv::mail
