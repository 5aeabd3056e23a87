/*
 * Tests the lookup of embedded front-end files, first on small tables built in memory and then on
 * the table compiled into the program. MiniTable packs its entries with Brotli and places them in
 * a hash table without collisions. EmbeddedFiles reads such a table, and serve turns a URL and an
 * origin into a key, unpacked bytes and a content type.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config/embedded.h"
#include "tests/support/testsupport.h"

namespace {
using tolv::config::EmbeddedFiles;

// A small table laid out the way the build step lays out the real one.
struct MiniTable {
  std::vector<std::string> keys, packed, raw;
  std::vector<tolv::config::EmbeddedFile> files;
  std::vector<int> slots;
  // Holds raw pointers into files and slots, and files in turn points into keys and packed. A
  // copied MiniTable would still point at the source's buffers.
  tolv::config::EmbeddedTable table{};

  // Keys must be distinct: equal keys share a slot under each seed, so the search below would not
  // end.
  explicit MiniTable(std::vector<std::pair<std::string, std::string>> entries) {
    for (auto& [k, v] : entries) {
      keys.push_back(k);
      raw.push_back(v);
      // n goes in as the room available and comes back as the packed length, which the resize then
      // applies.
      std::string out(BrotliEncoderMaxCompressedSize(v.size()) + 16, '\0');
      size_t n = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, v.size(),
                            reinterpret_cast<const uint8_t*>(v.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(n);
      packed.push_back(out);
    }
    // A separate pass, because pointers taken while keys or packed still grew could dangle: a
    // short string keeps its characters inside the object, which moves on reallocation.
    for (size_t i = 0; i < keys.size(); ++i)
      files.push_back({keys[i].c_str(), reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(),
                       raw[i].size()});
    // Twice as many slots as keys makes a collision-free seed easier to find: six entries get 12
    // slots.
    size_t size = keys.size() * 2;
    for (uint32_t seed = 0;; ++seed) {
      // -1 marks a free slot. Each seed starts from a cleared table, so a failed attempt leaves
      // nothing behind.
      slots.assign(size, -1);
      bool ok = true;
      for (size_t i = 0; i < keys.size() && ok; ++i) {
        auto s = tolv::config::embedded_hash(keys[i], seed) % size;
        ok = slots[s] < 0;
        slots[s] = static_cast<int>(i);
      }
      if (ok) {
        table = {files.data(), files.size(), slots.data(), size, seed, nullptr, 0};
        break;
      }
    }
  }
};

TEST(EmbeddedFiles, LookupChainAndContentTypes) {
  MiniTable t({{"/index.html", "<shell>"},
               {"/about.html", "<about>"},
               {"/docs/index.html", "<docs>"},
               {"/assets/a b.css", "css"},
               {"/assets/main.js", "js"},
               {"/assets/mark.svg", "<svg/>"}});
  EmbeddedFiles files(t.table);
  const std::string o = "tolv://localhost";
  // A path can match as written, with ".html" added (/about) or with "index.html" after a folder
  // (/docs/). Otherwise the shell answers, also for another origin. The type follows the key
  // found, not the URL, so /favicon.ico gives text/html.
  struct Case {
    std::string url, key, type;
  } cases[] = {
      {o, "/index.html", "text/html"},
      {o + "/", "/index.html", "text/html"},
      {o + "/index.html", "/index.html", "text/html"},
      {o + "/assets/main.js?v=2", "/assets/main.js", "text/javascript"},
      {o + "/assets/main.js#top", "/assets/main.js", "text/javascript"},
      {o + "/assets/a%20b.css", "/assets/a b.css", "text/css"},
      {o + "/assets/mark.svg", "/assets/mark.svg", "image/svg+xml"},
      {o + "/about", "/about.html", "text/html"},
      {o + "/docs/", "/docs/index.html", "text/html"},
      {o + "/assets/", "/index.html", "text/html"},
      {o + "/favicon.ico", "/index.html", "text/html"},
      {o + "/made/up/page", "/index.html", "text/html"},
      {"https://elsewhere.example/assets/main.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto a = files.serve(c.url, o);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->key, c.key) << c.url;
    EXPECT_EQ(a->content_type, c.type) << c.url;
  }
  EXPECT_EQ(*files.serve(o + "/about", o)->bytes.data(), '<');
}

TEST(EmbeddedFiles, RequestPathDecoding) {
  const std::string o = "tolv://localhost";
  EXPECT_EQ(tolv::config::request_path(o + "/a%2Fb", o), "a/b");
  EXPECT_EQ(tolv::config::request_path(o + "/%zz", o), "%zz");
  // 0xFF is not valid UTF-8, so it becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(tolv::config::request_path(o + "/%ff", o), "\xEF\xBF\xBD");
  EXPECT_EQ(tolv::config::request_path(o + "/x%", o), "x%");
}

TEST(EmbeddedFiles, MissingShellAnswersNothing) {
  MiniTable t(std::vector<std::pair<std::string, std::string>>{{"/assets/main.js", "js"}});
  EXPECT_FALSE(EmbeddedFiles(t.table).serve("tolv://localhost/nope", "tolv://localhost"));
}

// The table compiled into the program holds exactly the front end's build output, byte for byte.
TEST(EmbeddedFiles, BuiltinTableMatchesTheBuildOutput) {
  namespace fs = std::filesystem;
  // The front end must be built first, since walking a folder that doesn't exist throws.
  const fs::path dist = fs::path(TOLV_BINARY_DIR) / "ui-dist";
  auto manifest = nlohmann::json::parse(tolv::testing::read_file(fs::path(TOLV_BINARY_DIR) / "generated/embedded_files.json"));
  EmbeddedFiles files(tolv::config::builtin_table());
  size_t on_disk = 0, scripts = 0;
  for (auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++on_disk;
    // generic_string gives forward slashes on each platform, as the keys have them.
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    if (key.size() > 3 && key.substr(key.size() - 3) == ".js") ++scripts;
    auto got = files.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, tolv::testing::read_file(e.path())) << key;
  }
  // The walk found each disk file in the table; equal counts show that the table holds nothing
  // more.
  EXPECT_EQ(files.keys().size(), on_disk);
  EXPECT_EQ(manifest["files"].size(), on_disk);
  auto hashes = files.script_hashes();
  EXPECT_EQ(hashes.size(), scripts);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  for (const auto& h : hashes) EXPECT_EQ(h.rfind("'sha256-", 0), 0u);
  // The page shell loads the main bundle as a module and mounts into #root.
  std::string shell = *files.get("/index.html");
  EXPECT_NE(shell.find("type=\"module\""), std::string::npos);
  EXPECT_NE(shell.find("id=\"root\""), std::string::npos);
}

}  // namespace
