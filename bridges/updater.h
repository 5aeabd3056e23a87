// The updater bridge: checks the feed, downloads the installer with progress, verifies its minisign
// signature against the program's key and replaces the running executable. The signature's trusted comment
// names the release's version as a field "version:X.Y.Z" and its file as "file:NAME" (minisign -t, fields apart
// by tabs or spaces); a release is installed only when that version is the feed's and newer than the running
// one, and the file is this program's build for this platform (`release_file_name`).
//
//   check {} → null | {rid, currentVersion, version, date, body}
//   download {rid} → null            (verified, kept for install)
//   install {rid} → null             (the kept download)
//   download_and_install {rid} → null
// Download progress goes out as the event "update-download": {rid, event: "Started"|"Progress"|"Finished",
// data: {contentLength?} | {chunkLength}}.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "shell/result.h"
#include "webhost/bridge.h"

namespace tolv::bridges {

struct UpdaterOptions {
  std::string endpoint;         // the feed; https only
  std::string pubkey;           // Base64 of the minisign public-key file
  std::string current_version;  // "1.0.0"
  std::string install_path;     // the executable to replace
  std::string program_name;     // "tolvandreksa": the stem of the release's file name
  std::function<std::string()> trusted_roots;  // PEM bundle for TLS
};

webhost::Bridge make_updater_bridge(UpdaterOptions options);

// check's answer to a newer release: the date null when the feed gives none.
shell::Json update_offer(uint64_t rid, const std::string& current_version, const std::string& version,
                         const std::string& date, const std::string& notes);

// The file name a release of this program for this platform is signed under: "tolvandreksa-1.2.0-linux-x86_64".
std::string release_file_name(const std::string& program_name, const std::string& version);

// Whether `offered` is a newer semantic version than `current` (pre-releases order before their release).
bool is_newer_version(const std::string& offered, const std::string& current);

// Writes `from` over `target` in one step: a copy beside the target, flushed, made executable, renamed.
Result<void> replace_file_atomically(const std::string& from, const std::string& target);

}  // namespace tolv::bridges
