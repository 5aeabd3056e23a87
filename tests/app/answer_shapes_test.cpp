// What the native side writes for each answer record of the command table (app/commands.json) against the
// table's declaration, which is also what the page's types say: every declared field there with its type, and
// no field the table does not declare. Each record's sample is written by the code that answers the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "bridges/bridges.h"
#include "bridges/http.h"
#include "bridges/updater.h"
#include "galleries/records.h"
#include "leads/commands.h"
#include "mail/inbox_message.h"
#include "mail/insta.h"
#include "publish/sftp.h"
#include "schedule/commands.h"
#include "shell/answer.h"
#include "sync/backup.h"
#include "tests/bridges/bridge_call.h"
#include "tests/support/testsupport.h"

namespace {

using tolv::app::commands::kAnswerRecords;
using tolv::shell::Json;
using tolv::shell::JsonOut;

// Searches the table by exact name and points into it. Null means the name is no record, which is
// how drift tells a record type from a type the table doesn't know.
const tolv::app::commands::AnswerRecord* declared(std::string_view name) {
  for (const auto& r : kAnswerRecords)
    if (r.name == name) return &r;
  return nullptr;
}

// A JSON number may be held as unsigned or as signed, depending on how it was made, so both forms
// are accepted. The sign is tested before the cast: -1 would otherwise wrap to the largest
// uint64_t and pass as a u64. Fractions and floating-point values such as 1.0 are refused.
bool fits_unsigned(const JsonOut& v, uint64_t max) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= max;
  return v.is_number_integer() && v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) <= max;
}

// Where `value` differs from the table's type `type` (written as the table writes it), one line per fault.
void drift(const std::string& where, std::string_view type, const JsonOut& value, std::vector<std::string>& out) {
  auto wrong = [&](const char* want) { out.push_back(where + " is " + value.dump() + ", not " + want); };
  // Suffixes are peeled from the right, one per call, so "string[]?" is a list that may be null.
  // Null is accepted only here and for "json"; elsewhere it reaches the type's own test and is
  // reported, as in "ZipAnswer.path is null, not text".
  if (type.ends_with("?")) {
    if (!value.is_null()) drift(where, type.substr(0, type.size() - 1), value, out);
    return;
  }
  // Each item is checked under its index, giving paths such as FetchResult.messages[0]. An empty
  // list passes without its item type being looked at, which is why the samples put something in
  // their lists.
  if (type.ends_with("[]")) {
    if (!value.is_array()) return wrong("a list");
    for (size_t i = 0; i < value.size(); ++i)
      drift(where + "[" + std::to_string(i) + "]", type.substr(0, type.size() - 2), value[i], out);
    return;
  }
  if (type == "json") return;
  if (type == "string") {
    if (!value.is_string()) wrong("text");
  } else if (type == "bool") {
    if (!value.is_boolean()) wrong("true or false");
  } else if (type == "u16" || type == "u32" || type == "u64") {
    // The width matters as well as the sign: 70000 is a fine u32 but exceeds 65535, so it is
    // reported for a u16.
    uint64_t max = type == "u16" ? UINT16_MAX : type == "u32" ? UINT32_MAX : UINT64_MAX;
    if (!fits_unsigned(value, max)) wrong(type == "u16" ? "a u16" : type == "u32" ? "a u32" : "a u64");
  } else if (type == "f32") {
    // Whole numbers count too, and neither range nor precision is checked.
    if (!value.is_number()) wrong("a number");
  } else if (const auto* record = declared(type)) {
    // Stops here for anything but an object, since the field lookups below need one.
    if (!value.is_object()) return wrong("a record");
    for (const auto& f : record->fields) {
      auto it = value.find(std::string(f.key));
      if (it == value.end()) {
        // A default excuses only an absent key. A key that is present is still checked, so null
        // there needs a type ending in "?".
        if (!f.has_default) out.push_back(where + "." + std::string(f.key) + " is missing");
      } else {
        drift(where + "." + std::string(f.key), f.type, *it, out);
      }
    }
    // The opposite direction: keys the table lacks. A renamed field therefore gives two lines,
    // first the old name as missing, then the new one as undeclared. Missing and mistyped fields
    // come first in table order, and the tests compare the lines in exactly this order.
    for (const auto& [key, _] : value.items()) {
      bool known = false;
      for (const auto& f : record->fields) known = known || f.key == key;
      if (!known) out.push_back(where + "." + key + " is not declared in app/commands.json");
    }
  } else {
    // A type name not handled above counts as a fault, so a new type in the table can't pass
    // unchecked.
    out.push_back(where + ": the table has no type " + std::string(type));
  }
}

