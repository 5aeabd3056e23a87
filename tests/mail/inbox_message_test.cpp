/*
 * Runs raw mail texts through parse_inbox_message and compares the fields that come out: decoded
 * headers, addresses, chosen body text, bounce and auto-reply flags, ids and dates. The tests go
 * through one helper that also supplies the UID and validity, which matter when a mail has no
 * Message-ID. The later tests carry the result on through to_json, where invalid UTF-8 or a
 * changed key would show.
 */
#include <gtest/gtest.h>

#include "mail/inbox_message.h"

namespace {

using tolv::mail::normalize_message_id;
using tolv::mail::parse_inbox_message;

tolv::mail::InboxMessage parse(const std::string& raw, uint32_t uid = 1, uint32_t validity = 1) {
  auto m = parse_inbox_message(raw, uid, validity);
  // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value. A
  // failed parse is recorded and an empty message returned, so callers never read an empty
  // optional.
  EXPECT_TRUE(m.has_value());
  return m.value_or(tolv::mail::InboxMessage{});
}

TEST(InboxMessage, MultipartTakesThePlainTextAndEncodedHeaders) {
  auto m = parse(
      "From: =?ISO-8859-1?Q?J=F8rgen_Berg?= <Jorgen@Example.COM>\r\n"
      "To: Me <me@studio.example>, undisclosed-recipients:;\r\n"
      "Cc: \"Bob, B.\" <BOB@client.example>, Plain Name\r\n"
      "Subject: =?UTF-8?B?U2Now7ZuZSBGb3Rvcw==?=\r\n"
      "Date: Tue, 15 Dec 2026 06:07:15 -0500\r\n"
      "Message-ID:   <AbC.123@Host.Example>  \r\n"
      "In-Reply-To: <Pitch-1@Studio.Example>\r\n"
      "References: <first@x> <Pitch-1@Studio.Example>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML first</p>\r\n"
      "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Hej, gr=C3=BC=C3=9Fe!\r\n--b1--\r\n");
  EXPECT_EQ(m.fromEmail, "jorgen@example.com");
  EXPECT_EQ(m.fromName, "Jørgen Berg");
  EXPECT_EQ(m.subject, "Schöne Fotos");
  EXPECT_EQ(m.date, "2026-12-15T06:07:15-05:00");
  // The message's own id loses its brackets and spaces but keeps its case, while the ids in
  // inReplyTo are lower-cased. Matching the two needs normalize_message_id first.
  EXPECT_EQ(m.messageId, "AbC.123@Host.Example");
  // In-Reply-To comes first, then References in their order, and a repeated id is kept.
  EXPECT_EQ(m.inReplyTo, (std::vector<std::string>{"pitch-1@studio.example", "first@x", "pitch-1@studio.example"}));
  // The text is 13 bytes, ü and ß taking two each, so asking for 14 also shows that nothing
  // follows it.
  EXPECT_EQ(m.text.substr(0, 14), "Hej, grüße!");
  // The empty group in To and the Cc entry without an address are left out.
  ASSERT_EQ(m.others.size(), 2u);
  EXPECT_EQ(m.others[0].email, "me@studio.example");
  EXPECT_EQ(m.others[0].name, "Me");
  EXPECT_EQ(m.others[1].email, "bob@client.example");
  EXPECT_EQ(m.others[1].name, "Bob, B.");
  EXPECT_FALSE(m.isBounce);
  EXPECT_EQ(m.raw, "");
}

TEST(InboxMessage, HtmlOnlyMailBecomesText) {
  auto m = parse(
      "From: a@b.example\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><head><style>p{color:red}</style></head><body><p>Hi&nbsp;there &amp; <b>thanks</b>!</p>"
      "<p>Second&#33;</p><script>alert(1)</script></body></html>");
  EXPECT_EQ(m.text, "Hi there & thanks!\nSecond!");
}

TEST(InboxMessage, BouncesCarryTheRawMessage) {
  std::string filler(50000, 'x');
  auto report = parse(
      "From: Mail Delivery System <MAILER-DAEMON@mx.example>\r\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\r\n\r\n"
      "--r\r\nContent-Type: text/plain\r\n\r\nDelivery failed.\r\n"
      "--r\r\nContent-Type: message/delivery-status\r\n\r\nStatus: 5.1.1\r\n"
      "--r\r\nContent-Type: text/plain\r\n\r\n" + filler + "\r\n--r--\r\n");
  EXPECT_TRUE(report.isBounce);
  EXPECT_EQ(report.fromEmail, "mailer-daemon@mx.example");
  EXPECT_EQ(report.text.substr(0, 16), "Delivery failed.");
  EXPECT_EQ(report.raw.size(), 40000u);

  struct Case {
    std::string headers;
    bool bounce;
  };
  // The sender's local part has to match as a whole, in upper or lower case, so
  // "mailer-daemon.fan" is no bounce. A multipart/report type is enough with an ordinary sender.
  const Case cases[] = {
      {"From: postmaster@mx.example", true},
      {"From: PostMaster@MX.example", true},
      {"From: a@b.example\r\nContent-Type: Multipart/Report; boundary=z", true},
      {"From: mailer-daemon.fan@b.example", false},
      {"From: a@b.example\r\nContent-Type: multipart/mixed; boundary=z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.headers + "\r\n\r\nbody").isBounce, c.bounce) << c.headers;
  // The raw text is cut by bytes; a character split at the cut becomes a replacement character.
  std::string multibyte = "From: postmaster@mx.example\r\n\r\n" + std::string(39999 - 31, 'a') + "\xC3\xA9tail";
  // 31 header bytes and 39968 letters make 39999, so C3 is the last byte inside the 40000 limit
  // and its A9 falls outside. The lone C3 turns into U+FFFD, three bytes long.
  auto cut = parse(multibyte);
  EXPECT_EQ(cut.raw.substr(cut.raw.size() - 3), "\xEF\xBF\xBD");
}

TEST(InboxMessage, AutomaticReplies) {
  struct Case {
    std::string headers;
    bool automatic;
  };
  // An X-Autoreply header outweighs "Auto-Submitted: no", and X-Autorespond counts by being
  // present, even with no value.
  const Case cases[] = {
      {"Auto-Submitted: no\r\nX-Autoreply: yes", true},
      {"Auto-Submitted: No", false},
      {"Auto-Submitted: auto-replied", true},
      {"Auto-Submitted: auto-generated\r\nAuto-Submitted: no", false},  // the last one counts
      {"X-Autorespond: ", true},
      {"Subject: plain", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse("From: a@b.example\r\n" + c.headers + "\r\n\r\nbody").autoSubmitted, c.automatic) << c.headers;
}

TEST(InboxMessage, MessageIdsAndDates) {
  EXPECT_EQ(parse("From: a@b.example\r\n\r\nx", 42, 7).messageId, "uid-7-42");
  // The made-up id is for a missing header; one that is present but empty stays empty.
  EXPECT_EQ(parse("From: a@b.example\r\nMessage-ID:\r\n\r\nx", 42, 7).messageId, "");
  EXPECT_EQ(normalize_message_id("  <<Pitch-1@Studio.Example>> "), "pitch-1@studio.example");

  struct Case {
    std::string date, expect;
  };
  // A zero offset and GMT both become Z. Other offsets are kept with the local time, not converted
  // to UTC, and an unreadable date gives an empty string.
  const Case cases[] = {
      {"Tue, 15 Dec 2026 06:07:15 +0000", "2026-12-15T06:07:15Z"},
      {"15 Dec 2026 06:07:15 +0530", "2026-12-15T06:07:15+05:30"},
      {"Tue, 15 Dec 2026 06:07:15 GMT", "2026-12-15T06:07:15Z"},
      {"not a date at all", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse("From: a@b.example\r\nDate: " + c.date + "\r\n\r\nx").date, c.expect) << c.date;
  EXPECT_EQ(parse("From: a@b.example\r\n\r\nx").date, "");
}

TEST(InboxMessage, TextIsCutByCharactersAndAlwaysValidUtf8) {
  std::string body;
  for (int i = 0; i < 9000; ++i) body += "\xC3\xA9";  // é
  auto m = parse("From: a@b.example\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body);
  // The limit is 8000 characters: 9000 go in, and the 8000 kept take two bytes each. A limit in
  // bytes would leave 8000 bytes.
  EXPECT_EQ(m.text.size(), 8000u * 2);

  auto broken = parse("From: \xFF\xFE <x@y.example>\r\nSubject: \xC3\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbad \xFF\xC3 end");
  EXPECT_NO_THROW((void)tolv::mail::to_json(broken).dump());
  // Text after the bad bytes has to survive, so decoding can't just stop at the first one.
  EXPECT_NE(broken.text.find("end"), std::string::npos);
}

TEST(InboxMessage, JsonKeysInOrder) {
  tolv::mail::FetchResult r;
  r.uidValidity = 7;
  r.messages.push_back(parse("From: a@b.example\r\nTo: c@d.example\r\n\r\nx", 3, 7));
  auto j = tolv::mail::to_json(r);
  // The whole string is compared, so adding, renaming or moving a key fails here. Empty fields are
  // written too, not left out.
  EXPECT_EQ(j.dump(),
            R"({"uidValidity":7,"lastUid":0,"scanned":0,"messages":[{"uid":3,"messageId":"uid-7-3","fromEmail":"a@b.example",)"
            R"("fromName":"","subject":"","date":"","inReplyTo":[],"autoSubmitted":false,"isBounce":false,"text":"x",)"
            R"("raw":"","others":[{"email":"c@d.example","name":""}]}]})");
}

}  // namespace
