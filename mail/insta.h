// Reading the user's Instagram data download (a ZIP, or the folder it was unzipped into) for their own texts.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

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

template <class J>
void to_json(J& j, const InstagramText& t) {
  j = J::object();
  j["text"] = t.text;
  j["at"] = t.at;
}

template <class J>
void to_json(J& j, const InstagramSummary& s) {
  j = J::object();
  j["username"] = s.username;
  j["captions"] = s.captions;
  j["replies"] = s.replies;
  j["comments"] = s.comments;
  j["files"] = s.files;
}

// Caps that keep a hostile download from exhausting memory or time.
struct InstagramLimits {
  uint64_t max_entry_bytes = 50'000'000;
  uint64_t max_entries = 500'000;
  uint64_t max_total_bytes = 2'000'000'000;  // text actually read, over all kept entries
  size_t max_json_depth = 512;
};

// read_instagram_export: blocking.
Result<InstagramSummary> read_instagram_export(const std::string& path, const InstagramLimits& limits = {});

// The open-file dialog: title and extensions (without the dot) → chosen path, or nullopt when cancelled.
using OpenFileDialog =
    std::function<Result<std::optional<std::string>>(const std::string& title, const std::vector<std::string>& exts)>;

// pick_zip: the dialog limited to ".zip" files. Blocking.
Result<std::optional<std::string>> pick_zip(const std::string& prompt, const OpenFileDialog& open_file_dialog);

// Pieces exposed for tests.
std::string repair_text(const std::string& s);
std::string strip_tags(std::string_view html);

}  // namespace tolv::mail
