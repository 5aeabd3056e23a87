/*
 * Checks that an Instagram download is turned into a username and lists of captions, replies and
 * comments, whether it arrives as a zip or as an unzipped folder. The tests build an archive or a
 * directory tree in a temporary directory, pass its path to read_instagram_summary and compare the
 * result. The lists are usually flattened to text@time strings first, so that one comparison
 * covers content, time and order. Damaged files, entries that point outside the download and the
 * size caps are covered too. Error sentences are compared word for word, so rewording one breaks a
 * test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mail/insta.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipfixture.h"

namespace fs = std::filesystem;
using tolv::mail::InstagramSummary;
using tolv::mail::InstagramText;
using tolv::mail::read_instagram_summary;
using tolv::testing::ZipEntry;

namespace {

// "café" as the download writes it: each UTF-8 byte as its own escaped character.
const std::string kPosts = R"([
  {"media": [{"uri": "media/posts/1.jpg", "creation_timestamp": 1700000000, "title": "Golden hour at the caf\u00c3\u00a9"}]},
  {"media": [{"uri": "media/posts/2.jpg", "creation_timestamp": 1700000500, "title": "  golden HOUR at the café "}]},
  {"title": "Already \u0151 fine \u00e9", "creation_timestamp": 1.5},
  {"title": "   ", "creation_timestamp": 1700000900},
  {"title": "Huge stamp", "creation_timestamp": 99999999999999999999}
])";

// The name is in mixed case while kComments writes it as studio.ann, so the reply is found only if
// case is ignored. The Email entry must not be taken for the username.
const std::string kProfile = R"({"profile_user": [{"string_map_data": {
  "Email": {"value": "x@example.com"}, "Username": {"value": "Studio.Ann", "timestamp": 0}}}]})";

// One comment sits under the account's own post and the other under someone else's, so the first
// belongs in replies and the second in comments.
const std::string kComments = R"({"comments_media_comments": [
  {"string_map_data": {"Comment": {"value": "Thanks so much for having us!"}, "Media Owner": {"value": "studio.ann"},
                       "Time": {"timestamp": 1700000100}}},
  {"string_map_data": {"Comment": {"value": "What a lovely light in this one"}, "Media Owner": {"value": "someone"},
                       "Time": {"timestamp": 1700000200}}}
]})";

// The message file is valid JSON with a title, so it would show up as a caption if it were read.
// The hype file repeats kComments, so its texts would appear twice unless duplicates were dropped.
// Of the two damaged post files, one isn't JSON and the other holds bytes that aren't UTF-8;
// neither may fail the whole read.
std::vector<ZipEntry> download() {
  return {
      {"personal_information/personal_information/personal_information.json", kProfile},
      {"your_instagram_activity/content/posts_1.json", kPosts},
      {"your_instagram_activity/comments/post_comments_1.json", kComments},
      {"your_instagram_activity/messages/inbox/ann/message_1.json", R"([{"title": "private words here"}])"},
      {"your_instagram_activity/comments/hype_comments.json", kComments},
      {"your_instagram_activity/content/posts_2.json", "{not json"},
      {"your_instagram_activity/content/posts_3.json", "[\"\xFF\xFE\"]"},
      {"media/posts/1.jpg", std::string("\xFF\xD8\xFF", 3)},
  };
}

// The text is not trimmed here, so blanks that the reader keeps stay visible in the comparison.
std::vector<std::string> texts(const std::vector<InstagramText>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(t.text + "@" + std::to_string(t.at));
  return out;
}

void expect_download(const InstagramSummary& s) {
  EXPECT_EQ(s.username, "Studio.Ann");
  EXPECT_EQ(s.files, 4u);  // profile, posts, comments and hype parsed (hype adds nothing); the rest skipped
  // The first two posts are one caption once the é is repaired and case and outer blanks are
  // ignored. The later one, 1700000500 against 1700000000, wins and keeps its own spelling and
  // blanks. The title made of blanks is dropped. The stamps 1.5 and 99999999999999999999 are not
  // whole numbers that fit in 64 bits, so they count as 0 and those posts come last.
  EXPECT_EQ(texts(s.captions),
            (std::vector<std::string>{"  golden HOUR at the café @1700000500", "Already \xC5\x91 fine \xC3\xA9@0",
                                      "Huge stamp@0"}));
  EXPECT_EQ(texts(s.replies), (std::vector<std::string>{"Thanks so much for having us!@1700000100"}));
  EXPECT_EQ(texts(s.comments), (std::vector<std::string>{"What a lovely light in this one@1700000200"}));
}

void write_tree(const fs::path& root, const std::vector<ZipEntry>& entries) {
  for (const auto& e : entries) {
    // Makes the whole chain of parents and accepts ones that exist already, so entries can share
    // directories.
    fs::create_directories((root / e.name).parent_path());
    tolv::testing::write_file(root / e.name, e.content);
  }
}

}  // namespace

TEST(InstagramExport, SameSummaryFromZipAndFolder) {
  tolv::testing::TempDir dir;
  tolv::testing::write_zip(dir / "instagram.zip", download());
  // Blanks and a line end around the path must be ignored, as must the trailing slash on the
  // folder below.
  auto z = read_instagram_summary("  " + (dir / "instagram.zip").string() + " \n");
  ASSERT_TRUE(z.ok()) << z.error();
  expect_download(*z);

  // Unzipped into a folder whose own name holds "messages" and "comments": only names inside it count.
  const auto folder = dir / "messages" / "comments-backup";
  write_tree(folder, download());
  auto f = read_instagram_summary(folder.string() + "/");
  ASSERT_TRUE(f.ok()) << f.error();
  expect_download(*f);

  // The first 40 characters pin the key order. A default nlohmann object sorts its keys, which
  // would put captions ahead of username.
  auto j = tolv::mail::to_json_value(*z);
  EXPECT_EQ(j.dump().substr(0, 40), R"({"username":"Studio.Ann","captions":[{"t)");
}

TEST(InstagramExport, HtmlDownload) {
  const std::string profile =
      "<html><body><table><tr><td>Username<div><div>ann.html</div></div></td></tr></table></body></html>";
  // The expected captions leave out the two-word heading, although a two-word JSON title such as
  // "Huge stamp" is kept. A reference to a surrogate (D800) or to an unknown name stays as
  // written, while &amp; and the sunrise emoji are decoded.
  const std::string posts =
      "<div><h2 class=\"x\">Sunset over the <b>bay</b> &amp; pier &#x1F305;</h2><h2>Two words</h2>"
      "<h2>Bad &#xD800; ref &bogus; here</h2></div>";
  // A value is found by the label in front of its nested div. These pages carry no times, so the
  // results have time 0. The owner ANN.HTML matches ann.html, which makes the first comment a
  // reply.
  const std::string comments =
      "<div>Comment<div><div>Thank you &quot;all&quot;!</div></div>Media Owner<div><div>ANN.HTML</div></div></div>"
      "<div>Comment<div><div>Nice one</div></div>Media Owner<div><div>other</div></div></div>";
  tolv::testing::TempDir dir;
  tolv::testing::write_zip(dir / "x.zip", {{"personal_information/personal_information.html", profile},
                                           {"content/posts_1.html", posts},
                                           {"comments/post_comments_1.html", comments}});
  auto r = read_instagram_summary((dir / "x.zip").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->username, "ann.html");
  EXPECT_EQ(r->files, 3u);
  EXPECT_EQ(texts(r->captions), (std::vector<std::string>{"Sunset over the bay & pier \xF0\x9F\x8C\x85@0",
                                                          "Bad &#xD800; ref &bogus; here@0"}));
  EXPECT_EQ(texts(r->replies), (std::vector<std::string>{"Thank you \"all\"!@0"}));
  EXPECT_EQ(texts(r->comments), (std::vector<std::string>{"Nice one@0"}));
}

TEST(InstagramExport, ListsKeepTheNewest600) {
  std::string json = R"({"comments_media_comments": [)";
  // The number in each text keeps the comments distinct, so dropping duplicates can't shrink the
  // list. Stamps rise from 1000 to 1699; the newest 600 are therefore 1699 down to 1100, the
  // reverse of the order in the file.
  for (int i = 0; i < 700; ++i) {
    if (i) json += ",";
    json += R"({"string_map_data": {"Comment": {"value": "comment number )" + std::to_string(i) +
            R"("}, "Media Owner": {"value": "x"}, "Time": {"timestamp": )" + std::to_string(1000 + i) + "}}}";
  }
  json += "]}";
  tolv::testing::TempDir dir;
  tolv::testing::write_zip(dir / "x.zip", {{"comments/post_comments_1.json", json}});
  auto r = read_instagram_summary((dir / "x.zip").string());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->comments.size(), 600u);
  EXPECT_EQ(r->comments.front().at, 1699);
  EXPECT_EQ(r->comments.back().at, 1100);
  // Without a profile the username stays empty and the read still succeeds; the comments then
  // count as comments, not replies.
  EXPECT_EQ(r->username, "");
}

TEST(InstagramExport, ErrorSentences) {
  tolv::testing::TempDir dir;
  auto missing = read_instagram_summary((dir / "nope.zip").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Couldn't open that file: No such file or directory");

  tolv::testing::write_file(dir / "not.zip", "hello");
  auto notzip = read_instagram_summary((dir / "not.zip").string());
  ASSERT_FALSE(notzip.ok());
  EXPECT_EQ(notzip.error(), "That isn't a .zip from Instagram. Pick the .zip, or the folder you unzipped it into.");

  // This archive opens normally, but a message file and a .txt file don't count as posts or
  // comments, so finding nothing is reported as an error.
  tolv::testing::write_zip(dir / "msgs.zip", {{"messages/inbox/a/message_1.json", "[]"}, {"posts.txt", "x"}});
  auto none = read_instagram_summary((dir / "msgs.zip").string());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No posts or comments were found in that download. Make sure it includes Posts and Comments.");
}

TEST(InstagramExport, HostileArchivesAndFolders) {
  tolv::testing::TempDir dir;
  // Well-formed on purpose: if an entry with this text were read from a forbidden place, "A
  // caption from outside@5" would appear in the result.
  const std::string caption = R"([{"title": "A caption from outside", "creation_timestamp": 5}])";
  // Entries that climb out of the archive are never read.
  tolv::testing::write_zip(dir / "trav.zip", {{"../posts_1.json", caption}, {"a/../../posts/x.json", caption},
                                              {"content/posts_1.json", R"([{"title": "Inside the download"}])"}});
  auto t = read_instagram_summary((dir / "trav.zip").string());
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(texts(t->captions), (std::vector<std::string>{"Inside the download@0"}));
  EXPECT_EQ(t->files, 1u);

  // An entry past the size cap is skipped whatever its name; past the total cap the read stops with an error.
  tolv::mail::InstagramLimits small;
  // Each mid file is 904 bytes, under the entry cap of 1000, but two make 1808 and pass the total
  // of 1500. The big file is 2004 bytes and fails the entry cap on its own.
  small.max_entry_bytes = 1000;
  small.max_total_bytes = 1500;
  const std::string big = "[\"" + std::string(2000, 'a') + "\"]";
  const std::string mid = "[\"" + std::string(900, 'a') + "\"]";
  tolv::testing::write_zip(dir / "big.zip", {{"posts_big/posts_1.json", big}, {"content/posts_1.json", caption}});
  auto b = read_instagram_summary((dir / "big.zip").string(), small);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->files, 1u);
  tolv::testing::write_zip(dir / "bomb.zip", {{"x/posts_1.json", mid}, {"x/posts_2.json", mid}});
  auto bomb = read_instagram_summary((dir / "bomb.zip").string(), small);
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error(), "Couldn't open that file: the download holds too much text.");
  // The real cap: 64 MB of blanks packs small but is never unpacked.
  tolv::testing::write_zip(dir / "zeros.zip", {{"content/posts_9.json", std::string(64 << 20, ' ')},
                                               {"content/posts_1.json", caption}});
  auto z = read_instagram_summary((dir / "zeros.zip").string());
  ASSERT_TRUE(z.ok()) << z.error();
  EXPECT_EQ(z->files, 1u);

  // In a folder, links are followed only while they stay inside it.
  const auto outside = dir / "outside";
  write_tree(outside, {{"posts/posts_1.json", caption}});
  const auto folder = dir / "download";
  write_tree(folder, {{"content/posts_1.json", R"([{"title": "Inside the download"}])"}});
  // The first two links, one to a file and one to a directory, lead outside the folder and must be
  // ignored. The third points to a file within it and is followed.
  fs::create_symlink(outside / "posts" / "posts_1.json", folder / "content" / "posts_2.json");
  fs::create_directory_symlink(outside / "posts", folder / "posts");
  fs::create_symlink(folder / "content" / "posts_1.json", folder / "content" / "posts_3.json");
  auto f = read_instagram_summary(folder.string());
  ASSERT_TRUE(f.ok()) << f.error();
  // The inner link yields the same caption again, so the list holds it once although two files are
  // counted.
  EXPECT_EQ(texts(f->captions), (std::vector<std::string>{"Inside the download@0"}));
  EXPECT_EQ(f->files, 2u);  // the file and the link to it inside the folder
}

TEST(InstagramExport, TextRepair) {
  // The four bytes are the characters U+00C3 and U+00A9. Written as single bytes they give C3 A9,
  // which is é.
  EXPECT_EQ(tolv::mail::repair_text("caf\xC3\x83\xC2\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(tolv::mail::repair_text("caf\xC3\xA9"), "caf\xC3\xA9");          // é alone isn't valid UTF-8 as a byte
  EXPECT_EQ(tolv::mail::repair_text("\xC5\x91 \xC3\x83\xC2\xA9"), "\xC5\x91 \xC3\x83\xC2\xA9");  // above U+00FF
  // Tags go before references are decoded, so &lt;i&gt; survives as the text <i>. The stray > and
  // the unclosed tag at the end are dropped, and a number beyond Unicode's range stays as written.
  EXPECT_EQ(tolv::mail::strip_tags("a<b>b</b>>c &lt;i&gt; &#233;&#1234567890123;<open"),
            "abc <i> \xC3\xA9&#1234567890123;");
}
