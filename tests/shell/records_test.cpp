/*
 * Checks the program's own records against the JSON they are read from, as objects or as arrays in
 * field order, and the JSON that JobProgress is written to. The cases fix which fields may be
 * missing and what they then hold.
 */
#include <gtest/gtest.h>

#include "shell/records.h"

namespace {
using tolv::shell::Json;
using tolv::shell::read_json;

TEST(Records, OutgoingEmailArrayMayDropTheTrailingFour) {
  // Six of the ten elements are enough, as the last four may be dropped; with five the array is
  // refused, and the message still names the full 10.
  auto e = read_json<tolv::shell::OutgoingEmail>(Json::parse(R"(["a@b.c","s","t",null,null,null])"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->messageId);
  EXPECT_FALSE(e->attachments);
  EXPECT_EQ(read_json<tolv::shell::OutgoingEmail>(Json::parse(R"(["a@b.c","s","t",null,null])")).error(),
            "invalid length 5, expected struct OutgoingEmail with 10 elements");
  // The forms may be mixed: the email is an object, its attachment an array whose second element
  // is contentType.
  auto full = read_json<tolv::shell::OutgoingEmail>(
      Json::parse(R"({"to":"a@b.c","subject":"s","text":"t","attachments":[["f.ics","text/calendar","QQ=="]]})"));
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->attachments->size(), 1u);
  EXPECT_EQ((*full->attachments)[0].contentType, "text/calendar");
}

TEST(Records, WatermarkSpecDefaultsAndFloatType) {
  auto w = read_json<tolv::shell::WatermarkSpec>(
      Json::parse(R"({"kind":"text","text":"x","logo":"","white":false,"opacity":0.4,"layout":"center"})"));
  ASSERT_TRUE(w) << w.error();
  // angle and spacing are not in the JSON, so these are their defaults.
  EXPECT_FLOAT_EQ(w->angle, 30);
  EXPECT_FLOAT_EQ(w->spacing, 1);
  EXPECT_EQ(read_json<tolv::shell::WatermarkSpec>(
                Json::parse(R"({"kind":"text","text":"x","logo":"","white":false,"opacity":"a","layout":"c"})"))
                .error(),
            "invalid type: string \"a\", expected f32");
}

TEST(Records, SftpConfigProtocolMayBeAbsentOrNull) {
  auto c = read_json<tolv::shell::SftpConfig>(Json::parse(R"({"host":"h","port":22,"username":"u","basePath":"/"})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->protocol);
  auto a = read_json<tolv::shell::SftpConfig>(Json::parse(R"(["h",21,"u","/","ftp"])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a->protocol, "ftp");
}

TEST(Records, JobProgressKeepsFieldOrder) {
  // A plain nlohmann::json object sorts its keys and would print done, job, total; this text holds
  // the writer to job, done, total.
  EXPECT_EQ(to_json_value(tolv::shell::JobProgress{"g-1", 1, 3}).dump(), R"({"job":"g-1","done":1,"total":3})");
}

}  // namespace
