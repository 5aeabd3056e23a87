/*
 * Parses raw mail with GMime into the records that the inbox commands return, and writes those
 * records as JSON. parse_inbox_message reads a whole message, while parse_header_facts takes only
 * what is needed to decide whether a message is wanted. Both go through parse_message and the same
 * helpers, so addresses, thread IDs and content types have one form in both results. Pointers
 * obtained from a message are borrowed and are used only while the message lives; text is copied
 * into std::string. Missing headers mostly become empty fields, and only an unparsable message
 * gives no result.
 */
#include "mail/inbox_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "shell/ascii.h"
#include "shell/gobject.h"
#include "shell/trim.h"

namespace tolv::mail {

namespace {

using shell::GPtr;

// Strings handed out by GLib and GMime must go back through g_free, not delete.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

void ensure_gmime() {
  // GMime has to be initialized before its first use. call_once makes other threads wait until
  // that is finished, so messages can be parsed on several threads from the start.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string lower_text(const char* s) {
  if (!s) return "";
  // g_utf8_strdown expects valid UTF-8, and header bytes may be anything, so the text is cleaned
  // first.
  std::string clean = utf8_lossy(s);
  GString_ low(g_utf8_strdown(clean.c_str(), static_cast<gssize>(clean.size())));
  return low ? std::string(low.get()) : shell::ascii_lower(clean);
}

std::string text_of(const char* s) { return s ? utf8_lossy(s) : std::string(); }

GPtr<GMimeMessage> parse_message(std::string_view raw) {
  ensure_gmime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  if (!stream) return nullptr;
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  if (!parser) return nullptr;
  // The input is a single message, not an mbox file, so no separator line is expected before the
  // headers.
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// Values of every header with this name, in message order.
std::vector<std::string> header_values(GMimeMessage* msg, const char* name) {
  std::vector<std::string> out;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg));
  if (!list) return out;
  int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (!h || g_ascii_strcasecmp(g_mime_header_get_name(h), name) != 0) continue;
    const char* v = g_mime_header_get_value(h);
    // A header without a value is still recorded, as "", because auto_submitted decides by
    // presence alone for some names.
    out.push_back(v ? v : "");
  }
  return out;
}

void collect_ids(GMimeMessage* msg, const char* header, std::vector<std::string>& out) {
  for (const auto& value : header_values(msg, header)) {
    // The parsed list belongs to this function and is freed below. Each ID is copied and
    // normalized before that, and IDs that end up empty are dropped so that they cannot match
    // anything.
    GMimeReferences* refs = g_mime_references_parse(nullptr, value.c_str());
    if (!refs) continue;
    int n = g_mime_references_length(refs);
    for (int i = 0; i < n; ++i) {
      const char* id = g_mime_references_get_message_id(refs, i);
      if (id) {
        auto norm = normalize_message_id(utf8_lossy(id));
        if (!norm.empty()) out.push_back(std::move(norm));
      }
    }
    g_mime_references_free(refs);
  }
}

// The direct parent comes first, then the thread. Repeats stay: In-Reply-To a with References x
// and a gives a, x, a.
std::vector<std::string> thread_ids(GMimeMessage* msg) {
  std::vector<std::string> out;
  collect_ids(msg, "In-Reply-To", out);
  collect_ids(msg, "References", out);
  return out;
}

// The first mailbox of a list, looking into groups.
InternetAddressMailbox* first_mailbox(InternetAddressList* list) {
  if (!list) return nullptr;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) return INTERNET_ADDRESS_MAILBOX(a);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      // A group without a mailbox gives nullptr, and the search goes on with the next entry.
      if (auto* m = first_mailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)))) return m;
    }
  }
  return nullptr;
}

// Mailboxes with an address, at the top level of the list (groups and bare names left out).
void mailboxes(InternetAddressList* list, std::vector<MailAddress>& out) {
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    if (!addr || !*addr) continue;
    out.push_back({lower_text(addr), text_of(internet_address_get_name(a))});
  }
}