// The record's name serves both as the type to check and as the start of each path. An empty list
// means the value fits.
std::vector<std::string> drift_of(std::string_view record, const JsonOut& value) {
  std::vector<std::string> out;
  drift(std::string(record), record, value, out);
  return out;
}

// Json and JsonOut are separate types, so the value crosses over as text.
JsonOut out_of(const Json& j) { return JsonOut::parse(j.dump()); }
// Malformed text throws, which fails the test that asked for it.
JsonOut out_of_text(const std::string& text) { return JsonOut::parse(text); }

// The SQL bridge's keyed-by-columns read, on a database of its own.
JsonOut columns_read() {
  // Declared before the bridge so that it is destroyed after it.
  tolv::testing::TempDir tmp;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate what getenv returned. Afterwards `old` is only
  // tested for null.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  auto sql = tolv::bridges::make_sql_bridge();
  const char* db = "sqlite:shapes.db";
  JsonOut got;
  // On failure `got` stays null, so the sample is also reported later as not being a record.
  if (auto a = tolv::testing::call(sql, "load", {{"db", db}}); !a.ok) {
    ADD_FAILURE() << a.text;
  } else {
    // One row with a number, a text and a NULL, so the answer carries all three kinds of cell.
    auto a2 = tolv::testing::call(
        sql, "select", {{"db", db}, {"query", "SELECT 1 AS n, 'x' AS t, NULL AS z"}, {"layout", "columns"}});
    if (a2.ok) got = out_of_text(a2.text);
    else ADD_FAILURE() << a2.text;
    (void)tolv::testing::call(sql, "close", {{"db", db}});
  }
  // The variable belongs to the whole process, so it is put back for other tests; one that was
  // unset is removed again, not left empty.
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  return got;
}

// What notify reads, written back under the keys it was read from.
JsonOut notify_options_read() {
  // The options are filled from the table, each with a text naming its key, such as "title text".
  // A field added to the table without a default is then missing from the object returned below,
  // and the check reports it. NotifyOptions must be declared, as the lookup is used at once.
  Json options = Json::object();
  for (const auto& f : declared("NotifyOptions")->fields) options[std::string(f.key)] = std::string(f.key) + " text";
  tolv::webhost::BridgeCall call;
  call.op = "notify";
  call.args = {{"options", options}};
  auto read = tolv::bridges::read_notification(call);
  if (!read) {
    ADD_FAILURE() << read.error();
    return nullptr;
  }
  // Both values are text, so swapped ones would pass the type check; comparing the contents
  // catches that.
  EXPECT_EQ(read->first, "title text");
  EXPECT_EQ(read->second, "body text");
  return {{"title", read->first}, {"body", read->second}};
}

// Each answer record as its writers write it: lists hold an item, optional fields are shown set and unset.
std::multimap<std::string, JsonOut> samples() {
  // A multimap, because a record can need several samples, such as Resized with and without its
  // full image.
  std::multimap<std::string, JsonOut> s;
  tolv::mail::MailAddress addr{"ada@example.com", "Ada"};
  tolv::mail::InboxMessage msg;
  msg.uid = 7;
  msg.messageId = "<m@example.com>";
  msg.inReplyTo = {"<a@example.com>"};
  // Gives the nested list an item, so MailAddress is also checked inside InboxMessage and, through
  // that, inside FetchResult.
  msg.others = {addr};
  s.emplace("MailAddress", tolv::mail::to_json(addr));
  s.emplace("InboxMessage", tolv::mail::to_json(msg));
  s.emplace("FetchResult", tolv::mail::to_json(tolv::mail::FetchResult{1, 7, 3, {msg}}));

  tolv::mail::InstagramText said{"Hello", 9};
  s.emplace("InstagramText", tolv::mail::to_json_value(said));
  // The same text goes into all three lists so that the items of each are checked.
  s.emplace("InstagramSummary", tolv::mail::to_json_value(tolv::mail::InstagramSummary{"ada", {said}, {said}, {said}, 2}));

  s.emplace("ReadResult", tolv::publish::to_json_value(tolv::publish::ReadResult{26, "a\nb"}));

  s.emplace("Resized", tolv::galleries::to_json_value(tolv::galleries::ResizedImage{"k", "l", "t", "f", 8, 6}));
  s.emplace("Resized", tolv::galleries::to_json_value(tolv::galleries::ResizedImage{"k", "l", "t", std::nullopt, 8, 6}));
  s.emplace("ZipAnswer", tolv::galleries::to_json_value(tolv::galleries::ZipResult{"/tmp/a.zip", 10}));
  s.emplace("ImageFile", tolv::galleries::to_json_value(tolv::galleries::ImageFile{"/p/a.jpg", "a.jpg", 3, 4}));

  tolv::leads::TrademarkRecord mark;
  mark.serial = "97000001";
  mark.classes = {"041"};
  s.emplace("TrademarkRecord", tolv::leads::to_json_value(mark));

  s.emplace("LoopbackAnswer", tolv::schedule::to_json_value(tolv::schedule::LoopbackResult{"c", "s", "", 8123}));
  s.emplace("BackupEntry", tolv::sync::to_json_value(tolv::sync::BackupEntry{"b.db", "/b/b.db", 5, 6}));

  s.emplace("SelectAnswer", columns_read());
  s.emplace("SendAnswer",
            out_of(tolv::bridges::send_answer(200, "OK", "https://example.com/", {{"content-type", "text/plain"}}, 3,
                                              "tolv://localhost/body")));
  s.emplace("BodyChunk", out_of_text(tolv::bridges::body_chunk_text("bytes", false)));
  s.emplace("BodyChunk", out_of_text(tolv::bridges::body_chunk_text("", true)));
  s.emplace("BridgeUpdate", out_of(tolv::bridges::update_offer(1, "1.0.0", "1.1.0", "2025-01-02", "notes")));
  s.emplace("BridgeUpdate", out_of(tolv::bridges::update_offer(1, "1.0.0", "1.1.0", "", "notes")));
  s.emplace("NotifyOptions", notify_options_read());
  return s;
}

