/*
 * Turns an email record and the sender's configuration into the finished bytes of a MIME message.
 * build_message works in two stages: it first checks addresses, header texts and attachments and
 * decodes the base64, returning at the first problem, and then builds the GMime tree and writes it
 * to memory. The helpers deal with line endings, transfer encoding, mailboxes and headers that
 * must keep their exact spelling. GMime objects are held in GPtr; a parent takes its own reference
 * to a child, so the local pointers can go once the child is added.
 */
#include "mail/message.h"

#include <gmime/gmime.h>

#include "shell/base64.h"
#include "shell/gobject.h"
#include "shell/text_checks.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace tolv::mail {

namespace {

using shell::GPtr;

// Must run before the first GMime call. The once_flag makes simultaneous first calls from several
// threads wait for one g_mime_init.
void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string control_sentence(std::string_view field) {
  return std::string(field) + " contains a line break or another control character.";
}

// The sentence for header text that can't go out: text that isn't valid UTF-8 is named as such.
std::string header_sentence(std::string_view field, std::string_view text) {
  // The caller has already found the text unfit, so valid UTF-8 here leaves a control character as
  // the reason.
  if (!shell::valid_utf8(text)) return std::string(field) + " isn't valid text (it holds bytes that aren't UTF-8).";
  return control_sentence(field);
}

// True when the bytes hold a line end other than CRLF: sent as text, it would arrive as CRLF.
bool has_bare_line_end(std::string_view b) {
  // "a\nb" and a final "\r" give true, "a\r\nb" gives false. The index tests keep the first and
  // last byte from looking outside the view.
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) return true;
    if (b[i] == '\r' && (i + 1 == b.size() || b[i + 1] != '\n')) return true;
  }
  return false;
}

// Text that a reader would take for an encoded word ("=?utf-8?q?...?=") goes out encoded itself, so it
// arrives as typed: base64 words of whole characters, at most 75 characters each.
bool looks_encoded(std::string_view text) { return text.find("=?") != std::string_view::npos; }
std::string encoded_words(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      uint32_t cp = 0;
      size_t n = shell::utf8_decode_at(text, end, cp);
      // A byte that doesn't decode counts as one, so the loop still moves on.
      if (n == 0) n = 1;
      // 45 bytes become 60 base64 characters; with the 10 of "=?utf-8?b?" and the 2 of "?=" a word
      // is 72 long, under the limit of 75. The test comes before end moves, so a character that
      // doesn't fit starts the next word whole.
      if (end + n - i > 45) break;
      end += n;
    }
    if (end == i) end = i + 1;
    // Decoders drop the white space between two adjacent encoded words, so this space doesn't show
    // in the text as read.
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?" + shell::base64_encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// An empty string counts as absent, so no empty header or HTML part is written for it.
bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// Text parts go out with CRLF line endings whatever the caller wrote.
std::string crlf_lines(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 40);
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' || in[i] == '\n') {
      // Skipping the "\n" of a pair gives one line end instead of two: "a\r\nb\rc\n" becomes
      // "a\r\nb\r\nc\r\n".
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += in[i];
    }
  }
  return out;
}

// A part holding bytes; the builder picks 7bit, quoted-printable or base64 from them.
GPtr<GMimePart> make_part(GMimeContentType* type, const std::string& bytes, bool force_base64 = false) {
  GPtr<GMimePart> part(g_mime_part_new());
  g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type);
  // The memory stream holds its own copy, so bytes need not outlive this call.
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), wrapper.get());
  // The content has to be set before this step, because GMime scans it to choose an encoding. The
  // 7BIT constraint keeps the encoded part within ASCII; force_base64 skips the choice for bytes
  // whose line ends must survive.
  g_mime_part_set_content_encoding(part.get(), force_base64 ? GMIME_CONTENT_ENCODING_BASE64
                                                            : g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
  return part;
}

// Labels the text as UTF-8 without converting it, so the caller must pass UTF-8.
GPtr<GMimePart> text_part(const char* subtype, const std::string& text) {
  GPtr<GMimeContentType> type(g_mime_content_type_new("text", subtype));
  g_mime_content_type_set_parameter(type.get(), "charset", "utf-8");
  return make_part(type.get(), crlf_lines(text));
}

void add_mailbox(GMimeMessage* msg, GMimeAddressType kind, const Mailbox& m) {
  // The list belongs to the message and isn't released here. An empty name is passed on as null,
  // which gives a bare address without a display name.
  InternetAddressList* list = g_mime_message_get_addresses(msg, kind);
  const std::string name = looks_encoded(m.name) ? encoded_words(m.name) : m.name;
  GPtr<InternetAddress> ia(internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), m.address.c_str()));
  internet_address_set_charset(ia.get(), "utf-8");
  internet_address_list_add(list, ia.get());
}