// The result is a lower-case "type/subtype" without parameters, because callers compare it
// exactly, for instance with "multipart/report". Without a usable type it falls back to
// "text/plain", the MIME default.
std::string content_type(GMimeMessage* msg) {
  // The parser keeps the content headers on the message's top part.
  if (GMimeObject* part = g_mime_message_get_mime_part(msg)) {
    if (GMimeContentType* ct = g_mime_object_get_content_type(part)) {
      const char* type = g_mime_content_type_get_media_type(ct);
      const char* sub = g_mime_content_type_get_media_subtype(ct);
      return shell::ascii_lower(std::string(type ? type : "") + "/" + (sub ? sub : ""));
    }
  }
  auto values = header_values(msg, "Content-Type");
  if (values.empty()) return "text/plain";
  GPtr<GMimeContentType> ct(g_mime_content_type_parse(nullptr, values.front().c_str()));
  if (!ct) return "text/plain";
  const char* type = g_mime_content_type_get_media_type(ct.get());
  const char* sub = g_mime_content_type_get_media_subtype(ct.get());
  return shell::ascii_lower(std::string(type ? type : "") + "/" + (sub ? sub : ""));
}

// `from` must already be in lower case. rfind with position 0 tests only the start of the address,
// so any domain matches.
bool is_bounce(const std::string& type, const std::string& from) {
  return type == "multipart/report" || from.rfind("mailer-daemon@", 0) == 0 || from.rfind("postmaster@", 0) == 0;
}

bool auto_submitted(GMimeMessage* msg) {
  auto values = header_values(msg, "Auto-Submitted");
  // With repeated headers the last one decides. "no" marks mail sent by a person; any other value,
  // even an empty one, counts as automatic.
  if (!values.empty() && shell::ascii_lower(shell::trim(values.back())) != "no") return true;
  return !header_values(msg, "X-Autoreply").empty() || !header_values(msg, "X-Autorespond").empty();
}

std::string rfc3339(GDateTime* dt) {
  if (!dt) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(dt),
                g_date_time_get_month(dt), g_date_time_get_day_of_month(dt), g_date_time_get_hour(dt),
                g_date_time_get_minute(dt), g_date_time_get_second(dt));
  std::string out = buf;
  // The offset is in microseconds and becomes whole minutes here.
  GTimeSpan off = g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, or both parts would print as negative. An offset of
  // -210 minutes gives 3 and 30, written as -03:30.
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(off / 60), static_cast<int>(off % 60));
  return out + buf;
}

// The Date header when it holds a real date ("" when absent or unreadable).
std::string message_date(GMimeMessage* msg) {
  auto values = header_values(msg, "Date");
  if (values.empty()) return "";
  GDateTime* dt = g_mime_utils_header_decode_date(values.front().c_str());
  if (!dt) return "";
  std::string out = rfc3339(dt);
  // The decoded date is owned here; rfc3339 only reads it.
  g_date_time_unref(dt);
  return out;
}

// First text/plain part outside attachments and attached messages; else the first HTML part as text.
void find_text(GMimeObject* part, GMimeObject*& plain, GMimeObject*& html, int depth) {
  // The depth limit bounds the recursion for deeply nested mail. Once a plain part is found
  // nothing else is examined, but an HTML part does not stop the search, since a plain one may
  // still follow.
  if (!part || depth > 32 || plain) return;
  if (GMIME_IS_MULTIPART(part)) {
    int n = g_mime_multipart_get_count(GMIME_MULTIPART(part));
    for (int i = 0; i < n && !plain; ++i) find_text(g_mime_multipart_get_part(GMIME_MULTIPART(part), i), plain, html, depth + 1);
    return;
  }
  // Attached messages are neither multiparts nor text parts, so they end here and their text is
  // not mistaken for this mail's own.
  if (!GMIME_IS_TEXT_PART(part)) return;
  if (g_mime_part_is_attachment(GMIME_PART(part))) return;
  GMimeContentType* ct = g_mime_object_get_content_type(part);
  if (!ct) return;
  if (g_mime_content_type_is_type(ct, "text", "plain")) {
    plain = part;
  } else if (!html && g_mime_content_type_is_type(ct, "text", "html")) {
    html = part;
  }
}

