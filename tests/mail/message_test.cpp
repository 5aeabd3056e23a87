// The outgoing message builder and the checks in front of it; messages are read back with Python's email.
#include <gtest/gtest.h>
#include <glib.h>

#include <functional>

#include "mail/address.h"
#include "mail/message.h"
#include "tests/mail/mail_fixture.h"

namespace tolv::mail {
namespace {

using namespace tolv::mail::test;
using shell::OutgoingAttachment;
using shell::OutgoingEmail;
using shell::SmtpConfig;

// The values are matched to the fields by position. The sender name is not ASCII, so messages
// built from this config exercise header encoding even when the rest is plain.
SmtpConfig config() { return SmtpConfig{"smtp.example.com", 587, "starttls", "asa", "Åsa Berg", "asa@example.com"}; }

// The smallest message the builder accepts, with the optional fields unset. Each test changes just
// what it is about, so a refusal can be traced to that change.
OutgoingEmail basic() {
  OutgoingEmail e;
  e.to = "lead@venue.example";
  e.subject = "Photos";
  e.text = "Hello";
  return e;
}

// The JSON is fully read before dir goes out of scope, so the result doesn't depend on the
// temporary file.
nlohmann::json parse(const BuiltMessage& m) {
  TempDir dir;
  tolv::testing::write_file(dir / "m.eml", m.bytes);
  return read_with_python(dir / "m.eml");
}

// The part tree as a compact text: "mixed[alternative[plain,html],jpeg]".
std::string shape(const nlohmann::json& part) {
  // Works by recursion: a part without "parts" is a leaf and gives its subtype, and a multipart
  // wraps the shapes of its children in brackets. For multipart/mixed holding an alternative and
  // image/jpeg, the result is "mixed[alternative[...],jpeg]". Type parameters don't appear here.
  std::string type = part["type"];
  std::string sub = type.substr(type.find('/') + 1);
  if (!part.contains("parts")) return sub;
  std::string out = sub + "[";
  for (size_t i = 0; i < part["parts"].size(); ++i) out += (i ? "," : "") + shape(part["parts"][i]);
  return out + "]";
}

const OutgoingAttachment kPhoto{"photo.jpg", "image/jpeg", "/9j/4AAQ"};
// The type carries parameters of its own, so it also checks that they are accepted and that the
// part is still seen as a calendar.
const OutgoingAttachment kInvite{"invite.ics", "text/calendar; method=REQUEST; charset=UTF-8", "QkVHSU4="};

// Three rules are fixed here. An empty html string or an empty attachment list counts as not set.
// Without html and attachments the message is a single plain part. Once there is an attachment,
// the body is wrapped in an alternative even if plain text is its only member, and the attachments
// follow in the order given.
TEST(MessageShape, BodyCases) {
  struct Case {
    const char* name;
    std::optional<std::string> html;
    std::optional<std::vector<OutgoingAttachment>> attachments;
    const char* shape;
  } cases[] = {
      {"text only", std::nullopt, std::nullopt, "plain"},
      {"empty html is no html", std::string(), std::nullopt, "plain"},
      {"empty attachment list", std::nullopt, std::vector<OutgoingAttachment>{}, "plain"},
      {"text and html", std::string("<p>Hi</p>"), std::nullopt, "alternative[plain,html]"},
      {"attachment, no html", std::nullopt, std::vector<OutgoingAttachment>{kPhoto}, "mixed[alternative[plain],jpeg]"},
      {"html and two attachments in order", std::string("<p>Hi</p>"), std::vector<OutgoingAttachment>{kInvite, kPhoto},
       "mixed[alternative[plain,html],calendar,jpeg]"},
  };
  for (const auto& c : cases) {
    auto e = basic();
    e.html = c.html;
    e.attachments = c.attachments;
    auto m = build_message(config(), e);
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    auto p = parse(*m);
    EXPECT_EQ(shape(p["body"]), c.shape) << c.name;
    // The Python parser notes malformed structure as defects instead of failing, so the list has
    // to be checked separately from the shape.
    EXPECT_TRUE(p["defects"].empty()) << c.name;
    // Every text part says utf-8, never a guessed charset.
    std::function<void(const nlohmann::json&)> check = [&](const nlohmann::json& part) {
      if (part.contains("parts")) {
        for (const auto& q : part["parts"]) check(q);
      } else if (part["type"] == "text/plain" || part["type"] == "text/html") {
        EXPECT_EQ(part["params"]["charset"], "utf-8") << c.name;
      }
    };
    check(p["body"]);
  }
}

TEST(MessageShape, NonAsciiTextIsUtf8AndSurvives) {
  auto e = basic();
  e.subject = "Fotografi på Solvberg — «ideer»";
  e.text = "Hei Åse,\nbildene fra bryllupet er klare. Ærlig talt: nydelige.\n";
  e.html = "<p>Hei Åse — 😀</p>";
  e.to = "Åse Ødegård <ase@example.no>";
  auto m = build_message(config(), e);
  ASSERT_TRUE(m) << m.error();
  // The loop variable is unsigned because a plain char may be signed; bytes from 0x80 up would
  // then be negative and pass the test. Staying in 7 bits means the message doesn't depend on a
  // server that accepts 8-bit content.
  for (unsigned char c : m->bytes) ASSERT_LT(c, 0x80) << "8-bit byte in the message";
  auto p = parse(*m);
  EXPECT_EQ(header_values(p, "Subject"), std::vector<std::string>{e.subject});
  EXPECT_EQ(header_values(p, "To"), std::vector<std::string>{"Åse Ødegård <ase@example.no>"});
  EXPECT_EQ(header_values(p, "From"), std::vector<std::string>{"Åsa Berg <asa@example.com>"});
  // The text went in with bare \n line ends and comes back with \r\n, the line end of mail. The
  // html has no line break and returns unchanged.
  EXPECT_EQ(p["body"]["parts"][0]["text"], "Hei Åse,\r\nbildene fra bryllupet er klare. Ærlig talt: nydelige.\r\n");
  EXPECT_EQ(p["body"]["parts"][1]["text"], "<p>Hei Åse — 😀</p>");
}

// An empty string must be treated like an unset field, otherwise the message would carry headers
// without a value. The names are compared as a complete, ordered list, so an extra header or a
// changed order fails too.
TEST(MessageHeaders, OptionalHeadersOnlyWhenSet) {
  auto e = basic();
  e.messageId = "";
  e.inReplyTo = "";
  e.references = "";
  e.replyTo = "";
  e.listUnsubscribe = "";
  auto m = build_message(config(), e);
  ASSERT_TRUE(m) << m.error();
  auto p = parse(*m);
  std::vector<std::string> names;
  for (const auto& h : p["headers"]) names.push_back(h[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "MIME-Version", "Content-Type"}));
}

TEST(MessageHeaders, ValuesAreWrittenAsGiven) {
  auto e = basic();
  e.messageId = "<m.1@studio.example>";
  e.inReplyTo = "<p.1@studio.example>";
  // Long enough that the builder folds it; unfolded it must read the same.
  e.references = "<p.1@studio.example> <r.2222222222222222222222@venue.example> <r.3333333333333333@venue.example>";
  e.listUnsubscribe = "<mailto:asa@example.com?subject=unsubscribe>, <https://studio.example/u?id=1>";
  // The name holds a comma, which separates addresses in a header. The quotes must survive, or the
  // reader would see two addresses.
  e.replyTo = "\"Berg, Åsa\" <replies@studio.example>";
  auto m = build_message(config(), e);
  ASSERT_TRUE(m) << m.error();
  auto p = parse(*m);
  EXPECT_EQ(header_values(p, "Message-ID"), std::vector<std::string>{*e.messageId});
  EXPECT_EQ(header_values(p, "In-Reply-To"), std::vector<std::string>{*e.inReplyTo});
  EXPECT_EQ(header_values(p, "References"), std::vector<std::string>{*e.references});
  EXPECT_EQ(header_values(p, "List-Unsubscribe"), std::vector<std::string>{*e.listUnsubscribe});
  EXPECT_EQ(header_values(p, "Reply-To"), std::vector<std::string>{"\"Berg, Åsa\" <replies@studio.example>"});
  // Besides the bytes, the result carries the bare addresses. The sender's display name is in the
  // header but not in from.address.
  EXPECT_EQ(m->to.address, "lead@venue.example");
  EXPECT_EQ(m->from.address, "asa@example.com");
}

TEST(MessageHeaders, InjectionIsRefusedNamingTheField) {
  // Each entry must make the builder refuse the message; dropping the character and sending the
  // rest would not pass. The NUL case needs an explicit length, since a C string would end after
  // the "a". The two before the last are U+0085 and U+2028, line breaks outside ASCII, and the
  // last is a byte that can't occur in UTF-8.
  const std::string breakers[] = {"\r\nBcc: all@example.com", "\nX: y", "\r", std::string("a\0b", 3), "\x01",
                                  "\x7f", "\xC2\x85", "\xE2\x80\xA8", "\xFF"};
  // set puts the breaker into one field of a fresh message or config. That field is the only thing
  // wrong, so the error must name it.
  struct Field {
    const char* name;
    std::function<void(OutgoingEmail&, SmtpConfig&, const std::string&)> set;
    const char* expected;
  } fields[] = {
      {"subject", [](auto& e, auto&, auto& v) { e.subject = "Hi" + v; },
       "The subject contains a line break or another control character."},
      {"messageId", [](auto& e, auto&, auto& v) { e.messageId = "<a@b.c>" + v; },
       "The Message-ID contains a line break or another control character."},
      {"inReplyTo", [](auto& e, auto&, auto& v) { e.inReplyTo = "<a@b.c>" + v; },
       "The In-Reply-To header contains a line break or another control character."},
      {"references", [](auto& e, auto&, auto& v) { e.references = "<a@b.c>" + v; },
       "The References header contains a line break or another control character."},
      {"listUnsubscribe", [](auto& e, auto&, auto& v) { e.listUnsubscribe = "<mailto:a@b.c>" + v; },
       "The List-Unsubscribe header contains a line break or another control character."},
      {"replyTo", [](auto& e, auto&, auto& v) { e.replyTo = "Name" + v + " <a@b.c>"; },
       "Reply-to looks wrong: Invalid input"},
      {"to", [](auto& e, auto&, auto& v) { e.to = "lead@venue.example" + v; },
       "Recipient address looks wrong: Invalid input"},
      {"fromName", [](auto&, auto& c, auto& v) { c.fromName = "Åsa" + v; }, "Sender address looks wrong: Invalid input"},
      {"fromEmail", [](auto&, auto& c, auto& v) { c.fromEmail = "asa@example.com" + v; },
       "Sender address looks wrong: Invalid input"},
      {"attachment name",
       [](auto& e, auto&, auto& v) {
         e.attachments = std::vector<OutgoingAttachment>{{"a" + v + ".jpg", "image/jpeg", "AAAA"}};
       },
       "An attachment's file name contains a line break or another control character."},
  };
  // Ten fields with nine breakers make 90 messages, each built from new copies so that one case
  // can't leak into the next.
  for (const auto& f : fields) {
    for (const auto& b : breakers) {
      auto e = basic();
      auto c = config();
      f.set(e, c, b);
      auto m = build_message(c, e);
      ASSERT_FALSE(m) << f.name;
      std::string expected = f.expected;
      // Bytes that aren't UTF-8 are named as such, not as a control character.
      const std::string control = " contains a line break or another control character.";
      // This applies to the fields whose sentence ends in the control-character wording: "The
      // subject contains a line break..." becomes "The subject isn't valid text...". The address
      // fields say "Invalid input" for both kinds and are left alone.
      if (b == "\xFF" && expected.size() > control.size() && expected.ends_with(control))
        expected = expected.substr(0, expected.size() - control.size()) + " isn't valid text (it holds bytes that aren't UTF-8).";
      EXPECT_EQ(m.error(), expected) << f.name;
    }
  }
  // A tab is ordinary header white space.
  auto e = basic();
  e.subject = "Photos\tand more";
  EXPECT_TRUE(build_message(config(), e));
}

// Message ids and the unsubscribe address go out as given, so they must be ASCII, and an id one token.
TEST(MessageHeaders, IdsAreAsciiTokens) {
  // A display name may hold Å because it can be encoded, but an id has no encoded form and is
  // refused instead. White space is tested on the Message-ID alone; References may list several
  // ids with spaces between them, as the fourth row does, and fails there for its ø.
  struct Case {
    std::function<void(OutgoingEmail&)> set;
    const char* expected;
  } cases[] = {
      {[](auto& e) { e.messageId = "<må.1@studio.example>"; }, "The Message-ID holds characters a header cannot carry (only ASCII)."},
      {[](auto& e) { e.messageId = "<m.1@studio\t.example>"; }, "The Message-ID holds white space."},
      {[](auto& e) { e.messageId = "<m 1@studio.example>"; }, "The Message-ID holds white space."},
      {[](auto& e) { e.inReplyTo = "<p.1@stüdio.example>"; }, "The In-Reply-To header holds characters a header cannot carry (only ASCII)."},
      {[](auto& e) { e.references = "<p.1@a.example> <ø@b.example>"; }, "The References header holds characters a header cannot carry (only ASCII)."},
      {[](auto& e) { e.listUnsubscribe = "<https://studio.example/avmeld?ø=1>"; },
       "The List-Unsubscribe header holds characters a header cannot carry (only ASCII)."},
  };
  for (const auto& c : cases) {
    auto e = basic();
    c.set(e);
    auto m = build_message(config(), e);
    ASSERT_FALSE(m) << c.expected;
    EXPECT_EQ(m.error(), c.expected);
  }
  auto e = basic();
  e.messageId = " <m.1@studio.example> ";
  EXPECT_TRUE(build_message(config(), e)) << "spaces around the id are folding, not part of it";
}

// What the user typed arrives as typed: attachments byte for byte whatever their line ends, and text that
// looks like an encoded word stays that text.
TEST(MessageExactness, AttachmentsAndEncodedWordLookAlikes) {
  // Covers \n, \r and \r\n, alone and mixed, with and without a line end at the close. Treating
  // these attachments as text and normalising their line ends would change the bytes, even though
  // their type is text/plain.
  const std::string files[] = {"line one\nline two\n", "old mac\rline\r", "mixed\r\nend\nlast\r", "crlf only\r\nfine\r\n"};
  auto e = basic();
  // The optional starts out unset, so it needs a vector before push_back can be used on it.
  e.attachments.emplace();
  for (size_t i = 0; i < std::size(files); ++i) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(files[i].data()), files[i].size());
    // push_back copies the characters into a std::string, so the buffer from GLib can be freed
    // right after.
    e.attachments->push_back({"notes" + std::to_string(i) + ".txt", "text/plain; charset=utf-8", b64});
    g_free(b64);
  }
  // Written out raw, =?utf-8?q?Caf=C3=A9?= would be shown as Café by a mail reader. The builder
  // has to encode the look-alike itself, so that decoding once gives back what was typed. The same
  // holds for the two names below.
  e.subject = "Re: =?utf-8?q?Caf=C3=A9?= and =?ISO-8859-1?B?SGVq?= — ok";
  e.to = "=?utf-8?q?Bob?= <lead@venue.example>";
  auto c = config();
  c.fromName = "Studio =?utf-8?b?QWRh?=";
  auto m = build_message(c, e);
  ASSERT_TRUE(m) << m.error();
  auto p = parse(*m);
  EXPECT_EQ(header_values(p, "Subject"), std::vector<std::string>{e.subject});
  EXPECT_EQ(header_values(p, "To"), std::vector<std::string>{"=?utf-8?q?Bob?= <lead@venue.example>"});
  EXPECT_EQ(header_values(p, "From"), std::vector<std::string>{"Studio =?utf-8?b?QWRh?= <asa@example.com>"});
  const auto& parts = p["body"]["parts"];
  // The first part is the alternative with the body, which is why attachment i is found at i + 1.
  ASSERT_EQ(parts.size(), 1 + std::size(files));
  for (size_t i = 0; i < std::size(files); ++i) {
    gsize n = 0;
    // The length comes back in n and is used to build the string, so the comparison doesn't depend
    // on a terminating zero. The buffer belongs to the caller and is freed below.
    guchar* raw = g_base64_decode(parts[i + 1]["base64"].get<std::string>().c_str(), &n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), n), files[i]) << i;
    g_free(raw);
  }
}