// Writes an ASCII header value exactly as given, folded only before existing spaces, so that unfolding
// gives the same text back (the builder's own folding turns the space into a tab).
void set_header_as_given(GMimeObject* obj, const char* name, const std::string& value) {
  if (has_non_ascii(value)) {
    g_mime_object_set_header(obj, name, value.c_str(), "utf-8");
    return;
  }
  // This creates the header; its raw form is replaced at the end with the text folded here.
  g_mime_object_set_header(obj, name, value.c_str(), nullptr);
  GMimeHeader* h = g_mime_header_list_get_header(g_mime_object_get_header_list(obj), name);
  if (!h) return;
  // The width taken by the name, the colon and a space: for "Subject" 7 + 2 = 9.
  const size_t start = std::strlen(name) + 2;
  std::string raw = " ";
  size_t col = start;
  size_t i = 0;
  while (i < value.size()) {
    size_t next = value.find(' ', i + 1);
    if (next == std::string::npos) next = value.size();
    std::string_view piece(value.data() + i, next - i);
    // Pieces after the first begin with their space, so a break falls before it and the space
    // opens the next line. Under "Subject" a first word of 72 characters brings col from 9 to 81
    // and stays, since col equals start; the next piece of 73 goes on a new line. A long piece
    // without spaces is left long.
    if (col + piece.size() > 78 && col > start && piece.front() == ' ') {
      raw += "\r\n";
      col = 0;
    }
    raw += piece;
    col += piece.size();
    i = next;
  }
  raw += "\r\n";
  g_mime_header_set_raw_value(h, raw.c_str());
}

// The charset is set on the single parameter, so a file name outside ASCII is encoded as UTF-8. A
// missing list or parameter is skipped.
void set_utf8_param(GMimeParamList* list, const char* name) {
  if (!list) return;
  if (GMimeParam* p = g_mime_param_list_get_parameter(list, name)) g_mime_param_set_charset(p, "utf-8");
}

}  // namespace

// Name and address go through the parser as one string, so a problem in either is reported with
// the same opening words.
Result<Mailbox> sender_mailbox(const shell::SmtpConfig& config) {
  auto m = parse_mailbox(config.fromName + " <" + config.fromEmail + ">");
  if (!m) return fail("Sender address looks wrong: " + m.error());
  return m;
}

