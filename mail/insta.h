// Reading the user's Instagram data download (a ZIP, or the folder it was unzipped into) for their own texts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/answer.h"

namespace tolv::mail {

struct InstagramText {
  std::string text;
  int64_t at = 0;  // Unix seconds; 0 when the download gives none
};

struct InstagramSummary {
  std::string username;
  std::vector<InstagramText> captions, replies, comments;
  uint64_t files = 0;
};

shell::JsonOut to_json_value(const InstagramText& t);
shell::JsonOut to_json_value(const InstagramSummary& s);

// Caps that keep a hostile download from exhausting memory or time.
struct InstagramLimits {
  uint64_t max_entry_bytes = 50'000'000;
  uint64_t max_entries = 500'000;
  uint64_t max_total_bytes = 2'000'000'000;  // text actually read, over all kept entries
  size_t max_json_depth = 512;
};

// The reading behind the command read_instagram_export (declared in mail/commands.h). Blocking.
Result<InstagramSummary> read_instagram_summary(const std::string& path, const InstagramLimits& limits = {});

// Pieces exposed for tests.
std::string repair_text(const std::string& s);
std::string strip_tags(std::string_view html);

}  // namespace tolv::mail
