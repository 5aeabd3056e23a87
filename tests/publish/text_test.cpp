// Host cleaning, remote paths, base64 and lossy UTF-8: the rules every hosting command leans on.
#include <gtest/gtest.h>

#include "publish/connections.h"
#include "publish/known_hosts.h"
#include "publish/sftp.h"
#include "publish/text.h"
#include "tests/support/testsupport.h"

namespace tolv::publish {
namespace {

TEST(CleanHost, SchemesPortsFoldersAndSpaceAreCutOff) {
  struct Case {
    std::string typed, host;
  } cases[] = {
      {"example.com", "example.com"},
      {"  sftp://example.com:2222/www ", "example.com"},
      {"sftp://sftp://ssh://example.com", "example.com"},
      {"ssh://ftps://ftp://example.com", "example.com"},
      {"ftp://sftp://example.com", "sftp"},  // the prefixes go in their order only
      {"\u00a0\u3000ftp://host.example/x\u2003", "host.example"},
      {"host:21", "host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_host(c.typed), c.host) << c.typed;
}

// Slashes are stripped from the end of the base and the start of the relative path, however many
// there are, then one is put between them. A base that is empty after this adds no slash, so /
// with a/b gives a/b, a relative path. An empty relative path still keeps the joining slash.
TEST(RemoteJoin, ExactlyOneSlashAndARootBaseMeansTheLoginFolder) {
  struct Case {
    std::string base, rel, joined;
  } cases[] = {
      {"/var/www/", "/a/b.html", "/var/www/a/b.html"},
      {"/var/www", "a", "/var/www/a"},
      {"www//", "//a", "www/a"},
      {"/", "a/b", "a/b"},
      {"", "/a", "a"},
      {"/var/www", "", "/var/www/"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_join(c.base, c.rel), c.joined) << c.base << " + " << c.rel;
}

// Decoding is strict about the bits that padding leaves over. In aG== the G stands for 6, binary
// 000110, and its low four bits belong to no byte, so they would have to be zero. The error names
// the character by its ASCII number, 71, and its offset from zero. The URL-style minus, 45, is
// refused too.
TEST(Base64, StandardAlphabetWithPaddingAndTheDecodersTexts) {
  struct Case {
    std::string text;
    bool ok;
    // Decoded bytes when ok is true, otherwise the exact error text.
    std::string out_or_error;
  } cases[] = {
      {"", true, ""},
      {"aGk=", true, "hi"},
      {"aGkh", true, "hi!"},
      {"+/8=", true, std::string("\xfb\xff", 2)},
      {"aGk", false, "Invalid padding"},
      {"aG==", false, "Invalid last symbol 71, offset 1."},
      {"aGk==", false, "Invalid padding"},
      {"a", false, "Invalid input length."},
      {"aG-k", false, "Invalid symbol 45, offset 2."},
      {"aGk=aGk=", false, "Invalid symbol 61, offset 3."},  // padding inside the text
      {"aGk =", false, "Invalid symbol 32, offset 3."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    // A mismatch ends the test here, because the next line picks the value or the error by c.ok
    // and must not read the side that isn't there.
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *r : r.error(), c.out_or_error) << c.text;
  }
}

// A cut-off sequence that could still have become a character counts as one replacement, so f0 9f
// 98 gives one. Bytes that can't start a valid character together are replaced singly: ed can't be
// followed by a0, which makes three for the surrogate.
TEST(Utf8Lossy, EachInvalidSequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  // The last input is written as two literals because a hex escape takes every hex digit after it,
  // and the letter a would join \x82.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain é ✓ 😀", "plain é ✓ 😀"},
      {"ab\xc3", "ab" + r},              // cut inside a two-byte character
      {"\xf0\x9f\x98", r},               // cut inside a four-byte one: one replacement
      {"\xa9x", r + "x"},                // a stray continuation byte
      {"\xed\xa0\x80", r + r + r},       // a surrogate is three bad bytes
      {"\xc0\xaf", r + r},               // an overlong form
      {"\xe2\x82" "a", r + "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(KnownHosts, OneRecordPerHostAndPortInTheSharedLineFormat) {
  testing::TempDir dir;
  // The cfg folder isn't created here, so the first check has to succeed without it.
  auto file = dir / "cfg" / "known_hosts";
  // The key blob starts with a four-byte length, 11, then the 11 letters of the type. The count of
  // 15 is needed because the leading zero bytes would otherwise end the string at once.
  std::string key1 = std::string("\0\0\0\x0bssh-ed25519", 15) + "AAAA";
  std::string key2 = std::string("\0\0\0\x0bssh-ed25519", 15) + "BBBB";
  auto first = check_host_key(file, "Example.COM", 22, "ssh-ed25519", key1);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, HostKeyCheck::Recorded);
  EXPECT_EQ(*check_host_key(file, "example.com", 22, "ssh-ed25519", key1), HostKeyCheck::Matched);
  // A changed key is reported but not stored: the file's first line, read below, still holds key1.
  EXPECT_EQ(*check_host_key(file, "example.com", 22, "ssh-ed25519", key2), HostKeyCheck::Changed);
  EXPECT_EQ(*check_host_key(file, "example.com", 22, "ssh-rsa", key1), HostKeyCheck::Changed);  // other type
  // Port 2222 has its own record, so the key just refused for port 22 is new here.
  EXPECT_EQ(*check_host_key(file, "example.com", 2222, "ssh-ed25519", key2), HostKeyCheck::Recorded);
  std::string text = testing::read_file(file);
  // The host was first given as Example.COM but is stored in lower case. Port 22 is left out,
  // while another port puts the host in brackets.
  EXPECT_EQ(text.substr(0, text.find('\n')), "example.com ssh-ed25519 AAAAC3NzaC1lZDI1NTE5QUFBQQ==");
  EXPECT_NE(text.find("[example.com]:2222 ssh-ed25519 "), std::string::npos);

  // Forgetting removes the record for this port alone. After it key2 is accepted as new on 22, and
  // 2222 still matches.
  ASSERT_TRUE(forget_host_key(file, "example.com", 22).ok());
  EXPECT_EQ(*check_host_key(file, "example.com", 22, "ssh-ed25519", key2), HostKeyCheck::Recorded);
  EXPECT_EQ(*check_host_key(file, "example.com", 2222, "ssh-ed25519", key2), HostKeyCheck::Matched);
}

TEST(KnownHosts, LivesInTheConfigurationFolder) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-test", 1);
  EXPECT_EQ(known_hosts_path(), "/tmp/cfg-test/com.brenvoldt.tolvandreksa/known_hosts");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_CONFIG_HOME is ignored, and .config under HOME takes its place.
  EXPECT_EQ(known_hosts_path(), "/home/someone/.config/com.brenvoldt.tolvandreksa/known_hosts");
}

}  // namespace
}  // namespace tolv::publish

namespace tolv::publish::detail {
namespace {

// The name is whatever follows the date, so double spaces inside it stay, while a closing carriage
// return, a link's target and leading folders are dropped. A missing group column is accepted. A
// link counts as a file, even when its target looks like a folder.
TEST(FtpListing, UnixAndDosLinesAndNothingElse) {
  struct Case {
    std::string line;
    bool parsed;
    std::string name;
    bool dir;
  } cases[] = {
      {"drwxr-xr-x    2 1001     1001         4096 Dec 15 06:09 abc", true, "abc", true},
      {"-rw-r--r--    1 user     group       12 Jan  3  2024 with  two spaces.html\r", true, "with  two spaces.html",
       false},
      {"drwxr-xr-x 3 owner 4096 Feb 29 23:59 nogroup", true, "nogroup", true},
      {"lrwxrwxrwx 1 u g 7 Mar 1 10:00 link -> target/dir", true, "link", false},
      {"-rw-r--r-- 1 u g 7 Mar 1 10:00 sub/dir/file.txt", true, "file.txt", false},
      {"12-15-24  06:09AM       <DIR>          Pages", true, "Pages", true},
      {"01-02-2024  11:30PM              1234 report 2024.txt", true, "report 2024.txt", false},
      {"total 12", false, "", false},
      {"", false, "", false},
      {"modify=20240101;type=dir; name", false, "", false},
  };
  for (const auto& c : cases) {
    auto e = parse_listing_line(c.line);
    ASSERT_EQ(e.has_value(), c.parsed) << c.line;
    // Lines that must not parse have no entry to look into.
    if (!e) continue;
    EXPECT_EQ(e->name, c.name) << c.line;
    EXPECT_EQ(e->isDir, c.dir) << c.line;
  }
}

}  // namespace
}  // namespace tolv::publish::detail

namespace tolv::publish {
namespace {

TEST(ReadResultJson, SizeThenText) {
  // The size is passed on as given, not counted from the text: 26 stands beside three characters.
  // In the raw literal \n is a backslash and an n, the JSON escape for the line break.
  EXPECT_EQ(to_json_value(ReadResult{26, "a\nb"}).dump(), R"({"size":26,"text":"a\nb"})");
}

}  // namespace
}  // namespace tolv::publish