Result<BuiltMessage> build_message(const shell::SmtpConfig& config, const shell::OutgoingEmail& email) {
  TOLV_TRY(from, sender_mailbox(config));
  auto to = parse_mailbox(email.to);
  if (!to) return fail("Recipient address looks wrong: " + to.error());
  if (!is_clean_header_text(email.subject)) return fail(header_sentence("The subject", email.subject));

  struct Extra {
    const char* name;
    const std::optional<std::string>* value;
    const char* field;
  };
  // Pointers into email, not copies. The table is walked twice, first to check and later to write,
  // so both passes cover the same headers.
  const Extra threading[] = {{"Message-ID", &email.messageId, "The Message-ID"},
                             {"In-Reply-To", &email.inReplyTo, "The In-Reply-To header"},
                             {"References", &email.references, "The References header"}};
  for (const auto& h : threading) {
    if (!present(*h.value)) continue;
    if (!is_clean_header_text(**h.value)) return fail(header_sentence(h.field, **h.value));
    if (has_non_ascii(**h.value)) return fail(std::string(h.field) + " holds characters a header cannot carry (only ASCII).");
  }
  // A message id is one token: white space inside it would break it apart on the way.
  if (present(email.messageId)) {
    // Trims a view for the check alone; the header is still written from the string as given. "
    // <a@b> " passes, "<a @b>" fails.
    std::string_view id = *email.messageId;
    while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
    while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
    if (id.find_first_of(" \t") != std::string_view::npos) return fail("The Message-ID holds white space.");
  }
  std::optional<Mailbox> reply_to;
  if (present(email.replyTo)) {
    auto r = parse_mailbox(*email.replyTo);
    if (!r) return fail("Reply-to looks wrong: " + r.error());
    reply_to = std::move(r).value();
  }
  if (present(email.listUnsubscribe) && !is_clean_header_text(*email.listUnsubscribe))
    return fail(header_sentence("The List-Unsubscribe header", *email.listUnsubscribe));
  if (present(email.listUnsubscribe) && has_non_ascii(*email.listUnsubscribe))
    return fail("The List-Unsubscribe header holds characters a header cannot carry (only ASCII).");

  struct Decoded {
    std::string name;
    std::string type;
    std::string bytes;
  };
  // Attachments are decoded before the tree is built, so one unreadable file fails the whole
  // message instead of being left out.
  std::vector<Decoded> files;
  if (email.attachments) {
    for (const auto& a : *email.attachments) {
      auto bytes = decode_base64_strict(a.base64);
      if (!bytes) return fail("Attachment " + a.filename + " is unreadable: " + bytes.error());
      if (auto t = check_mime_type(a.contentType); !t) return fail("Attachment type looks wrong: " + t.error());
      if (!is_clean_header_text(a.filename)) return fail(header_sentence("An attachment's file name", a.filename));
      files.push_back({a.filename, a.contentType, std::move(bytes).value()});
    }
  }

  ensure_gmime();
  GPtr<GMimeMessage> msg(g_mime_message_new(FALSE));
  // The same object as msg under its base type, without a reference of its own.
  GMimeObject* head = GMIME_OBJECT(msg.get());
  add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, from);
  add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, *to);
  // Encoded words are plain ASCII, so they can take the raw path, which folds between them and
  // leaves their text alone.
  if (looks_encoded(email.subject)) set_header_as_given(head, "Subject", encoded_words(email.subject));
  else g_mime_message_set_subject(msg.get(), email.subject.c_str(), "utf-8");
  {
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(msg.get(), now);
    // The message keeps its own reference to the date, so this one is given back.
    g_date_time_unref(now);
  }
  for (const auto& h : threading)
    if (present(*h.value)) set_header_as_given(head, h.name, **h.value);
  if (reply_to) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_REPLY_TO, *reply_to);
  if (present(email.listUnsubscribe))
    set_header_as_given(head, "List-Unsubscribe", *email.listUnsubscribe);

  GPtr<GMimePart> plain = text_part("plain", email.text);
  GPtr<GMimeObject> body;
  // Mail readers show the last alternative they can display, so plain text goes in before HTML.
  // With attachments but no HTML, the alternative holds the plain part by itself.
  if (present(email.html) || !files.empty()) {
    GPtr<GMimeMultipart> alt(g_mime_multipart_new_with_subtype("alternative"));
    g_mime_multipart_add(alt.get(), GMIME_OBJECT(plain.get()));
    if (present(email.html)) {
      GPtr<GMimePart> html = text_part("html", *email.html);
      g_mime_multipart_add(alt.get(), GMIME_OBJECT(html.get()));
    }
    // release hands the reference over to body without changing the count.
    body.reset(GMIME_OBJECT(alt.release()));
  } else {
    body.reset(GMIME_OBJECT(plain.release()));
  }
  if (!files.empty()) {
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    // mixed takes its own reference to body here, which is why body can be reset to mixed below.
    // The text comes first and the files follow in the order given.
    g_mime_multipart_add(mixed.get(), body.get());
    for (const auto& f : files) {
      GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, f.type.c_str()));
      if (!type) return fail("Attachment type looks wrong: " + f.type);
      // Attachments arrive byte for byte: a file with other line ends than CRLF is never sent as text.
      GPtr<GMimePart> part = make_part(type.get(), f.bytes, has_bare_line_end(f.bytes));
      GPtr<GMimeContentDisposition> disp(g_mime_content_disposition_new());
      g_mime_content_disposition_set_disposition(disp.get(), GMIME_DISPOSITION_ATTACHMENT);
      // The name goes out twice, here and as "name" in the content type, for readers that look at
      // just one of them.
      g_mime_content_disposition_set_parameter(disp.get(), "filename", f.name.c_str());
      set_utf8_param(g_mime_content_disposition_get_parameters(disp.get()), "filename");
      g_mime_object_set_content_disposition(GMIME_OBJECT(part.get()), disp.get());
      g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "name", f.name.c_str());
      set_utf8_param(g_mime_content_type_get_parameters(g_mime_object_get_content_type(GMIME_OBJECT(part.get()))),
                     "name");
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    body.reset(GMIME_OBJECT(mixed.release()));
  }
  g_mime_message_set_mime_part(msg.get(), body.get());

  GMimeFormatOptions* opts = g_mime_format_options_new();
  // Gives CRLF to the lines GMime writes itself too, such as headers and boundaries.
  g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  ssize_t written = g_mime_object_write_to_stream(head, opts, out.get());
  g_mime_format_options_free(opts);
  if (written < 0) return fail("The message could not be put together.");
  // The array belongs to the out stream, so its bytes are copied into built before out is
  // released.
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  BuiltMessage built{std::move(from), std::move(to).value(),
                     std::string(reinterpret_cast<const char*>(arr->data), arr->len)};
  return built;
}

}  // namespace tolv::mail
