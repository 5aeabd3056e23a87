/*
 * Checks how IMAP answers are split into tag, name, code, number and data, both from a complete
 * string given to parse_response and from a stream read by ResponseReader. Feed plays the stream:
 * its two callbacks share one cursor, so a literal read too short or too long spoils the response
 * after it. FETCH answers go on to fetch_items, which makes their parts findable by key. The last
 * test covers quoting for commands.
 */
#include <gtest/gtest.h>

#include "mail/imap_wire.h"

namespace {

using namespace tolv::mail::imap;

// Feeds bytes to a ResponseReader the way the TLS stream does (lines without CRLF, exact literal bytes).
struct Feed {
  std::string data;
  size_t pos = 0;
  // Both callbacks capture this, so a Feed has to stay where it was built: a copy's reader would
  // still use the first object's data. They look at data when called, so a test may fill it after
  // construction.
  ResponseReader reader{[this]() -> tolv::Result<std::string> {
                          auto nl = data.find("\r\n", pos);
                          if (nl == std::string::npos) return tolv::fail("closed");
                          auto line = data.substr(pos, nl - pos);
                          pos = nl + 2;
                          return line;
                        },
                        [this](size_t n) -> tolv::Result<std::string> {
                          // pos never passes data.size(), so the subtraction can't wrap, while pos
                          // + n could for a huge n.
                          if (data.size() - pos < n) return tolv::fail("closed");
                          auto out = data.substr(pos, n);
                          pos += n;
                          return out;
                        }};
};

TEST(ImapWire, StatusResponses) {
  struct Case {
    std::string line;
    Response::Kind kind;
    std::string tag, name, text, code0;
    // No value means the second element isn't compared, not that it must be absent: PERMANENTFLAGS
    // has a list there.
    std::optional<uint32_t> code1;
  };
  const Case cases[] = {
      {"* OK [UIDVALIDITY 3857529045] UIDs valid", Response::Kind::Untagged, "", "OK", "UIDs valid", "UIDVALIDITY",
       3857529045u},
      {"* OK [UIDNEXT 4392] Predicted next UID", Response::Kind::Untagged, "", "OK", "Predicted next UID", "UIDNEXT", 4392u},
      {"T1 NO [AUTHENTICATIONFAILED] Authentication failed.", Response::Kind::Tagged, "T1", "NO",
       "Authentication failed.", "AUTHENTICATIONFAILED", std::nullopt},
      {"T7 ok done", Response::Kind::Tagged, "T7", "OK", "done", "", std::nullopt},
      // Free text is never tokenized: unbalanced brackets and quotes are fine there.
      {"* BYE shutting down (now \"really", Response::Kind::Untagged, "", "BYE", "shutting down (now \"really", "",
       std::nullopt},
      {"* OK [PERMANENTFLAGS (\\Seen \\*)] Flags", Response::Kind::Untagged, "", "OK", "Flags", "PERMANENTFLAGS",
       std::nullopt},
      {"+ idling", Response::Kind::Continuation, "", "", "idling", "", std::nullopt},
      {"+", Response::Kind::Continuation, "", "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_response(c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->kind, c.kind) << c.line;
    EXPECT_EQ(r->tag, c.tag) << c.line;
    EXPECT_EQ(r->name, c.name) << c.line;
    EXPECT_EQ(r->text, c.text) << c.line;
    if (!c.code0.empty()) {
      ASSERT_FALSE(r->code.empty()) << c.line;
      EXPECT_TRUE(r->code[0].is_atom(c.code0)) << c.line;
      if (c.code1) {
        EXPECT_EQ(r->code[1].number(), c.code1) << c.line;
      }
    }
  }
}

TEST(ImapWire, DataResponses) {
  auto exists = parse_response("* 23 EXISTS");
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->name, "EXISTS");
  EXPECT_EQ(exists->number, 23u);

  // 4294967295 is the largest 32-bit value. One more still parses as an item, so the line isn't
  // lost, but its number() is empty.
  auto search = parse_response("* SEARCH 2 84 4294967295 4294967296");
  ASSERT_TRUE(search);
  ASSERT_EQ(search->data.size(), 4u);
  EXPECT_EQ(search->data[2].number(), 4294967295u);
  EXPECT_EQ(search->data[3].number(), std::nullopt);  // too big for a UID

  auto caps = parse_response("* CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN");
  ASSERT_TRUE(caps);
  ASSERT_EQ(caps->data.size(), 3u);
  EXPECT_TRUE(caps->data[1].is_atom("idle"));

  // The section name with its space and parentheses is part of a single key, and the quoted value
  // loses its escapes.
  auto fetch = parse_response("* 12 FETCH (UID 40 FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM TO)] \"a \\\"q\\\" \\\\\" X NIL)");
  ASSERT_TRUE(fetch);
  auto items = fetch_items(*fetch);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->find("UID")->number(), 40u);
  EXPECT_EQ(items->find("FLAGS")->items.size(), 1u);
  EXPECT_EQ(items->find("BODY[HEADER.FIELDS (FROM TO)]")->text, "a \"q\" \\");
  EXPECT_EQ(items->find("X")->kind, Value::Kind::Nil);
}

TEST(ImapWire, LiteralsAreTakenByTheirLength) {
  // The literal holds CRLFs, a ")" and a line that looks like a tagged answer.
  std::string body = "Subject: x\r\n\r\nT1 OK fake)\r\n{5}\r\n";
  Feed f;
  // body is 32 bytes, so the first line ends in {32} and the ")" closing the list is read after
  // those bytes. In the second response an item follows an empty literal.
  f.data = "* 3 FETCH (UID 9 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n" +
           "* 4 FETCH (BODY[] {0}\r\n UID 10)\r\nT1 OK done\r\n";
  auto r = f.reader.next();
  ASSERT_TRUE(r) << r.error();
  auto items = fetch_items(*r);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->find("BODY[]")->text, body);
  EXPECT_EQ(items->find("UID")->number(), 9u);
  auto empty = f.reader.next();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(fetch_items(*empty)->find("BODY[]")->text, "");
  auto done = f.reader.next();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->tag, "T1");
}

TEST(ImapWire, MalformedInputIsAnErrorNotACrash) {
  // Literals sit inline here, so {99} with six bytes behind it is cut short. A tagged line needs a
  // status such as OK, which rules out "T1 FETCH" and a bare "T1".
  const char* bad[] = {
      "",
      "* 1 FETCH (UID 1",
      "* 1 FETCH (BODY[] {99}\r\nshort)",
      "* 1 FETCH (BODY[] \"open)",
      "* 1 FETCH (BODY[] \"a\r\nb\")",
      "* 1 FETCH )",
      "* 1 FETCH (BODY[HEADER",
      "* OK [UIDVALIDITY 1",
      "T1 FETCH (UID 1)",
      "T1",
  };
  for (const char* b : bad) EXPECT_FALSE(parse_response(b)) << b;
  std::string deep = "* 1 FETCH " + std::string(1000, '(');
  EXPECT_FALSE(parse_response(deep));

  Feed huge;
  huge.data = "* 1 FETCH (BODY[] {999999999999})\r\n";
  auto r = huge.reader.next();
  EXPECT_FALSE(r);
}

TEST(ImapWire, QuotingForCommands) {
  EXPECT_EQ(quote("plain"), "\"plain\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // A line break would end the command and start a second one, and a quoted string has no escape
  // for it, so there is no result.
  EXPECT_EQ(quote("a\r\nT2 LOGOUT"), std::nullopt);
  EXPECT_EQ(quote(std::string("a\0b", 3)), std::nullopt);
}

}  // namespace