std::string body_text(GMimeMessage* msg) {
  GMimeObject* plain = nullptr;
  GMimeObject* html = nullptr;
  find_text(g_mime_message_get_mime_part(msg), plain, html, 0);
  GMimeObject* pick = plain ? plain : html;
  if (!pick) return "";
  GString_ text(g_mime_text_part_get_text(GMIME_TEXT_PART(pick)));
  if (!text) return "";
  std::string out = utf8_lossy(text.get());
  // Converted before the cut, so the limit is spent on readable text and not on markup.
  if (!plain) out = html_to_text(out);
  return utf8_prefix(out, kTextChars);
}

// Expects a valid code point; html_to_text filters out zero, surrogates and values above 0x10FFFF.
// For example 0xE9 becomes the two bytes C3 A9: the top bits go into the lead byte, and each later
// byte carries six.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace


std::string utf8_prefix(std::string_view s, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls right before the first character beyond the limit, so no character is split.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

// Makes one pass: tags vanish, some of them leave a line break, entities are decoded and runs of
// blanks shrink to one. It is not a full HTML parser, and its output is meant for reading.
std::string html_to_text(std::string_view html) {
  std::string out;
  size_t i = 0;
  // `word` must be in lower case. The length test keeps the comparison inside the input.
  auto starts = [&](size_t at, std::string_view word) {
    if (at + word.size() > html.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (shell::ascii_lower(html[at + k]) != word[k]) return false;
    return true;
  };
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      // Script and style bodies are not text.
      for (std::string_view skip : {"script", "style", "head"}) {
        if (starts(i + 1, skip)) {
          auto close = std::string("</") + std::string(skip);
          // Moves to the closing tag, which is then dropped like any other. If there is none, k
          // reaches the end, the search for ">" fails and the conversion stops there.
          size_t k = i;
          while (k < html.size() && !starts(k, close)) ++k;
          i = k;
          break;
        }
      }
      // "/h" covers the closing tags of all heading levels. "p" is tested together with the
      // character after it, so that "<pre>" is not taken for a paragraph.
      bool breaks = starts(i + 1, "br") || starts(i + 1, "/p") || starts(i + 1, "/div") || starts(i + 1, "/tr") ||
                    starts(i + 1, "/h") || starts(i + 1, "/li") || starts(i + 1, "p>") || starts(i + 1, "p ");
      auto end = html.find('>', i);
      if (end == std::string_view::npos) break;
      i = end + 1;
      // Adjacent block tags, such as a closing paragraph and a closing div, give one line break
      // and not several.
      if (breaks && !out.empty() && out.back() != '\n') out.push_back('\n');
      continue;
    }
    if (c == '&') {
      auto semi = html.find(';', i);
      // The distance limit keeps a plain "&" from pairing with a semicolon much further on.
      if (semi != std::string_view::npos && semi - i <= 10) {
        std::string ent(html.substr(i + 1, semi - i - 1));
        uint32_t cp = 0;
        if (ent == "amp") cp = '&';
        else if (ent == "lt") cp = '<';
        else if (ent == "gt") cp = '>';
        else if (ent == "quot") cp = '"';
        else if (ent == "apos" || ent == "#39") cp = '\'';
        else if (ent == "nbsp") cp = ' ';
        else if (ent.size() > 1 && ent[0] == '#') {
          bool hex = ent[1] == 'x' || ent[1] == 'X';
          try {
            // "&#x41;" skips two characters and reads 41 as hexadecimal, giving 65, the letter A.
            // stoul throws without digits or on overflow; cp then stays 0 and the "&" is copied as
            // ordinary text.
            unsigned long v = std::stoul(ent.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10);
            if (v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = static_cast<uint32_t>(v);
          } catch (...) {
          }
        }
        if (cp) {
          // Written straight to the output, so a decoded "<" is text and is not read again as the
          // start of a tag.
          append_utf8(out, cp);
          i = semi + 1;
          continue;
        }
      }
    }
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    // Drops a blank at the start of the text, after another blank or after a line break.
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '\n')) {
      ++i;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

// Both stored IDs and IDs from headers pass through here, so they compare equal despite brackets,
// blanks or case: "<AB1>" gives "ab1".
std::string normalize_message_id(std::string_view id) {
  id = shell::trim(id);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return shell::ascii_lower(id);
}

std::optional<InboxMessage> parse_inbox_message(std::string_view raw, uint32_t uid, uint32_t uid_validity) {
  auto msg = parse_message(raw);
  if (!msg) return std::nullopt;
  InboxMessage m;
  m.uid = uid;
  auto ids = header_values(msg.get(), "Message-ID");
  if (ids.empty()) {
    // A UID is unique only together with its UIDVALIDITY, so both go into the substitute: validity
    // 7 and UID 42 give "uid-7-42".
    m.messageId = "uid-" + std::to_string(uid_validity) + "-" + std::to_string(uid);
  } else {
    auto id = shell::trim(ids.front());
    while (!id.empty() && id.front() == '<') id.remove_prefix(1);
    while (!id.empty() && id.back() == '>') id.remove_suffix(1);
    // Unlike normalize_message_id this keeps the sender's letter case, so normalize it before
    // comparing.
    m.messageId = utf8_lossy(id);
  }
  if (auto* from = first_mailbox(g_mime_message_get_from(msg.get()))) {
    m.fromEmail = lower_text(internet_address_mailbox_get_addr(from));
    m.fromName = text_of(internet_address_get_name(INTERNET_ADDRESS(from)));
  }
  // Needs fromEmail, so it comes after the sender has been read.
  m.isBounce = is_bounce(content_type(msg.get()), m.fromEmail);
  m.autoSubmitted = auto_submitted(msg.get());
  m.inReplyTo = thread_ids(msg.get());
  m.text = body_text(msg.get());
  m.subject = text_of(g_mime_message_get_subject(msg.get()));
  m.date = message_date(msg.get());
  // To comes before Cc in the one list; nothing marks which header an entry came from.
  mailboxes(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_TO), m.others);
  mailboxes(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_CC), m.others);
  // Only bounces carry their source text, limited to kRawBytes. The cut is made in bytes before
  // utf8_lossy runs, so it may fall inside a character.
  if (m.isBounce) m.raw = utf8_lossy(raw.substr(0, std::min(raw.size(), kRawBytes)));
  return m;
}