// The first row has six characters, which is not a multiple of four, hence the padding error. In
// the second, the '-' of the URL-safe alphabet is byte 45 at offset 3. A bad attachment fails the
// whole message; it isn't left out silently.
TEST(MessageAttachments, DecodingAndTypeErrors) {
  struct Case {
    OutgoingAttachment a;
    const char* expected;
  } cases[] = {
      {{"photo.jpg", "image/jpeg", "/9j/4A"}, "Attachment photo.jpg is unreadable: Invalid padding"},
      {{"photo.jpg", "image/jpeg", "/9j-4AAQ"}, "Attachment photo.jpg is unreadable: Invalid symbol 45, offset 3."},
      {{"photo.jpg", "jpeg", "/9j/4AAQ"}, "Attachment type looks wrong: expected a type and a subtype such as text/plain"},
      {{"photo.jpg", "image/jpeg; q", "/9j/4AAQ"}, "Attachment type looks wrong: a parameter has no value"},
  };
  for (const auto& c : cases) {
    auto e = basic();
    // A good attachment goes first, so the check has to reach beyond the first entry, and the
    // error must name the right file.
    e.attachments = std::vector<OutgoingAttachment>{kPhoto, c.a};
    auto m = build_message(config(), e);
    ASSERT_FALSE(m) << c.expected;
    EXPECT_EQ(m.error(), c.expected);
  }
}

