// The hosting connection: one logged-in connection to the user's web host over SFTP, FTP or FTPS, opened by
// one command call and closed (or dropped) before the call answers, and the remote file operations on it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "publish/known_hosts.h"
#include "shell/records.h"
#include "shell/result.h"

namespace tolv::publish {

using shell::SftpConfig;

// What the secret store answers for "sftp_password" at the moment of a connect: the store's error text,
// no saved entry (std::nullopt), or the password.
using PasswordSource = std::function<Result<std::optional<std::string>>()>;

struct RemoteEntry {
  std::string name;  // last component of the entry's path
  bool isDir = false;   // a folder itself, never a link to one
  bool isLink = false;  // a symbolic link, to whatever it points at
};

struct ReadResult {
  uint64_t size = 0;  // the remote file's size; 0 when missing or unknown
  std::string text;   // from the offset, at most kMaxReadBytes bytes, decoded as lossy UTF-8
};
nlohmann::ordered_json to_json_value(const ReadResult& r);

inline constexpr uint64_t kMaxReadBytes = 8'388'608;

// Bytes to store on the host: a local file streamed from disk, or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Up to n bytes into buf; 0 at the end; the cause text on failure.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

class FileSource : public ByteSource {
 public:
  // The cause text (the system's) when the file can't be opened for reading.
  static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);
  ~FileSource() override;
  uint64_t size() const override { return size_; }
  Result<size_t> read(char* buf, size_t n) override;

 private:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// One logged-in connection. Destroying it without close_connection drops it: the socket is closed
// and no goodbye is sent.
class HostConnection {
 public:
  virtual ~HostConnection() = default;
  virtual bool make_dir(const std::string& path) = 0;
  virtual Result<void> check_dir(const std::string& path) = 0;
  virtual Result<void> write_file(const std::string& path, ByteSource& source) = 0;
  virtual bool remove_file(const std::string& path) = 0;
  // Renames on the server, in one step: a writer that opens the old name afterwards makes a new file.
  // Whether an existing target is replaced is the server's choice.
  virtual bool rename_file(const std::string& from, const std::string& to) = 0;
  virtual bool remove_dir(const std::string& path) = 0;
  // With hidden, also the entries whose names start with a dot (FTP servers leave them out of a plain LIST).
  virtual Result<std::vector<RemoteEntry>> list(const std::string& path, bool hidden) = 0;
  // The entry itself at path, a link not followed; nothing when there is none.
  virtual Result<std::optional<RemoteEntry>> entry_of(const std::string& path) = 0;
  virtual Result<ReadResult> read_from(const std::string& path, uint64_t offset) = 0;
  virtual void close() = 0;  // the polite goodbye; the object is dropped right after
};

using Connection = std::unique_ptr<HostConnection>;

// Opens and logs in. The password is asked for here, at every connect; the SSH host key is checked against
// the record in known_hosts (recorded at the first connection to a host and port) before any credential is sent.
Result<Connection> connect_host(const SftpConfig& config, const PasswordSource& password,
                                const std::filesystem::path& known_hosts = known_hosts_path());

void make_remote_dirs(HostConnection& c, std::string_view path);
// The same, asking only for folders not in made, which it extends: a batch asks once per folder. The folders
// this call made (that weren't there) are added to created, parents first.
void make_remote_dirs(HostConnection& c, std::string_view path, std::set<std::string>& made,
                      std::vector<std::string>* created = nullptr);
// What a folder the program makes holds until a page of its own comes: a host that lists folders would
// otherwise show its files to anyone.
inline constexpr std::string_view kEmptyIndex = "<!doctype html><meta name=robots content=noindex><title></title>";
// Writes the empty index into each of the folders, but for those whose index.html is in pages (full remote
// paths): a batch that brings the folder's page leaves it to that page.
Result<void> index_new_folders(HostConnection& c, const std::vector<std::string>& folders,
                               const std::set<std::string>& pages);
Result<void> check_remote_dir(HostConnection& c, std::string_view path);
// Why a folder is missing after make_remote_dirs: the nearest folder above it that is there and not writable.
// Nothing when the folder is there or no cause can be found.
std::optional<std::string> unmade_folder(HostConnection& c, const std::string& folder);
Result<void> write_remote(HostConnection& c, const std::string& path, ByteSource& source);
bool remove_remote_file(HostConnection& c, const std::string& path);
std::vector<RemoteEntry> list_remote(HostConnection& c, const std::string& path);
// Removes the folder's entries (a link as a link, never followed) and then the folder; true when the folder
// went. What stayed is added to left: the deepest paths, not the folders that stay only because they hold them.
bool remove_remote_tree(HostConnection& c, const std::string& path, int depth, std::vector<std::string>* left = nullptr);
// Refuses a file that is a link on the host: reading follows no link.
Result<ReadResult> read_remote_from(HostConnection& c, std::string_view base, std::string_view rel, uint64_t offset);
void close_connection(Connection c);

// The sentence for an SSH host key that differs from the recorded one.
std::string changed_host_key_sentence(std::string_view host, uint16_t port);

}  // namespace tolv::publish
