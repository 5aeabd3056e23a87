// Argument records of the commands, shared by every folder. Field names are the JSON camelCase keys;
// each record is read from an object (unknown members ignored) or from an array of its fields in this order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shell/answer.h"
#include "shell/args.h"

namespace tolv::shell {

// ---- mail ----

struct SmtpConfig {
  std::string host;
  uint16_t port = 0;
  std::string security;  // "starttls", anything else means implicit TLS
  std::string username;
  std::string fromName;
  std::string fromEmail;
  static constexpr std::string_view kRecord = "SmtpConfig";
  static auto fields() {
    return std::make_tuple(field("host", &SmtpConfig::host), field("port", &SmtpConfig::port),
                           field("security", &SmtpConfig::security), field("username", &SmtpConfig::username),
                           field("fromName", &SmtpConfig::fromName), field("fromEmail", &SmtpConfig::fromEmail));
  }
};

struct OutgoingAttachment {
  std::string filename;
  std::string contentType;
  std::string base64;
  static constexpr std::string_view kRecord = "OutgoingAttachment";
  static auto fields() {
    return std::make_tuple(field("filename", &OutgoingAttachment::filename),
                           field("contentType", &OutgoingAttachment::contentType),
                           field("base64", &OutgoingAttachment::base64));
  }
};

struct OutgoingEmail {
  std::string to;
  std::string subject;
  std::string text;
  std::optional<std::string> html;
  std::optional<std::string> replyTo;
  std::optional<std::string> listUnsubscribe;
  // The last four may also be cut off the end of the array form.
  std::optional<std::string> messageId;
  std::optional<std::string> inReplyTo;
  std::optional<std::string> references;
  std::optional<std::vector<OutgoingAttachment>> attachments;
  static constexpr std::string_view kRecord = "OutgoingEmail";
  static auto fields() {
    return std::make_tuple(
        field("to", &OutgoingEmail::to), field("subject", &OutgoingEmail::subject),
        field("text", &OutgoingEmail::text), field("html", &OutgoingEmail::html),
        field("replyTo", &OutgoingEmail::replyTo), field("listUnsubscribe", &OutgoingEmail::listUnsubscribe),
        field_or_default("messageId", &OutgoingEmail::messageId),
        field_or_default("inReplyTo", &OutgoingEmail::inReplyTo),
        field_or_default("references", &OutgoingEmail::references),
        field_or_default("attachments", &OutgoingEmail::attachments));
  }
};

struct ImapConfig {
  std::string host;
  uint16_t port = 0;
  std::string username;
  static constexpr std::string_view kRecord = "ImapConfig";
  static auto fields() {
    return std::make_tuple(field("host", &ImapConfig::host), field("port", &ImapConfig::port),
                           field("username", &ImapConfig::username));
  }
};

struct Known {
  std::vector<std::string> emails;
  std::vector<std::string> domains;
  std::vector<std::string> messageIds;
  static constexpr std::string_view kRecord = "Known";
  static auto fields() {
    return std::make_tuple(field("emails", &Known::emails), field("domains", &Known::domains),
                           field("messageIds", &Known::messageIds));
  }
};

// ---- publishing ----

struct SftpConfig {
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string basePath;
  std::optional<std::string> protocol;  // "ftp", "ftps"; anything else or absent means SFTP
  static constexpr std::string_view kRecord = "SftpConfig";
  static auto fields() {
    return std::make_tuple(field("host", &SftpConfig::host), field("port", &SftpConfig::port),
                           field("username", &SftpConfig::username), field("basePath", &SftpConfig::basePath),
                           field("protocol", &SftpConfig::protocol));
  }
};

struct ReadRequest {
  std::string path;
  uint64_t offset = 0;
  static constexpr std::string_view kRecord = "ReadRequest";
  static auto fields() {
    return std::make_tuple(field("path", &ReadRequest::path), field("offset", &ReadRequest::offset));
  }
};

struct UploadFile {
  std::string local;
  std::string remote;
  static constexpr std::string_view kRecord = "UploadFile";
  static auto fields() {
    return std::make_tuple(field("local", &UploadFile::local), field("remote", &UploadFile::remote));
  }
};

struct PublishFile {
  std::string path;
  std::string base64;
  static constexpr std::string_view kRecord = "PublishFile";
  static auto fields() {
    return std::make_tuple(field("path", &PublishFile::path), field("base64", &PublishFile::base64));
  }
};

// ---- photos ----

struct WatermarkSpec {
  std::string kind;  // "logo" draws the logo, anything else the text
  std::string text;
  std::string logo;
  bool white = false;
  float opacity = 0;
  std::string layout;  // "center", anything else repeats the mark
  float angle = 30;    // kept when absent
  float spacing = 1;   // kept when absent
  static constexpr std::string_view kRecord = "WatermarkSpec";
  static auto fields() {
    return std::make_tuple(field("kind", &WatermarkSpec::kind), field("text", &WatermarkSpec::text),
                           field("logo", &WatermarkSpec::logo), field("white", &WatermarkSpec::white),
                           field("opacity", &WatermarkSpec::opacity), field("layout", &WatermarkSpec::layout),
                           field_or_default("angle", &WatermarkSpec::angle),
                           field_or_default("spacing", &WatermarkSpec::spacing));
  }
};

struct ResizeJob {
  std::string src;
  std::string key;
  static constexpr std::string_view kRecord = "ResizeJob";
  static auto fields() { return std::make_tuple(field("src", &ResizeJob::src), field("key", &ResizeJob::key)); }
};

struct ZipItem {
  std::string src;
  std::string name;  // the entry's name without extension
  static constexpr std::string_view kRecord = "ZipItem";
  static auto fields() { return std::make_tuple(field("src", &ZipItem::src), field("name", &ZipItem::name)); }
};

// ---- leads ----

// A file of save_export: its content as given, or, with a query, a CSV of the header and the query's rows
// read from the app's database on the native side.
struct ExportFile {
  std::string name;
  std::string content;
  std::optional<std::vector<std::string>> header{};
  std::optional<std::string> query{};
  static constexpr std::string_view kRecord = "ExportFile";
  static auto fields() {
    return std::make_tuple(field("name", &ExportFile::name), field_or_default("content", &ExportFile::content),
                           field_or_default("header", &ExportFile::header),
                           field_or_default("query", &ExportFile::query));
  }
};

// ---- events ----

// Payload of "upload-progress", "resize-progress" and "zip-progress", written with its fields in this order.
struct JobProgress {
  std::string job;
  uint64_t done = 0;
  uint64_t total = 0;
};

inline JsonOut to_json_value(const JobProgress& p) {
  JsonOut j;
  j["job"] = p.job;
  j["done"] = p.done;
  j["total"] = p.total;
  return j;
}

}  // namespace tolv::shell