// ---- the validators on their own ----

TEST(ParseMailbox, Table) {
  // The address column has two meanings: it is the expected address when name is set and the
  // expected error when name is nullptr. An empty name means that the input had no display name,
  // which is still a success.
  struct Case {
    const char* in;
    const char* name;     // expected name, or nullptr when an error is expected
    const char* address;  // expected address, or the expected error
  } cases[] = {
      {"user@example.com", "", "user@example.com"},
      {"  user@example.com\t", "", "user@example.com"},
      {"Maria Ortega <maria@venue.example>", "Maria Ortega", "maria@venue.example"},
      {"\"Ortega, Maria\" <maria@venue.example>", "Ortega, Maria", "maria@venue.example"},
      {"\"Say \\\"hi\\\"\" <a@b.example>", "Say \"hi\"", "a@b.example"},
      {"<bare@venue.example>", "", "bare@venue.example"},
      {"o'brien+pitch@sub.venue-1.example", "", "o'brien+pitch@sub.venue-1.example"},
      {"user@[127.0.0.1]", "", "user@[127.0.0.1]"},
      {"user@[IPv6:::1]", "", "user@[IPv6:::1]"},
      {"Åse <åse@ødegård.no>", "Åse", "åse@ødegård.no"},
      {"", nullptr, "Missing domain or user"},
      {"no-at-sign", nullptr, "Missing domain or user"},
      {"@venue.example", nullptr, "Missing domain or user"},
      {"user@", nullptr, "Missing domain or user"},
      {"Maria <maria@venue.example", nullptr, "Unbalanced angle bracket"},
      {"Maria maria@venue.example>", nullptr, "Unbalanced angle bracket"},
      {"<a@b.example> <c@d.example>", nullptr, "Unbalanced angle bracket"},
      {"Maria <maria@venue.example> extra", nullptr, "Unbalanced angle bracket"},
      {"Maria >maria@venue.example<", nullptr, "Unbalanced angle bracket"},
      {"two words@venue.example", nullptr, "Invalid email user"},
      {"a..b@venue.example", nullptr, "Invalid email user"},
      {".a@venue.example", nullptr, "Invalid email user"},
      {"a.@venue.example", nullptr, "Invalid email user"},
      {"a,b@venue.example", nullptr, "Invalid email user"},
      {"\"quoted\"@venue.example", nullptr, "Invalid email user"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@venue.example", nullptr,
       "Invalid email user"},
      {"user@ven ue.example", nullptr, "Invalid email domain"},
      {"user@-venue.example", nullptr, "Invalid email domain"},
      {"user@venue-.example", nullptr, "Invalid email domain"},
      {"user@venue..example", nullptr, "Invalid email domain"},
      {"user@venue.example.", nullptr, "Invalid email domain"},
      {"user@ven_ue.example", nullptr, "Invalid email domain"},
      {"user@[999.1.1.1]", nullptr, "Invalid email domain"},
      {"a@b@c.example", nullptr, "Invalid email user"},
      {"Ma\"ria <a@b.example>", nullptr, "Invalid input"},
      {"\"unterminated <a@b.example>", nullptr, "Invalid input"},
      {"a@b.example\r\nBcc: c@d.example", nullptr, "Invalid input"},
      {"a@b.example\xC3", nullptr, "Invalid input"},
      {"\xC0\xAF@b.example", nullptr, "Invalid input"},  // overlong form
  };
  for (const auto& c : cases) {
    auto r = parse_mailbox(c.in);
    if (c.name) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      // The left side is compared as a std::string, so this checks the characters and not the
      // pointers.
      EXPECT_EQ(r->name, c.name) << c.in;
      EXPECT_EQ(r->address, c.address) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.address) << c.in;
    }
  }
}

