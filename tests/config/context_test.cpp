/*
 * Pins the values that the configuration functions return: product identity, window geometry,
 * updater settings, version parsing, icon scaling and the assembled context. The tests share no
 * state and can run in any order. Most of the expected values are literals, so a deliberate change
 * to the product's settings has to be repeated here.
 */
#include <gtest/gtest.h>

#include "config/context.h"

namespace {

TEST(AppConfiguration, Identity) {
  auto c = tolv::config::make_app_configuration();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->product_name, "TOLVANDREKSA");
  EXPECT_EQ(c->version.text, "1.0.0");
  EXPECT_EQ(c->identifier, "com.brenvoldt.tolvandreksa");
  ASSERT_EQ(c->windows.size(), 1u);
  const auto& w = c->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "TOLVANDREKSA");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 820));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(980, 640));
  ASSERT_EQ(c->updater.endpoints.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(c->updater.endpoints[0].rfind("https://", 0), 0u);
  EXPECT_NE(c->updater.endpoints[0].find("/updates/latest.json"), std::string::npos);
  EXPECT_EQ(c->updater.pubkey.size(), 152u);
}

TEST(SemVer, Parsing) {
  EXPECT_TRUE(tolv::config::parse_semver("1.0.1"));
  EXPECT_TRUE(tolv::config::parse_semver("2.10.0-beta.1"));
  // A version needs exactly three numeric parts, without leading zeros or a "v" in front.
  for (const char* bad : {"", "1", "1.0", "1.0.x", "01.0.0", "1.0.0.0", "v1.0.0"})
    EXPECT_FALSE(tolv::config::parse_semver(bad)) << bad;
}

TEST(WindowIcon, SizesAndFallbacks) {
  auto group = tolv::config::builtin_icon_group();
  ASSERT_EQ(group.size(), 6u);
  // Zero and negative sizes fall back to 32, the same answer as asking for 32 outright.
  for (int size : {0, -5, 32}) {
    auto icon = tolv::config::load_window_icon(group, size);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, 32);
    EXPECT_EQ(icon->height, 32);
    EXPECT_EQ(icon->pixels.size(), 32u * 32u * 4u);
  }
  auto big = tolv::config::load_window_icon(group, 100);  // scaled down from 256
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 100);
  // Corners are transparent, the middle is opaque.
  auto icon = *tolv::config::load_window_icon(group, 32);
  EXPECT_EQ(icon.pixels[3], 0);
  // Four bytes a pixel with alpha last: row 16, column 16 gives (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_FALSE(tolv::config::load_window_icon({}, 32));
  // The size matches the request, so the refusal has to come from decoding the bytes.
  const unsigned char junk[] = {1, 2, 3};
  EXPECT_FALSE(tolv::config::load_window_icon({{32, junk, sizeof junk}}, 32));
}

TEST(ApplicationContext, BuildsWithThePackageInformation) {
  auto ctx = tolv::config::make_context(tolv::config::EmbeddedFiles(tolv::config::builtin_table()));
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->package.name, "TOLVANDREKSA");
  EXPECT_EQ(ctx->package.version.patch, 0u);
  EXPECT_EQ(ctx->package.short_name, "tolvandreksa");
  EXPECT_TRUE(ctx->default_window_icon);
}

}  // namespace
