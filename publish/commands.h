// Command bodies of web publishing; each does its whole work as the call's one blocking job.
// The first set reads the hosting password ("sftp_password") from the secret store at the moment of the call;
// the second takes where the password comes from, for callers and tests that supply their own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "publish/sftp.h"
#include "shell/answer.h"
#include "shell/command.h"
#include "shell/records.h"

namespace tolv::publish {

// Sends one "upload-progress" (shell::emit_progress) after each file. With `keep` the connection stays open for
// the job's next upload to the same place, until release_upload(job), an upload without it, or another job's.
Result<uint64_t> sftp_upload(const shell::AppHandle& app, const shell::SftpConfig& config, const std::string& job,
                             const std::vector<shell::UploadFile>& files, bool keep = false);
// Closes the connection a job's upload kept, if any.
void release_upload(const std::string& job);
// list of ReadResult
Result<shell::JsonOut> sftp_read_many(const shell::SftpConfig& config, const std::vector<shell::ReadRequest>& reads);
// ReadResult
Result<shell::JsonOut> sftp_read(const shell::SftpConfig& config, const std::string& path, uint64_t offset);
Result<uint64_t> sftp_remove_files(const shell::SftpConfig& config, const std::vector<std::string>& files);
// Renames one file under the base folder; true, or the failure (servers differ on a target that exists).
Result<bool> sftp_rename(const shell::SftpConfig& config, const std::string& from, const std::string& to);
Result<std::vector<std::string>> sftp_list_dirs(const shell::SftpConfig& config, const std::string& folder);
Result<uint64_t> sftp_delete(const shell::SftpConfig& config, const std::vector<std::string>& folders);
Result<uint64_t> sftp_publish(const shell::SftpConfig& config, const std::vector<shell::PublishFile>& files);
Result<std::string> sftp_test(const shell::SftpConfig& config);
// Drops the recorded server key of the config's host and port (the host cleaned as a connection cleans it),
// so that the next connection records the key the server shows now.
Result<void> sftp_forget_host_key(const shell::SftpConfig& config);
Result<void> sftp_forget_host_key(const shell::SftpConfig& config, const std::filesystem::path& known_hosts);

// The secret store's "sftp_password", read anew at each call.
PasswordSource hosting_password();

Result<uint64_t> sftp_upload(const shell::SftpConfig& config, const std::string& job,
                             const std::vector<shell::UploadFile>& files, const PasswordSource& password,
                             bool keep = false);
Result<std::vector<ReadResult>> sftp_read_many(const shell::SftpConfig& config,
                                               const std::vector<shell::ReadRequest>& reads,
                                               const PasswordSource& password);
Result<ReadResult> sftp_read(const shell::SftpConfig& config, const std::string& path, uint64_t offset,
                             const PasswordSource& password);
Result<uint64_t> sftp_remove_files(const shell::SftpConfig& config, const std::vector<std::string>& files,
                                   const PasswordSource& password);
Result<bool> sftp_rename(const shell::SftpConfig& config, const std::string& from, const std::string& to,
                         const PasswordSource& password);
Result<std::vector<std::string>> sftp_list_dirs(const shell::SftpConfig& config, const std::string& folder,
                                                const PasswordSource& password);
Result<uint64_t> sftp_delete(const shell::SftpConfig& config, const std::vector<std::string>& folders,
                             const PasswordSource& password);
Result<uint64_t> sftp_publish(const shell::SftpConfig& config, const std::vector<shell::PublishFile>& files,
                              const PasswordSource& password);
Result<std::string> sftp_test(const shell::SftpConfig& config, const PasswordSource& password);

}  // namespace tolv::publish