TEST(DecodeBase64, Table) {
  // The decoder is strict so that one byte sequence has one accepted spelling. In "QR==" the R
  // stands for 17, binary 010001; only its top two bits are used, and the rest must be zero, so it
  // is refused at offset 1. "QQ==" passes because Q is 010000. "QUJ=" fails in the same way on its
  // last two bits.
  struct Case {
    const char* in;
    bool ok;
    // A std::string and not a C string, since the decoded bytes may include zeros, as in the
    // "AP8A" row.
    std::string out;  // bytes, or the error
  } cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"AP8A", true, std::string("\0\xFF\0", 3)},
      {"+/+/", true, "\xFB\xFF\xBF"},
      {"QQ", false, "Invalid padding"},
      {"QQ=", false, "Invalid padding"},
      {"Q===", false, "Invalid padding"},
      {"QQ==QQ==", false, "Invalid padding"},
      {"QR==", false, "Invalid last symbol 82, offset 1."},
      {"QUJ=", false, "Invalid last symbol 74, offset 2."},
      {"QU I", false, "Invalid symbol 32, offset 2."},
      {"QUI-", false, "Invalid symbol 45, offset 3."},
      {"QUI_", false, "Invalid symbol 95, offset 3."},
      {"QUJD\r\n", false, "Invalid padding"},
      {"QUJD\nQUJ", false, "Invalid symbol 10, offset 4."},
  };
  for (const auto& c : cases) {
    // A length that isn't a multiple of four is reported as padding even if a bad byte is present:
    // "QUJD\r\n" has six characters. "QUJD\nQUJ" has eight, so there the line break is named, as
    // symbol 10 at offset 4.
    auto r = decode_base64_strict(c.in);
    // Stops the test on a mismatch, so the next line compares bytes with bytes or an error with an
    // error.
    ASSERT_EQ(bool(r), c.ok) << c.in;
    EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
  }
}