// Works both ways: a record added to the table fails until it has a sample, and a sample whose
// name has left the table fails too. Comparing with an empty list makes a failure print the faults
// themselves.
TEST(AnswerShapes, EachAnswerRecordIsWrittenAsTheTableDeclaresIt) {
  auto all = samples();
  for (const auto& r : kAnswerRecords)
    EXPECT_TRUE(all.count(std::string(r.name))) << r.name << " is declared but has no sample here";
  for (const auto& [name, value] : all) {
    ASSERT_TRUE(declared(name)) << name << " is no answer record of the table";
    EXPECT_EQ(drift_of(name, value), std::vector<std::string>{}) << value.dump();
  }
}

// The check itself, on records the table declares: each way a writer can drift from its declaration.
TEST(AnswerShapes, TheCheckCatchesAFieldThatDrifted) {
  // `what` labels the case in a failure, and `faults` holds the exact lines expected, in the order
  // drift adds them; empty means the JSON fits.
  struct Case {
    const char* what;
    const char* record;
    const char* json;
    std::vector<std::string> faults;
  };
  // In the deep case isBounce is 0, which is a number and is not taken for false, and the one
  // address lacks its name. Both are reported with their full path, and the walk goes on after the
  // first fault.
  const Case cases[] = {
      {"as declared", "ZipAnswer", R"({"path":"p","bytes":1})", {}},
      {"a field renamed", "ZipAnswer", R"({"path":"p","size":1})",
       {"ZipAnswer.bytes is missing", "ZipAnswer.size is not declared in app/commands.json"}},
      {"a field added", "ReadResult", R"({"size":1,"text":"","more":true})",
       {"ReadResult.more is not declared in app/commands.json"}},
      {"a number written as text", "ZipAnswer", R"({"path":"p","bytes":"1"})", {R"(ZipAnswer.bytes is "1", not a u64)"}},
      {"a negative count", "InstagramText", R"({"text":"","at":-1})", {"InstagramText.at is -1, not a u64"}},
      {"past a u16", "LoopbackAnswer", R"({"port":70000})", {"LoopbackAnswer.port is 70000, not a u16"}},
      {"null where none is allowed", "ZipAnswer", R"({"path":null,"bytes":1})",
       {"ZipAnswer.path is null, not text"}},
      {"null where it is", "Resized", R"({"key":"","large":"","thumb":"","full":null,"width":1,"height":1})", {}},
      {"a field that may be left out", "Resized", R"({"key":"","large":"","thumb":"","width":1,"height":1})", {}},
      {"deep in a list", "FetchResult",
       R"({"uidValidity":1,"lastUid":1,"scanned":1,"messages":[{"uid":1,"messageId":"","fromEmail":"","fromName":"",
           "subject":"","date":"","inReplyTo":[],"autoSubmitted":false,"isBounce":0,"text":"","raw":"",
           "others":[{"email":""}]}]})",
       {"FetchResult.messages[0].isBounce is 0, not true or false", "FetchResult.messages[0].others[0].name is missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drift_of(c.record, JsonOut::parse(c.json)), c.faults);
  }
}

}  // namespace