std::optional<HeaderFacts> parse_header_facts(std::string_view header) {
  auto msg = parse_message(header);
  if (!msg) return std::nullopt;
  HeaderFacts f;
  if (auto* from = first_mailbox(g_mime_message_get_from(msg.get())))
    f.fromEmail = lower_text(internet_address_mailbox_get_addr(from));
  f.references = thread_ids(msg.get());
  // mailboxes also collects display names; only the addresses are kept for matching.
  std::vector<MailAddress> rcpt;
  mailboxes(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_TO), rcpt);
  mailboxes(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_CC), rcpt);
  for (auto& a : rcpt) f.recipients.push_back(std::move(a.email));
  f.contentType = content_type(msg.get());
  return f;
}

nlohmann::ordered_json to_json(const MailAddress& a) { return {{"email", a.email}, {"name", a.name}}; }

nlohmann::ordered_json to_json(const InboxMessage& m) {
  // An explicit array, so a message without recipients gives [] and not null. The ordered JSON
  // type keeps the keys in the order in which they are set below.
  nlohmann::ordered_json others = nlohmann::ordered_json::array();
  for (const auto& a : m.others) others.push_back(to_json(a));
  nlohmann::ordered_json j;
  j["uid"] = m.uid;
  j["messageId"] = m.messageId;
  j["fromEmail"] = m.fromEmail;
  j["fromName"] = m.fromName;
  j["subject"] = m.subject;
  j["date"] = m.date;
  j["inReplyTo"] = m.inReplyTo;
  j["autoSubmitted"] = m.autoSubmitted;
  j["isBounce"] = m.isBounce;
  j["text"] = m.text;
  j["raw"] = m.raw;
  j["others"] = std::move(others);
  return j;
}

nlohmann::ordered_json to_json(const FetchResult& r) {
  nlohmann::ordered_json msgs = nlohmann::ordered_json::array();
  for (const auto& m : r.messages) msgs.push_back(to_json(m));
  nlohmann::ordered_json j;
  j["uidValidity"] = r.uidValidity;
  j["lastUid"] = r.lastUid;
  j["scanned"] = r.scanned;
  j["messages"] = std::move(msgs);
  return j;
}

}  // namespace tolv::mail
