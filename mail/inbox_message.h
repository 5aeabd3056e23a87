// Messages read from the inbox, parsed with GMime into the records the front end receives.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolv::mail {

struct MailAddress {
  std::string email;  // lower-cased
  std::string name;
};

struct InboxMessage {
  uint32_t uid = 0;
  std::string messageId;
  std::string fromEmail;
  std::string fromName;
  std::string subject;
  std::string date;  // RFC 3339 or ""
  std::vector<std::string> inReplyTo;
  bool autoSubmitted = false;
  bool isBounce = false;
  std::string text;
  std::string raw;
  std::vector<MailAddress> others;
};

struct FetchResult {
  uint32_t uidValidity = 0;
  uint32_t lastUid = 0;
  uint32_t scanned = 0;
  std::vector<InboxMessage> messages;
};

inline constexpr size_t kTextChars = 8000;
inline constexpr size_t kRawBytes = 40000;

nlohmann::ordered_json to_json(const MailAddress& a);
nlohmann::ordered_json to_json(const InboxMessage& m);
nlohmann::ordered_json to_json(const FetchResult& r);

// Trimmed, without leading "<" and trailing ">", lower-cased.
std::string normalize_message_id(std::string_view id);

// Nothing when the bytes are not a readable message.
std::optional<InboxMessage> parse_inbox_message(std::string_view raw, uint32_t uid, uint32_t uid_validity);

// What the header screening of a fetch looks at.
struct HeaderFacts {
  std::string fromEmail;                 // lower-cased, "" when none
  std::vector<std::string> references;   // In-Reply-To then References, normalised
  std::vector<std::string> recipients;   // To then Cc, lower-cased
  std::string contentType;               // "type/subtype", lower-cased
};
std::optional<HeaderFacts> parse_header_facts(std::string_view header);

// Helpers shared with the tests and the fuzz target.
std::string utf8_lossy(std::string_view bytes);                    // invalid sequences become U+FFFD
std::string utf8_prefix(std::string_view utf8, size_t max_chars);  // the first max_chars code points
std::string html_to_text(std::string_view html);

}  // namespace tolv::mail