TEST(CheckMimeType, Table) {
  // A trailing semicolon is accepted, and a semicolon inside quotes belongs to the value, so "a b;
  // c.txt" is one parameter value. A line break is refused for its characters, whatever stands
  // before it.
  struct Case {
    const char* in;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"image/jpeg", nullptr},
      {"text/calendar; method=REQUEST; charset=UTF-8", nullptr},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", nullptr},
      {"text/plain; name=\"a b; c.txt\"", nullptr},
      {"image/jpeg;", nullptr},
      {"jpeg", "expected a type and a subtype such as text/plain"},
      {"image/", "expected a type and a subtype such as text/plain"},
      {"/jpeg", "expected a type and a subtype such as text/plain"},
      {"", "expected a type and a subtype such as text/plain"},
      {"image/jpeg x", "unexpected character after the type"},
      {"image/jpeg; charset", "a parameter has no value"},
      {"image/jpeg; =x", "a parameter has no name"},
      {"text/plain; name=\"open", "a quoted parameter value is not closed"},
      {"image/jpeg\r\nBcc: a@b.c", "the type holds characters a header cannot carry"},
      {"image/jpég", "the type holds characters a header cannot carry"},
  };
  for (const auto& c : cases) {
    // These are the bare reasons; build_message puts "Attachment type looks wrong: " in front of
    // them, as the attachment test expects.
    auto r = check_mime_type(c.in);
    if (!c.error) {
      // The streamed part is evaluated only if the check fails, so error() isn't called on a
      // success.
      EXPECT_TRUE(r) << c.in << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
}

}  // namespace
}  // namespace tolv::mail
